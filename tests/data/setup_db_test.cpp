/*
 * Runs data::setup_db against a throwaway database path and checks the printed lines, the hook
 * calls, the stored settings and the language hand-off file. The fixture replaces the output and
 * the seeding and refresh hooks with recorders, so a test can compare whole sequences in m_lines
 * and m_calls. The tests start from different states: no database file, an empty file, or a
 * migrated database with a chosen revision. Other tests make one step fail and check which earlier
 * steps have already taken effect.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "data/app_settings.h"
#include "data/database.h"
#include "data/schema.h"
#include "data/setup_db.h"
#include "data_fixture.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class SetupDbTest : public FreshDatabaseTest {
protected:
    void SetUp() override
    {
        // m_dir is inherited, so the base SetUp runs before the hand-off path is built from it.
        FreshDatabaseTest::SetUp();
        m_handoff = m_dir / "language_init.txt";
        // The line is copied into m_lines before m_on_line runs, so it stays recorded even if the
        // callback throws. The copy is needed because a string_view does not own its text.
        m_options.out = [this](std::string_view line) {
            m_lines.emplace_back(line);
            if (m_on_line)
                m_on_line(line);
        };
        m_options.language_init = m_handoff;
        // The stored revisions in the tests are measured against this 3: 1 is behind, 3 is equal
        // and 5 is ahead.
        m_hooks.shipped_assets_revision = 3;
        m_hooks.seed_audio_files = [this](const data::LineWriter& log) { m_calls.push_back("audio"), log("seeded audio"); };
        m_hooks.seed_image_files = [this](const data::LineWriter& log) { m_calls.push_back("images"), log("seeded images"); };
        m_hooks.refresh_assets = [this](const data::LineWriter& log) {
            m_calls.push_back("refresh");
            log("refreshed");
        };
    }

    // Binary mode writes "\r\n" and raw bytes such as 0xFF unchanged. The temporary stream closes
    // at the end of the statement, so the content is on disk before the next read, and any earlier
    // content is replaced.
    void write_handoff(const std::string& content) { std::ofstream(m_handoff, std::ios::binary) << content; }

    // A database left by an earlier start, with the stored revision `revision`.
    void existing_database(std::int64_t revision)
    {
        // The tables must exist before the settings can be loaded or saved. In a loop this runs
        // again on a database that is already migrated.
        data::schema::migrate();
        auto settings = data::AppSettings::load();
        settings.assets_revision = revision;
        settings.save({"assets_revision"});
    }

    fs::path m_handoff;
    data::SetupDbOptions m_options;
    data::SetupDbHooks m_hooks;
    Lines m_lines;
    Lines m_calls;
    // Empty unless a test sets it. It runs inside setup_db, between two steps, which lets a test
    // disturb the database at a chosen output line.
    std::function<void(std::string_view)> m_on_line;
};

TEST_F(SetupDbTest, first_start_creates_migrates_stores_language_and_seeds)
{
    write_handoff("LANGUAGE=de\n");
    data::setup_db(m_hooks, m_options);

    // The order matters as much as the text: the migration ends before any seeding, audio comes
    // before images, and the revision is reported only after both hooks have returned.
    const Lines expected{
        "Database not found. Creating new database...",
        "Running migrations...",
        "Operations to perform:",
        "  Apply all migrations: baseapp",
        "Running migrations:",
        "  Applying baseapp.0001_initial... OK",
        "seeded audio",
        "seeded images",
        "First-install complete. assets_revision set to 3.",
        "Startup DB and asset check finished successfully",
    };
    EXPECT_EQ(m_lines, expected);
    EXPECT_EQ(m_calls, (Lines{"audio", "images"}));
    const auto settings = data::AppSettings::load();
    EXPECT_EQ(settings.language, "de");
    EXPECT_EQ(settings.assets_revision, 3);
    EXPECT_FALSE(fs::exists(m_handoff));
    EXPECT_FALSE(data::schema::has_pending_migrations());
}

TEST_F(SetupDbTest, handoff_language_needs_the_exact_form)
{
    struct Case {
        const char* content;
        const char* language;
    };
    // Whitespace around the whole text is ignored, so "  \tLANGUAGE=ja\r\n\n" gives "ja". Spaces
    // around the equals sign, another letter case, an unknown code, a second line, a second equals
    // sign or a byte order mark all fall back to "en".
    const std::vector<Case> cases{
        {"LANGUAGE=de\n", "de"},
        {"  \tLANGUAGE=ja\r\n\n", "ja"},
        {"LANGUAGE = de", "en"},
        {"language=de", "en"},
        {"LANGUAGE=DE", "en"},
        {"LANGUAGE=xx", "en"},
        {"de", "en"},
        {"", "en"},
        {"LANGUAGE=de\nsecond", "en"},
        {"LANGUAGE=de=fr", "en"},
        {"\xEF\xBB\xBFLANGUAGE=de", "en"},
    };
    for (const auto& c : cases) {
        write_handoff(c.content);
        EXPECT_EQ(data::read_initial_language(m_handoff), c.language) << c.content;
    }
    // A missing file also means "en", but the byte 0xFF, which cannot occur in UTF-8, raises an
    // error instead of falling back.
    fs::remove(m_handoff);
    EXPECT_EQ(data::read_initial_language(m_handoff), "en");
    write_handoff("LANGUAGE=\xFF");
    EXPECT_THROW(data::read_initial_language(m_handoff), std::runtime_error);
}

TEST_F(SetupDbTest, handoff_stays_when_the_language_cannot_be_stored)
{
    write_handoff("LANGUAGE=fr");
    // Right after the migration, make every write of the settings fail.
    m_on_line = [](std::string_view line) {
        // At this line the settings table already exists but no settings row has been written, so
        // the trigger can be created and then aborts the first insert.
        if (line.starts_with("  Applying"))
            data::connection().exec(R"(CREATE TRIGGER no_settings BEFORE INSERT ON "baseapp_appsettings"
                BEGIN SELECT RAISE(ABORT, 'settings refused'); END)");
    };
    EXPECT_ANY_THROW(data::setup_db(m_hooks, m_options));
    // Storing the language comes before both removing the file and seeding, so the failure leaves
    // the file in place and no hook called.
    EXPECT_TRUE(fs::exists(m_handoff));
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(SetupDbTest, failed_seeding_keeps_language_and_leaves_revision_zero)
{
    write_handoff("LANGUAGE=it");
    m_hooks.seed_audio_files = [](const data::LineWriter&) { throw std::runtime_error("disk full"); };
    EXPECT_THROW(data::setup_db(m_hooks, m_options), std::runtime_error);
    // The language is stored before seeding and the revision only after it. A hook that throws
    // therefore leaves "it" in place and the revision at 0.
    const auto settings = data::AppSettings::load();
    EXPECT_EQ(settings.language, "it");
    EXPECT_EQ(settings.assets_revision, 0);
    EXPECT_NE(m_lines.back(), "Startup DB and asset check finished successfully");
}

TEST_F(SetupDbTest, later_starts_compare_the_stored_revision)
{
    struct Case {
        std::int64_t stored;
        Lines lines;
        Lines calls;
    };
    const std::vector<Case> cases{
        {3,
            {"Database exists. No pending migrations; skipping migrations.",
                "Startup DB and asset check finished successfully"},
            {}},
        {5,
            {"Database exists. No pending migrations; skipping migrations.",
                "DB assets_revision (5) is ahead of shipped (3); skipping refresh.",
                "Startup DB and asset check finished successfully"},
            {}},
        {1,
            {"Database exists. No pending migrations; skipping migrations.",
                "Assets revision bump detected (db=1, shipped=3). Running refresh...", "refreshed",
                "Startup DB and asset check finished successfully"},
            {"refresh"}},
    };
    // All rounds share one database and only its revision is overwritten, so the recorded lines
    // and calls must be cleared each time.
    for (const auto& c : cases) {
        existing_database(c.stored);
        write_handoff("LANGUAGE=de");
        m_lines.clear();
        m_calls.clear();
        data::setup_db(m_hooks, m_options);
        EXPECT_EQ(m_lines, c.lines) << c.stored;
        EXPECT_EQ(m_calls, c.calls) << c.stored;
        EXPECT_EQ(data::AppSettings::load().assets_revision, c.stored) << "the hook stores the revision, not the command";
        EXPECT_TRUE(fs::exists(m_handoff)) << "a later start leaves the hand-off alone";
        EXPECT_EQ(data::AppSettings::load().language, "en");
    }
}

TEST_F(SetupDbTest, empty_database_file_migrates_and_refreshes_from_zero)
{
    // SQLite accepts a zero-byte file as an empty database. The file exists, so setup_db migrates
    // it and then refreshes from revision 0 instead of taking the first-install path with its
    // seeding.
    std::ofstream(m_db_path).close();
    data::setup_db(m_hooks, m_options);
    const Lines expected{
        "Database exists. Pending migrations detected; running migrations...",
        "Operations to perform:",
        "  Apply all migrations: baseapp",
        "Running migrations:",
        "  Applying baseapp.0001_initial... OK",
        "Assets revision bump detected (db=0, shipped=3). Running refresh...",
        "refreshed",
        "Startup DB and asset check finished successfully",
    };
    EXPECT_EQ(m_lines, expected);
    EXPECT_FALSE(data::schema::has_pending_migrations());
}

TEST_F(SetupDbTest, creates_the_missing_data_folder)
{
    // The connection is closed before the path changes, so the run cannot go on using the former
    // file. Neither "deeper" nor "still" is created here, so setup_db has to make both levels.
    data::close_connection();
    data::set_database_path(m_dir / "deeper" / "still" / "db.sqlite3");
    data::setup_db(m_hooks, m_options);
    EXPECT_TRUE(fs::exists(m_dir / "deeper" / "still" / "db.sqlite3"));
    EXPECT_EQ(m_lines.front(), "Database not found. Creating new database...");
}

} // namespace
} // namespace corvanta::testing
