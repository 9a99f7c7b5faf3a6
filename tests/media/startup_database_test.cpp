/*
 * Runs the database start-up and compares printed lines, records and files with what a first
 * start, a start after an asset change, a repeated start and a failing start should give. The
 * fixture collects the output of a run in m_lines and works on a copy of the shipped assets, so
 * start() can be called several times against one data folder while a test alters files in
 * between. The last test does without the fixture and runs the separate tool as its own process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/app_info.h"
#include "data/app_settings.h"
#include "media/asset_sync.h"
#include "media/media_fixture.h"
#include "media/startup_database.h"
#include "support/temp_home.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Starts of the program against an empty data folder, with the shipped assets.
class StartupDatabaseTest : public FreshDatabaseTest {
protected:
    // No migration here, unlike the media fixture: the first start has to find no database and
    // create it.
    void SetUp() override
    {
        FreshDatabaseTest::SetUp();
        m_media = m_dir / "media";
        data::set_media_root(m_media);
        m_options.language_init = m_dir / "language_init.txt";
        // Stores a copy of the text, since a string_view does not own what it points to.
        m_options.out = [this](std::string_view line) { m_lines.emplace_back(line); };
        // The shipped folders beside the test binary (a copy, so a test may change them).
        const auto shipped = media::ShippedFolders::resolve();
        m_folders = {m_dir / "assets" / "soundfiles", m_dir / "assets" / "images"};
        // fs::copy makes the target folder itself but not its missing parents.
        fs::create_directories(m_dir / "assets");
        fs::copy(shipped.sounds, m_folders.sounds, fs::copy_options::recursive);
        fs::copy(shipped.images, m_folders.images, fs::copy_options::recursive);
    }
    void TearDown() override
    {
        data::set_duration_reader({});
        data::set_media_root(std::nullopt);
        FreshDatabaseTest::TearDown();
    }

    void start()
    {
        // Lines of an earlier start are dropped, so a comparison sees one run.
        m_lines.clear();
        media::run_setup_db(m_options, m_folders);
    }

    static Lines created_lines(const fs::path& folder, const std::vector<std::string>& exts)
    {
        // The expected output is built from the files on disk, in the order iter_bundled_files
        // lists them, so a newly shipped sound needs no change here.
        Lines lines;
        for (const auto& path : media::iter_bundled_files(folder, exts))
            lines.push_back("[asset_sync] Created system asset: " + path.filename().string());
        return lines;
    }

    std::map<std::string, std::string> ids_by_key()
    {
        // Sounds and pictures share one map. Records without an asset name fall together under the
        // empty key, where the last one wins.
        std::map<std::string, std::string> ids;
        for (const auto& r : data::AudioFile::all())
            ids[r.system_asset_name.value_or("")] = r.id;
        for (const auto& r : data::ImageFile::all())
            ids[r.system_asset_name.value_or("")] = r.id;
        return ids;
    }

    fs::path m_media;
    media::ShippedFolders m_folders;
    data::SetupDbOptions m_options;
    Lines m_lines;
};

TEST_F(StartupDatabaseTest, first_start_creates_database_language_and_shipped_media)
{
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before start() runs.
    std::ofstream(m_options.language_init) << "LANGUAGE=sv\n";
    start();

    const auto sounds = created_lines(m_folders.sounds, media::ALLOWED_AUDIO_EXTENSIONS);
    const auto images = created_lines(m_folders.images, media::ALLOWED_IMAGE_EXTENSIONS);
    ASSERT_GE(sounds.size(), 3u);
    ASSERT_GE(images.size(), 3u);
    // The whole output in order: creation and migrations, then sounds before pictures, then the
    // closing lines. A step that prints more or runs at another point fails the comparison.
    Lines expected{"Database not found. Creating new database...", "Running migrations...", "Operations to perform:",
        "  Apply all migrations: baseapp", "Running migrations:", "  Applying baseapp.0001_initial... OK"};
    expected.insert(expected.end(), sounds.begin(), sounds.end());
    expected.insert(expected.end(), images.begin(), images.end());
    expected.push_back("First-install complete. assets_revision set to 1.");
    expected.push_back("Startup DB and asset check finished successfully");
    EXPECT_EQ(m_lines, expected);

    const auto settings = data::AppSettings::load();
    EXPECT_EQ(settings.language, "sv");
    EXPECT_EQ(settings.assets_revision, media::SHIPPED_ASSETS_REVISION);
    // The language file must be gone once its value has been applied.
    EXPECT_FALSE(fs::exists(m_options.language_init));

    const auto all_sounds = data::AudioFile::all();
    EXPECT_EQ(all_sounds.size(), sounds.size());
    for (const auto& sound : all_sounds) {
        EXPECT_TRUE(sound.is_system_asset);
        EXPECT_TRUE(fs::exists(m_media / sound.file)) << sound.file;
        ASSERT_TRUE(sound.duration.has_value()) << sound.name; // the shipped sounds are WAV
        EXPECT_GT(sound.duration->count(), 0);
    }
    const auto beep = data::AudioFile::system_assets_named("beep");
    ASSERT_EQ(beep.size(), 1u);
    EXPECT_EQ(beep[0].duration_display(), "0.25 sec");
    EXPECT_EQ(beep[0].tags, util::Value::array({"short", "tone"}));
    EXPECT_EQ(data::ImageFile::all().size(), images.size());
}

TEST_F(StartupDatabaseTest, newer_shipped_revision_refreshes_in_place)
{
    start();
    const auto before = ids_by_key();

    // As if an older program had stored revision 0, and this one ships a changed beep.
    auto settings = data::AppSettings::load();
    settings.assets_revision = 0;
    settings.save({"assets_revision"});
    // Overwrites the test's copy under the same name, so the asset keeps its key while its content
    // changes.
    fs::copy_file(m_folders.sounds / "notifications" / "chime.wav", m_folders.sounds / "beep.wav",
        fs::copy_options::overwrite_existing);
    start();

    // Same keys with the same ids: the changed sound was updated, not deleted and created anew, so
    // whatever refers to a record by id still finds it.
    EXPECT_EQ(ids_by_key(), before);
    EXPECT_EQ(m_lines.front(), "Database exists. No pending migrations; skipping migrations.");
    EXPECT_EQ(m_lines[1], "Assets revision bump detected (db=0, shipped=1). Running refresh...");
    EXPECT_EQ(m_lines[2], "[asset_sync] Updated system asset: beep.wav");
    // One less than the number of sounds, because beep is counted under updated.
    const auto sounds = std::to_string(data::AudioFile::all().size() - 1);
    const auto images = std::to_string(data::ImageFile::all().size());
    EXPECT_EQ(m_lines[3],
        "[asset_sync] Refresh r0->r1: audio[created=0 updated=1 unchanged=" + sounds
            + " deleted_unused=0 kept_used_orphan=0] image[created=0 updated=0 unchanged=" + images
            + " deleted_unused=0 kept_used_orphan=0]");
    EXPECT_EQ(m_lines.back(), "Startup DB and asset check finished successfully");
    EXPECT_EQ(data::AppSettings::load().assets_revision, 1);

    const auto beep = data::AudioFile::system_assets_named("beep").front();
    EXPECT_EQ(beep.duration_display(), "0.40 sec"); // now the chime's content
    // As many files in the audio folder as sound records, so the old beep file was not left behind
    // when the new one was stored.
    EXPECT_EQ(std::count_if(fs::directory_iterator(m_media / "audio"), fs::directory_iterator{},
                  [](const auto&) { return true; }),
        static_cast<long>(data::AudioFile::all().size()));

    start(); // same revision again: nothing to do
    EXPECT_EQ(m_lines, (Lines{"Database exists. No pending migrations; skipping migrations.",
                           "Startup DB and asset check finished successfully"}));
}

TEST_F(StartupDatabaseTest, failure_is_printed_and_start_up_goes_on)
{
    // A database path whose folder cannot be made: a file stands in its way.
    std::ofstream(m_dir / "blocker") << "x";
    // The open connection belongs to the old path, so it is closed before the path changes.
    data::close_connection();
    data::set_database_path(m_dir / "blocker" / "db.sqlite3");
    ::testing::internal::CaptureStdout();
    // This form takes no options and prints to standard output, which is why the text is captured
    // there. The failure comes back as false, not as an exception.
    EXPECT_FALSE(media::setup_database());
    const auto out = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 can match at the start of the text alone, so this tests the prefix.
    EXPECT_EQ(out.rfind("setup_database failed: ", 0), 0u) << out;
}

// The start-up tool, run as a program against an empty data folder, leaves a
// database file that holds the migrated and seeded database on its own: a copy
// without the -wal file is a full backup.
TEST(StartupTool, leaves_a_complete_database_file)
{
    TempHome home;
    // The tool has to lie beside the test binary; the link in /proc gives that binary's path
    // whatever the working directory is.
    const auto tool = fs::read_symlink("/proc/self/exe").parent_path() / "corvanta_setup_db";
    // The quotes keep a path with spaces together, and the result is 0 when the tool ran and
    // exited with 0.
    ASSERT_EQ(std::system(("'" + tool.string() + "' >/dev/null 2>&1").c_str()), 0);

    const auto db = home.path() / ".config" / core::APP_NAME / "db.sqlite3";
    // One row per migration name, so a run that stopped halfway through them is noticed.
    EXPECT_EQ(rows_of_file_copy(db, std::string("SELECT \"name\" FROM ") + data::schema::MIGRATIONS_TABLE).size(),
        data::schema::migration_names().size());
    EXPECT_FALSE(rows_of_file_copy(db, std::string("SELECT \"id\" FROM ") + data::AudioFile::TABLE).empty());
}

} // namespace
} // namespace corvanta::testing
