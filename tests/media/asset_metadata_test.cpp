/*
 * Checks how user-supplied categories and tags are cleaned, how a stored file is turned into the
 * record sent to clients, and how a bulk edit applies both. The first two tests call plain
 * functions with tables of values; the others use the database fixture because the edit loads and
 * saves records by id.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/asset_metadata.h"
#include "media/media_fixture.h"
#include "util/uuid.h"

namespace corvanta::testing {
namespace {

using util::Value;

TEST(AssetMetadata, normalize_category)
{
    // Values that aren't text become empty. In the last case the non-breaking space is trimmed
    // first, leaving 101 characters, and the cut to 100 drops only the "z"; a cut at 100 bytes
    // would split the "é".
    const std::vector<std::pair<Value, std::string>> cases{
        {Value(), ""},
        {Value(42), ""},
        {Value::array({"a"}), ""},
        {Value("  Nature  "), "Nature"},
        {Value(" \t\n "), ""},
        {Value(std::string(150, 'a')), std::string(100, 'a')},
        {Value("\xC2\xA0" + std::string(99, 'x') + "\xC3\xA9z"), std::string(99, 'x') + "\xC3\xA9"}, // counts characters
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(media::normalize_category(input), expected) << input.dump();
}

TEST(AssetMetadata, normalize_tags)
{
    // Tags are trimmed, cut to 15 characters and then deduplicated with case respected, so both
    // long tags end as "abcdefghijklmno" and only one remains. There is no second trim after the
    // cut, so "fourteen chars " keeps its final space.
    const std::vector<std::pair<Value, Value>> cases{
        {Value("rain, wind"), Value::array()},
        {Value::array({" Rain ", "rain", "Rain", 7, "", "   "}), Value::array({"Rain", "rain"})},
        {Value::array({"abcdefghijklmnopXYZ", "abcdefghijklmnoQ"}), Value::array({"abcdefghijklmno"})},
        {Value::array({"fourteen chars x"}), Value::array({"fourteen chars "})},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(media::normalize_tags(input), expected) << input.dump();
}

using AssetMetadataTest = MediaDatabaseTest;

TEST_F(AssetMetadataTest, file_metadata_records)
{
    data::ImageFile picture;
    picture.name = "Sun";
    // Pictures have no duration key, and a record without a stored file has an empty url instead
    // of a bare "/media/".
    EXPECT_EQ(media::serialize_file_metadata(picture).dump(),
        R"({"id":")" + picture.id + R"(","name":"Sun","url":"","category":"","tags":[],"catalog_filename":""})");

    data::AudioFile sound;
    sound.name = "Bell";
    sound.file = "audio/" + sound.id + ".wav";
    sound.system_asset_name = "bell.wav";
    sound.tags = util::Value::array({"a"});
    auto row = media::serialize_file_metadata(sound);
    EXPECT_EQ(row["url"], "/media/" + sound.file);
    EXPECT_EQ(row["catalog_filename"], "bell.wav");
    EXPECT_EQ(row["duration"], "");
    // 75,000,000 microseconds are 75 seconds, shown as one minute and 15 seconds.
    sound.duration = std::chrono::microseconds{75'000'000};
    EXPECT_EQ(media::serialize_file_metadata(sound)["duration"], "1:15 min");
}

TEST_F(AssetMetadataTest, bulk_edit_sets_metadata_and_renames_only_a_single_file)
{
    std::vector<std::string> ids;
    for (const auto* name : {"one", "two"}) {
        data::ImageFile picture;
        picture.name = name;
        picture.category = "old";
        picture.save();
        ids.push_back(picture.id);
    }

    // With two ids the new name is ignored, while category and tags apply to both.
    auto rows = media::update_files_metadata(media::MediaKind::Image, ids, Value(" Weather "),
        Value::array({"sun", "sun"}), std::string("renamed"));
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& id : ids) {
        const auto stored = data::ImageFile::find(id);
        EXPECT_EQ(stored->category, "Weather");
        EXPECT_EQ(stored->tags, Value::array({"sun"}));
        EXPECT_NE(stored->name, "renamed");
    }

    struct Case {
        std::string name;
        std::string stored;
    };
    // A blank name keeps the current one, still "one" because the bulk edit didn't rename it. A
    // name of 120 characters is cut to 100.
    const std::vector<Case> cases{{"   ", "one"}, {std::string(120, 'n'), std::string(100, 'n')}};
    for (const auto& c : cases) {
        auto single = media::update_files_metadata(media::MediaKind::Image, {ids[0]}, Value(""), Value::array(), c.name);
        ASSERT_EQ(single.size(), 1u);
        EXPECT_EQ(single[0]["name"], c.stored);
        EXPECT_EQ(single[0]["category"], "");
    }

    // A well-formed id without a record is skipped, but text that isn't an id throws.
    EXPECT_TRUE(media::update_files_metadata(media::MediaKind::Image, {util::new_uuid_str()}, Value("x"), Value()).empty());
    EXPECT_THROW(media::update_files_metadata(media::MediaKind::Audio, {"nope"}, Value("x"), Value()), std::invalid_argument);
}

} // namespace
} // namespace corvanta::testing
