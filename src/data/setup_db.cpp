/*
 * Brings the database to a usable state at program start. Without a database file, setup_db
 * creates one, applies the migrations, stores the language left in the hand-off file, runs the
 * seeding hooks and records the shipped assets revision. With one, it applies only what is pending
 * and calls the refresh hook when the stored revision is behind. Progress goes line by line to the
 * caller's writer or to the console, and an exception from any step ends the run before the
 * success line.
 */
#include "data/setup_db.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "core/app_info.h"
#include "data/app_settings.h"
#include "data/database.h"
#include "data/records_common.h"
#include "data/schema.h"
#include "util/console.h"
#include "util/unicode.h"

namespace corvanta::data {

namespace fs = std::filesystem;

namespace {

constexpr const char* SUCCESS_LINE = "Startup DB and asset check finished successfully";

// Checks that `text` is UTF-8 and returns it without leading and trailing white space.
std::string strip_utf8(std::string_view text)
{
    util::check_utf8(text);
    return util::strip(text);
}

// The whole file, or nullopt when it does not exist; other read failures give "".
std::optional<std::string> read_handoff(const fs::path& path)
{
    // A path that cannot be opened for another reason than absence counts as empty. A folder does
    // open for reading, but its first read fails, which gives the same result.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? std::nullopt : std::optional<std::string>(std::string());
    std::string content;
    char buffer[4096];
    while (true) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Drops what was read so far, so that half a file is not taken for the whole.
            content.clear();
            break;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

std::vector<std::string> pending_migrations()
{
    std::set<std::string> applied;
    // The bookkeeping table is absent in a new database, and selecting from it would throw; the
    // set then stays empty and every migration is pending.
    if (records::exists("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(schema::MIGRATIONS_TABLE)})) {
        records::for_each_row(std::string(R"(SELECT "name" FROM ")") + schema::MIGRATIONS_TABLE + R"(" WHERE "app" = ?)",
            {std::string(schema::APP_LABEL)}, [&](SQLite::Statement& row) { applied.insert(row.getColumn(0).getString()); });
    }
    std::vector<std::string> pending;
    for (const auto& name : schema::migration_names())
        if (!applied.contains(name))
            pending.push_back(name);
    return pending;
}

// `text` in an ANSI style when the output takes colour.
std::string styled(bool colour, const char* style, std::string_view text)
{
    if (!colour)
        return std::string(text);
    // For example style 1 puts ESC[1m before the text and ESC[0m after it, which resets the
    // terminal to its normal look.
    return std::string("\x1b[") + style + "m" + std::string(text) + "\x1b[0m";
}

constexpr const char* HEADING = "36;1"; // bold cyan
constexpr const char* LABEL = "1";      // bold
constexpr const char* SUCCESS = "32;1"; // bold green

// Applies what is pending, reporting it the way the migrate command does.
void run_migrate(const LineWriter& log, bool colour)
{
    // Taken before migrate runs, since afterwards nothing would be pending and there would be no
    // names to report. The OK lines follow only once migrate has returned without an exception.
    const auto pending = pending_migrations();
    log(styled(colour, HEADING, "Operations to perform:"));
    log("  " + styled(colour, LABEL, "Apply all migrations: ") + schema::APP_LABEL);
    log(styled(colour, HEADING, "Running migrations:"));
    schema::migrate();
    if (pending.empty())
        log("  No migrations to apply.");
    for (const auto& name : pending)
        log(std::string("  Applying ") + schema::APP_LABEL + "." + name + "..." + styled(colour, SUCCESS, " OK"));
}

// Deletes the hand-off file; every failure (gone already, a folder, access) is ignored.
void delete_handoff(const fs::path& path) { ::unlink(path.c_str()); }

} // namespace

fs::path language_init_path() { return core::BACKEND_PATH() / "language_init.txt"; }

std::string read_initial_language(const fs::path& path)
{
    const auto content = read_handoff(path);
    if (!content)
        return DEFAULT_LANGUAGE;
    const auto text = strip_utf8(*content);
    // LANGUAGE=de with a line end is stripped to 11 characters and split at index 8 into LANGUAGE
    // and de. A space before the equals sign or a second line makes the key or the code differ,
    // and the default is used.
    const auto sep = text.find('=');
    if (sep == std::string::npos || text.substr(0, sep) != "LANGUAGE")
        return DEFAULT_LANGUAGE;
    const auto code = text.substr(sep + 1);
    // The comparison is exact, letter case included, so only a listed code is ever returned from
    // the file.
    for (const auto& choice : LANGUAGE_CHOICES)
        if (choice.value == code)
            return code;
    return DEFAULT_LANGUAGE;
}

void setup_db(const SetupDbHooks& hooks, const SetupDbOptions& options)
{
    const bool console = !options.out;
    const LineWriter log = console ? LineWriter(util::console_line) : options.out;
    // A caller's writer gets plain text, and so does console output that is redirected to a file
    // or pipe.
    const bool colour = console && ::isatty(STDOUT_FILENO) == 1;
    const auto handoff = options.language_init.empty() ? language_init_path() : options.language_init;
    const auto shipped = hooks.shipped_assets_revision;

    const auto db = database_path();
    // A bare file name has no parent path, and so no folder to create.
    if (db.has_parent_path())
        fs::create_directories(db.parent_path());

    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symbolic link counts as an
    // existing database.
    if (!fs::exists(fs::symlink_status(db, ec))) {
        log("Database not found. Creating new database...");
        {
            // SQLite accepts an empty file as an empty database. The inner block closes the stream
            // before the migrations open the file.
            std::ofstream created(db, std::ios::binary);
            if (!created)
                throw fs::filesystem_error("Cannot create the database file", db, std::make_error_code(std::errc::io_error));
        }
        log("Running migrations...");
        run_migrate(log, colour);

        // The hand-off file goes only once its language is stored, so a failed
        // save leaves it for the next attempt.
        const auto language = read_initial_language(handoff);
        auto settings = AppSettings::load(Credentials::KeepSealed);
        settings.language = language;
        settings.save({"language"});
        delete_handoff(handoff);

        if (hooks.seed_audio_files)
            hooks.seed_audio_files(log);
        if (hooks.seed_image_files)
            hooks.seed_image_files(log);

        // Loaded anew after the hooks. The revision is stored last, so a hook that throws leaves
        // the shipped revision unrecorded.
        auto seeded = AppSettings::load(Credentials::KeepSealed);
        seeded.assets_revision = shipped;
        seeded.save({"assets_revision"});
        log("First-install complete. assets_revision set to " + std::to_string(shipped) + ".");
    } else {
        if (schema::has_pending_migrations()) {
            log("Database exists. Pending migrations detected; running migrations...");
            run_migrate(log, colour);
        } else {
            log("Database exists. No pending migrations; skipping migrations.");
        }
        // Read after the migrations, because the settings table may not exist before them. With 5
        // shipped, a stored 3 refreshes, 7 is only reported and 5 does nothing. The new revision
        // is not stored here, so the refresh repeats at the next start unless the hook stores it.
        const auto stored = AppSettings::load(Credentials::KeepSealed).assets_revision;
        if (stored > shipped) {
            log("DB assets_revision (" + std::to_string(stored) + ") is ahead of shipped (" + std::to_string(shipped)
                + "); skipping refresh.");
        } else if (stored < shipped) {
            log("Assets revision bump detected (db=" + std::to_string(stored) + ", shipped=" + std::to_string(shipped)
                + "). Running refresh...");
            if (hooks.refresh_assets)
                hooks.refresh_assets(log);
        }
    }
    if (!Transaction::active()) { // a caller's transaction would hold the checkpoint up
        close_connection();
        checkpoint_database();
    }
    log(styled(colour, SUCCESS, SUCCESS_LINE));
}

} // namespace corvanta::data
