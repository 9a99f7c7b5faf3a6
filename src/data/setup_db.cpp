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

namespace corvanta::data {

namespace fs = std::filesystem;

namespace {

constexpr const char* SUCCESS_LINE = "Startup DB and asset check finished successfully";

// Decodes one code point of well-formed UTF-8 at `pos` (advancing it); -1 when
// the bytes there are not well-formed (overlong, surrogate, beyond U+10FFFF, cut).
std::int32_t decode_utf8(std::string_view text, std::size_t& pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    std::int32_t cp = 0;
    std::int32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    if (pos + static_cast<std::size_t>(length) > text.size())
        return -1;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    pos += static_cast<std::size_t>(length);
    return cp;
}

// White space as str.strip() knows it (the byte-order mark is not).
bool is_white_space(std::int32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

// Checks that `text` is UTF-8 and returns it without leading and trailing white space.
std::string strip_utf8(std::string_view text)
{
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto at = pos;
        const auto cp = decode_utf8(text, pos);
        if (cp < 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(text[at]));
            throw std::runtime_error(std::string("'utf-8' codec can't decode byte 0x") + hex + " in position "
                + std::to_string(at) + ": invalid utf-8");
        }
        if (!is_white_space(cp)) {
            if (begin == text.size())
                begin = at;
            end = pos;
        }
    }
    if (begin == text.size())
        return {};
    return std::string(text.substr(begin, end - begin));
}

// The whole file, or nullopt when it does not exist; other read failures give "".
std::optional<std::string> read_handoff(const fs::path& path)
{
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
    return std::string("\x1b[") + style + "m" + std::string(text) + "\x1b[0m";
}

constexpr const char* HEADING = "36;1"; // bold cyan
constexpr const char* LABEL = "1";      // bold
constexpr const char* SUCCESS = "32;1"; // bold green

// Applies what is pending, reporting it the way the migrate command does.
void run_migrate(const LineWriter& log, bool colour)
{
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
    const auto sep = text.find('=');
    if (sep == std::string::npos || text.substr(0, sep) != "LANGUAGE")
        return DEFAULT_LANGUAGE;
    const auto code = text.substr(sep + 1);
    for (const auto& choice : LANGUAGE_CHOICES)
        if (choice.value == code)
            return code;
    return DEFAULT_LANGUAGE;
}

void setup_db(const SetupDbHooks& hooks, const SetupDbOptions& options)
{
    const bool console = !options.out;
    const LineWriter log = console ? LineWriter(util::console_line) : options.out;
    const bool colour = console && ::isatty(STDOUT_FILENO) == 1;
    const auto handoff = options.language_init.empty() ? language_init_path() : options.language_init;
    const auto shipped = hooks.shipped_assets_revision;

    const auto db = database_path();
    if (db.has_parent_path())
        fs::create_directories(db.parent_path());

    std::error_code ec;
    if (!fs::exists(fs::symlink_status(db, ec))) {
        log("Database not found. Creating new database...");
        {
            std::ofstream created(db, std::ios::binary);
            if (!created)
                throw fs::filesystem_error("Cannot create the database file", db, std::make_error_code(std::errc::io_error));
        }
        log("Running migrations...");
        run_migrate(log, colour);

        // The hand-off file goes only once its language is stored, so a failed
        // save leaves it for the next attempt.
        const auto language = read_initial_language(handoff);
        auto settings = AppSettings::load();
        settings.language = language;
        settings.save({"language"});
        delete_handoff(handoff);

        if (hooks.seed_audio_files)
            hooks.seed_audio_files(log);
        if (hooks.seed_image_files)
            hooks.seed_image_files(log);

        auto seeded = AppSettings::load();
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
        const auto stored = AppSettings::load().assets_revision;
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
    log(styled(colour, SUCCESS, SUCCESS_LINE));
}

} // namespace corvanta::data
