/*
 * Checks the sync that copies the sound and picture files shipped with the program into the media
 * store as system assets. A sync walks a folder, matches each file to a record by its name without
 * extension, compares content hashes, and creates, updates or leaves the record; records whose
 * file is gone are deleted unless a rule uses them. The tests ship files into a temporary folder,
 * run the sync one or more times, and compare counts, reported lines, records and stored files.
 * The last two tests run the full refresh, which handles both folders and the revision number as
 * one unit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/app_settings.h"
#include "data/rule_record.h"
#include "media/asset_sync.h"
#include "media/media_fixture.h"
#include "support/log_capture.h"
#include "util/unicode.h"
#include "util/value.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using media::SyncCounts;

class AssetSyncTest : public MediaDatabaseTest {
protected:
    void SetUp() override
    {
        MediaDatabaseTest::SetUp();
        m_folders = {m_dir / "assets" / "soundfiles", m_dir / "assets" / "images"};
        fs::create_directories(m_folders.sounds);
        fs::create_directories(m_folders.images);
    }

    void ship(const std::string& relative, const std::string& content) { write_file(m_folders.sounds / relative, content); }

    SyncCounts sync_sounds()
    {
        // Clearing first means m_lines holds only the latest run, so an empty list proves that
        // this run reported nothing.
        m_lines.clear();
        return media::sync_bundled_dir(media::MediaKind::Audio, m_folders.sounds, media::ALLOWED_AUDIO_EXTENSIONS,
            [this](std::string_view line) { m_lines.emplace_back(line); });
    }

    // Expects exactly one system asset for the key. If there is none, the test is marked as failed
    // and an empty record is returned, so the caller goes on without reading the front of an empty
    // list.
    data::AudioFile sound(const std::string& key)
    {
        auto found = data::AudioFile::system_assets_named(key);
        EXPECT_EQ(found.size(), 1u) << key;
        return found.empty() ? data::AudioFile{} : found.front();
    }

    // The stored files under media/<folder>, relative names, sorted.
    Lines stored_files(const std::string& folder)
    {
        Lines names;
        if (fs::exists(m_media / folder))
            for (const auto& entry : fs::directory_iterator(m_media / folder))
                names.push_back(folder + "/" + entry.path().filename().string());
        // Directory iteration has no guaranteed order, so the names are sorted to make two
        // listings comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    static SyncCounts counts(std::int64_t created, std::int64_t updated, std::int64_t unchanged, std::int64_t deleted,
        std::int64_t kept)
    {
        return {created, updated, unchanged, deleted, kept};
    }

    media::ShippedFolders m_folders;
    Lines m_lines;
};

TEST_F(AssetSyncTest, visits_allowed_files_in_descending_path_order)
{
    // Only the first four qualify. The extension test ignores case, so d.WAV passes, while ".wav"
    // is a name without an extension. The folder "empty.wav" below is left out because it isn't a
    // file.
    for (const auto* name : {"a.wav", "B.wav", "z/c.wav", "d.WAV", "note.txt", "a.meta.json", ".wav", "noext"})
        ship(name, "x");
    fs::create_directories(m_folders.sounds / "empty.wav");

    Lines visited;
    for (const auto& path : media::iter_bundled_files(m_folders.sounds, media::ALLOWED_AUDIO_EXTENSIONS))
        visited.push_back(path.lexically_relative(m_folders.sounds).generic_string());
    // The order ignores case: B.wav comes before a.wav as "b" is after "a". Comparing raw bytes
    // downwards would swap them, since "B" is 66 and "a" is 97.
    EXPECT_EQ(visited, (Lines{"z/c.wav", "d.WAV", "B.wav", "a.wav"}));
}

TEST_F(AssetSyncTest, key_and_category_come_from_the_path)
{
    const auto root = m_folders.sounds;
    // Only the last extension is removed, so a.tar.gz gives "a.tar". Case and spaces in the name
    // are kept.
    EXPECT_EQ(media::derive_system_asset_name(root / "Door Bell.WAV"), "Door Bell");
    EXPECT_EQ(media::derive_system_asset_name(root / "a.tar.gz"), "a.tar");
    EXPECT_EQ(media::category_from_bundled_path(root / "beep.wav", root), "");
    // Only the first folder below the root becomes the category; deeper ones such as "doors" are
    // ignored, and a file directly in the root has none.
    EXPECT_EQ(media::category_from_bundled_path(root / "alerts" / "doors" / "creak.wav", root), "alerts");
    write_file(root / "x.bin", "abc");
    EXPECT_EQ(media::sha256_of_file(root / "x.bin"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(AssetSyncTest, sidecar_tags)
{
    struct Case {
        const char* sidecar; // nullptr: no sidecar
        util::Value tags;
    };
    // List entries that aren't text are turned into text, so 5 becomes "5", and " x " keeps its
    // spaces, unlike tags edited by a user. Tags that aren't a list, broken JSON and a leading
    // byte order mark all give no tags instead of an error.
    const std::vector<Case> cases{
        {nullptr, util::Value::array()},
        {R"({"tags": ["rain", 5, " x "], "other": 1})", util::Value::array({"rain", "5", " x "})},
        {R"({"tags": "rain, wind"})", util::Value::array()},
        {R"({"name": "no tags"})", util::Value::array()},
        {"not json", util::Value::array()},
        {"\xEF\xBB\xBF{\"tags\": [\"bom\"]}", util::Value::array()},
    };
    for (const auto& c : cases) {
        fs::remove(m_folders.sounds / "beep.meta.json");
        if (c.sidecar)
            ship("beep.meta.json", c.sidecar);
        EXPECT_EQ(media::tags_from_sidecar(m_folders.sounds / "beep.wav"), c.tags) << (c.sidecar ? c.sidecar : "none");
    }
    // These two do throw: valid JSON whose root isn't an object, and bytes that aren't UTF-8. The
    // failed refresh test relies on the first kind.
    for (const auto* broken : {R"(["tags"])", "{\"tags\": [\"\xFF\"]}"}) {
        ship("beep.meta.json", broken);
        EXPECT_THROW(media::tags_from_sidecar(m_folders.sounds / "beep.wav"), std::runtime_error) << broken;
    }
}

// {"tags": [[[…[1]…]]]} with the list of tags at depth 1 and `levels` more lists inside it.
std::string nested_tags(std::size_t levels)
{
    // For example, nested_tags(2) gives {"tags": [[[1]]]}: the tag list itself and two more lists
    // around the 1.
    return "{\"tags\": [" + std::string(levels, '[') + "1" + std::string(levels, ']') + "]}";
}

TEST_F(AssetSyncTest, sidecar_nested_beyond_the_reader_limit_is_refused_not_a_crash)
{
    // Deepest accepted: the innermost 1 sits at depth MAX_NESTING.
    const auto deepest = static_cast<std::size_t>(util::MAX_NESTING) - 2;
    ship("beep.meta.json", nested_tags(deepest));
    // The object is depth 0 and the tag list depth 1, so the 1 sits at levels + 2, which is why
    // two is subtracted from the limit. The nested list isn't text, so its JSON text becomes the
    // single tag.
    EXPECT_EQ(media::tags_from_sidecar(m_folders.sounds / "beep.wav"),
        util::Value::array({std::string(deepest, '[') + "1" + std::string(deepest, ']')}));

    // One level more passes the limit and is treated like broken JSON: no tags and no exception.
    ship("beep.meta.json", nested_tags(deepest + 1));
    EXPECT_EQ(media::tags_from_sidecar(m_folders.sounds / "beep.wav"), util::Value::array());

    // Deep enough to exhaust the stack of a reader or printer that recursed.
    ship("beep.wav", "beep-1");
    ship("beep.meta.json", nested_tags(200000));
    EXPECT_EQ(media::tags_from_sidecar(m_folders.sounds / "beep.wav"), util::Value::array());
    // The unusable sidecar costs only the tags; the sound itself is still created.
    EXPECT_EQ(sync_sounds(), counts(1, 0, 0, 0, 0));
    EXPECT_EQ(sound("beep").tags, util::Value::array());
}

TEST_F(AssetSyncTest, first_sync_creates_system_assets_and_the_next_changes_nothing)
{
    ship("beep.wav", "beep-1");
    ship("beep.meta.json", R"({"tags": ["short"]})");
    ship("doorbells/ding.WAV", "ding-1");

    EXPECT_EQ(sync_sounds(), counts(2, 0, 0, 0, 0));
    // The lines follow the descending visiting order, "doorbells/ding.WAV" before "beep.wav", but
    // show only the file name.
    EXPECT_EQ(m_lines, (Lines{"[asset_sync] Created system asset: ding.WAV", "[asset_sync] Created system asset: beep.wav"}));

    const auto beep = sound("beep");
    EXPECT_EQ(beep.name, "beep");
    EXPECT_TRUE(beep.is_system_asset);
    EXPECT_EQ(beep.category, "");
    EXPECT_EQ(beep.tags, util::Value::array({"short"}));
    EXPECT_EQ(beep.system_asset_hash, media::sha256_of_file(m_folders.sounds / "beep.wav"));
    EXPECT_EQ(beep.file, "audio/" + beep.id + ".wav");
    EXPECT_EQ(read_file(m_media / beep.file), "beep-1");
    const auto ding = sound("ding");
    EXPECT_EQ(ding.category, "doorbells");
    // The stored name is the record's id with the extension in lower case, so .WAV becomes .wav
    // and the shipped name is not used.
    EXPECT_EQ(ding.file, "audio/" + ding.id + ".wav");

    // Both hashes match the stored ones, so the second run counts two unchanged files and reports
    // nothing.
    EXPECT_EQ(sync_sounds(), counts(0, 0, 2, 0, 0));
    EXPECT_TRUE(m_lines.empty());
    EXPECT_EQ(data::AudioFile::all().size(), 2u);
}

TEST_F(AssetSyncTest, changed_content_replaces_the_file_and_keeps_the_id)
{
    ship("beep.wav", "beep-1");
    ship("chime.wav", "chime-1");
    sync_sounds();
    const auto beep = sound("beep");
    const auto chime = sound("chime");

    ship("beep.wav", "beep-2");
    // The extension changes but the key stays "chime", so this must count as an update, not as a
    // deletion and a creation.
    fs::remove(m_folders.sounds / "chime.wav");
    ship("chime.OGG", "chime-2");
    EXPECT_EQ(sync_sounds(), counts(0, 2, 0, 0, 0));
    EXPECT_EQ(m_lines, (Lines{"[asset_sync] Updated system asset: chime.OGG", "[asset_sync] Updated system asset: beep.wav"}));

    const auto new_beep = sound("beep");
    const auto new_chime = sound("chime");
    // Rules refer to a sound by its id, so new content must not give the record a new one.
    EXPECT_EQ(new_beep.id, beep.id);
    EXPECT_EQ(read_file(m_media / new_beep.file), "beep-2");
    EXPECT_EQ(new_beep.file, beep.file) << "new content keeps the record's file name";
    EXPECT_EQ(new_chime.id, chime.id);
    // A new extension means a new stored file name, so the old .wav has to be removed; the listing
    // below would show it if it stayed.
    EXPECT_EQ(new_chime.file, "audio/" + chime.id + ".ogg");
    Lines expected{new_beep.file, new_chime.file};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored_files("audio"), expected) << "the replaced files are gone";
}

TEST_F(AssetSyncTest, changed_sidecar_or_folder_updates_metadata_without_a_line)
{
    ship("beep.wav", "beep-1");
    sync_sounds();
    auto edited = sound("beep");
    edited.name = "My beep";
    edited.category = "user";
    edited.save();

    ship("beep.meta.json", R"({"tags": ["new"]})");
    // Only a change of content counts as an update. New tags are saved, yet the file is still
    // counted as unchanged and no line is written.
    EXPECT_EQ(sync_sounds(), counts(0, 0, 1, 0, 0));
    EXPECT_TRUE(m_lines.empty());
    const auto beep = sound("beep");
    EXPECT_EQ(beep.tags, util::Value::array({"new"}));
    // Category and tags are set again from the folder and sidecar on each sync, so the edit to
    // "user" is lost. The name is set only at creation, so "My beep" stays.
    EXPECT_EQ(beep.category, "");
    EXPECT_EQ(beep.name, "My beep");
}

TEST_F(AssetSyncTest, orphans_go_unless_a_rule_names_them)
{
    ship("keep.wav", "k");
    ship("drop.wav", "d");
    sync_sounds();
    const auto keep = sound("keep");
    const auto drop = sound("drop");

    data::Rule rule;
    rule.name = "Plays keep";
    // The rule is disabled and has no events, yet it still protects the sound it names.
    rule.is_enabled = false;
    rule.events = util::Value::array();
    // The id is written in upper case to show that the search for references ignores case.
    rule.actions = util::Value::parse(R"([{"type": "audio", "file_ids": [")" + util::to_upper(keep.id) + R"("]}])");
    rule.save();

    fs::remove(m_folders.sounds / "keep.wav");
    fs::remove(m_folders.sounds / "drop.wav");
    EXPECT_EQ(sync_sounds(), counts(0, 0, 0, 1, 1));
    EXPECT_TRUE(data::AudioFile::exists(keep.id));
    EXPECT_TRUE(fs::exists(m_media / keep.file));
    EXPECT_FALSE(data::AudioFile::exists(drop.id));
    EXPECT_FALSE(fs::exists(m_media / drop.file));
    const Lines expected{
        "[asset_sync] Orphan system asset 'keep' (id=" + keep.id + ") is still referenced by rules — keeping.",
        "[asset_sync] Deleting unused orphan system asset 'drop' (id=" + drop.id + ").",
    };
    // The order in which orphans are handled isn't fixed, so the lines are compared as a set of
    // equal size.
    EXPECT_TRUE(std::is_permutation(m_lines.begin(), m_lines.end(), expected.begin(), expected.end()));
}

TEST_F(AssetSyncTest, records_that_are_not_system_assets_are_never_touched)
{
    data::AudioFile upload;
    upload.name = "mine";
    // The upload has the same key as the shipped file, so only its missing system flag keeps the
    // two apart.
    upload.system_asset_name = "beep";
    upload.store_file("mine", "beep.wav");
    upload.save();
    ship("beep.wav", "beep-1");

    // The sync creates a second record instead of taking over the upload, and the deletion below
    // removes only that second one.
    EXPECT_EQ(sync_sounds(), counts(1, 0, 0, 0, 0));
    fs::remove(m_folders.sounds / "beep.wav");
    EXPECT_EQ(sync_sounds(), counts(0, 0, 0, 1, 0));
    const auto stored = data::AudioFile::find(upload.id);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->is_system_asset);
    EXPECT_EQ(read_file(m_media / stored->file), "mine");
}

TEST_F(AssetSyncTest, missing_folder_is_reported_and_changes_nothing)
{
    ship("beep.wav", "beep-1");
    sync_sounds();
    fs::remove_all(m_folders.sounds);

    // A missing folder isn't the same as an empty one. If it were, beep would count as an orphan
    // and be deleted.
    EXPECT_EQ(sync_sounds(), counts(0, 0, 0, 0, 0));
    EXPECT_EQ(m_lines,
        Lines{"[asset_sync] Bundled directory not found: '" + m_folders.sounds.string() + "' — skipping."});
    EXPECT_EQ(data::AudioFile::all().size(), 1u);
}

TEST_F(AssetSyncTest, refresh_syncs_both_folders_and_stores_the_revision)
{
    auto capture = LogCapture::attach("baseapp.asset_sync");
    ship("beep.wav", "beep-1");
    write_file(m_folders.images / "icons" / "sun.png", "png");
    Lines lines;
    media::refresh_assets_once([&](std::string_view line) { lines.emplace_back(line); }, m_folders);

    // The "r1" is SHIPPED_ASSETS_REVISION written out, so raising that constant means changing
    // this text too. The old revision is 0 because no refresh has been stored yet.
    const std::string summary = "[asset_sync] Refresh r0->r1: "
                                "audio[created=1 updated=0 unchanged=0 deleted_unused=0 kept_used_orphan=0] "
                                "image[created=1 updated=0 unchanged=0 deleted_unused=0 kept_used_orphan=0]";
    // The summary comes last, after the lines for the single files.
    EXPECT_EQ(lines.back(), summary);
    EXPECT_TRUE(capture->contains(summary));
    EXPECT_EQ(data::AppSettings::load().assets_revision, media::SHIPPED_ASSETS_REVISION);
    EXPECT_EQ(data::ImageFile::system_assets_named("sun").front().category, "icons");
}

TEST_F(AssetSyncTest, failed_refresh_rolls_back_rows_files_and_revision)
{
    ship("beep.wav", "beep-1");
    ship("gone.wav", "gone-1");
    // This direct sync sets up the sounds but doesn't store a revision, which is why 0 is expected
    // after the failure.
    sync_sounds();
    const auto beep = sound("beep");
    const auto gone = sound("gone");
    const auto files_before = stored_files("audio");

    ship("beep.wav", "beep-2");          // an update
    ship("fresh.wav", "fresh-1");        // a creation
    fs::remove(m_folders.sounds / "gone.wav"); // an orphan deletion
    write_file(m_folders.images / "bad.png", "png");
    // The root of this sidecar is a list, which throws instead of giving no tags. Whatever was
    // done to the sounds by then must be undone.
    write_file(m_folders.images / "bad.meta.json", "[1]"); // fails the picture sync

    EXPECT_THROW(media::refresh_assets_once({}, m_folders), std::runtime_error);

    EXPECT_EQ(data::AppSettings::load().assets_revision, 0);
    EXPECT_EQ(sound("beep").system_asset_hash, beep.system_asset_hash);
    // An update with the same extension keeps the stored file name, so restoring the row alone
    // isn't enough; the old bytes must be back at that path.
    EXPECT_EQ(read_file(m_media / sound("beep").file), "beep-1");
    EXPECT_TRUE(data::AudioFile::exists(gone.id));
    EXPECT_TRUE(fs::exists(m_media / gone.file));
    EXPECT_TRUE(data::AudioFile::system_assets_named("fresh").empty());
    // Equal listings show that the file for "fresh" is gone, that "gone" is back, and that no
    // working copies remain.
    EXPECT_EQ(stored_files("audio"), files_before);
    EXPECT_TRUE(data::ImageFile::all().empty());
}

} // namespace
} // namespace corvanta::testing
