/*
 * Checks the records for sounds and pictures together with the files they own: storing, measuring,
 * URL and duration text, deletion and the system asset queries. The fixture replaces the duration
 * reader with one that logs each path and returns a value the test controls, so no real audio is
 * needed. Most tests follow one path: store_file puts bytes in the media folder and sets the
 * record's file, save writes the row, and a fresh find shows what was really stored. Deletion
 * tests look at both row and file, since the two must go or stay together with the transaction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "data/keypad_sticker_records.h"
#include "data/media_records.h"
#include "data/records_common.h"
#include "media/media_fixture.h"
#include "support/log_capture.h"
#include "util/uuid.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;

class MediaRecordsTest : public MediaDatabaseTest {
protected:
    void SetUp() override
    {
        MediaDatabaseTest::SetUp();
        // The reader looks at m_duration when it is called, so a test can change the field between
        // two saves and the next save picks up the new value.
        data::set_duration_reader([this](const fs::path& path) -> std::optional<microseconds> {
            m_measured.push_back(path);
            // Files ending in .m4a play the part of audio whose length cannot be read.
            if (path.extension() == ".m4a")
                return std::nullopt;
            return m_duration;
        });
    }

    // store_file has to come before save, because save refuses a sound that has no file. The
    // content need not be real audio, as the reader above never opens it.
    data::AudioFile saved_sound(const std::string& name = "Bell")
    {
        data::AudioFile sound;
        sound.name = name;
        sound.store_file("RIFF", "Bell.WAV");
        sound.save();
        return sound;
    }

    // Duration reported by the next measurement; it starts at 1.5 seconds.
    std::optional<microseconds> m_duration = microseconds{1'500'000};
    // Each path handed to the reader, in call order; its size tells how often a save measured.
    std::vector<fs::path> m_measured;
};

TEST_F(MediaRecordsTest, sound_round_trips_with_its_measured_duration)
{
    data::AudioFile sound;
    sound.name = "Door Bell";
    sound.category = "doorbells";
    sound.tags = util::Value::array({"ring", "loud"});
    sound.is_system_asset = true;
    sound.system_asset_name = "Door Bell";
    sound.system_asset_hash = std::string(64, 'a');
    sound.store_file("RIFF....", "Door Bell.MP3");
    sound.save();

    // The stored name is built from the record's id, and only the lower-cased extension survives
    // from the uploaded name.
    EXPECT_EQ(sound.file, "audio/" + sound.id + ".mp3");
    // One save means exactly one measurement, made on the full path below the media folder.
    EXPECT_EQ(m_measured, std::vector<fs::path>{m_media / sound.file});
    const auto stored = data::AudioFile::find(sound.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "Door Bell");
    EXPECT_EQ(stored->str(), "Door Bell");
    EXPECT_EQ(stored->file, sound.file);
    EXPECT_EQ(stored->url(), "/media/" + sound.file);
    EXPECT_EQ(stored->duration, microseconds{1'500'000});
    EXPECT_EQ(stored->category, "doorbells");
    EXPECT_EQ(stored->tags, util::Value::array({"ring", "loud"}));
    EXPECT_TRUE(stored->is_system_asset);
    EXPECT_EQ(stored->system_asset_name, "Door Bell");
    EXPECT_EQ(stored->system_asset_hash, std::string(64, 'a'));
    EXPECT_TRUE(stored->created_at.has_value());
}

TEST_F(MediaRecordsTest, every_save_measures_again_and_unreadable_audio_has_no_duration)
{
    auto sound = saved_sound();
    m_duration = microseconds{2'000'000};
    sound.tags = util::Value::array({"edited"});
    // The list limits the save to tags, yet the duration is measured and written too: the row
    // moves from 1.5 to 2 seconds.
    sound.save({"tags"});
    // One measurement came from saved_sound, the other from the partial save.
    EXPECT_EQ(m_measured.size(), 2u);
    EXPECT_EQ(data::AudioFile::find(sound.id)->duration, microseconds{2'000'000});

    data::AudioFile aac;
    aac.name = "Voice";
    aac.store_file("not audio", "voice.m4a");
    aac.save();
    const auto stored = data::AudioFile::find(aac.id);
    EXPECT_FALSE(stored->duration.has_value());
    EXPECT_EQ(stored->duration_display(), "");
}

TEST_F(MediaRecordsTest, sound_without_a_file_is_refused_before_any_write)
{
    data::AudioFile sound;
    sound.name = "No file";
    EXPECT_THROW(sound.save(), std::invalid_argument);
    EXPECT_FALSE(data::AudioFile::exists(sound.id));
    // Nothing was measured either, so the check for a file comes before the reader is called.
    EXPECT_TRUE(m_measured.empty());
}

TEST_F(MediaRecordsTest, new_records_get_their_own_ids_and_tag_lists)
{
    data::AudioFile a;
    data::AudioFile b;
    // Changing one record's list must not show up in another, which it would if the default list
    // were shared.
    a.tags.push_back("x");
    EXPECT_NE(a.id, b.id);
    EXPECT_TRUE(b.tags.is_array());
    EXPECT_TRUE(b.tags.empty());
    EXPECT_EQ(util::Uuid::parse(a.id).version(), 4);
}

TEST(MediaFileUrl, stored_name_is_served_as_a_uri_path)
{
    data::ImageFile picture;
    EXPECT_EQ(picture.url(), "");
    picture.file = "images/0f8c.png";
    EXPECT_EQ(picture.url(), "/media/images/0f8c.png");
    // The bytes C3 A4 are the UTF-8 form of one letter and are escaped one by one. Space and
    // percent are escaped too, while the slash and ~!*()' pass through unchanged.
    picture.file = "images/a b%\xC3\xA4~!*()'.png";
    EXPECT_EQ(picture.url(), "/media/images/a%20b%25%C3%A4~!*()'.png");
}

TEST(DurationDisplay, under_a_minute_in_seconds_else_minutes_rounded_half_to_even)
{
    struct Case {
        std::optional<std::int64_t> us;
        const char* expected;
    };
    // The choice of form is made before rounding: 59.999 s is below a minute and so shows as 60.00
    // sec. From a minute up, halves go to the even second: 90.5 becomes 90, giving 1:30, and 91.5
    // becomes 92, giving 1:32. There is no hour part, so 3725 s is 62:05. Zero reads the same as
    // no duration.
    const std::vector<Case> cases{
        {std::nullopt, ""},
        {0, ""},
        {5'500'000, "5.50 sec"},
        {7'500'000, "7.50 sec"},
        {59'999'000, "60.00 sec"},
        {60'000'000, "1:00 min"},
        {90'500'000, "1:30 min"},
        {91'500'000, "1:32 min"},
        {125'400'000, "2:05 min"},
        {3'725'000'000, "62:05 min"},
    };
    for (const auto& c : cases) {
        data::AudioFile sound;
        if (c.us)
            sound.duration = microseconds{*c.us};
        EXPECT_EQ(sound.duration_display(), c.expected) << (c.us ? *c.us : -1);
    }
    data::AudioFile sound;
    sound.duration = microseconds{61'000'000};
    // The callback receives the format text before the numbers are filled in, so a translation can
    // rearrange it; 61 s fills in 1 and 01.
    EXPECT_EQ(sound.duration_display([](std::string_view id) {
        return id == "%(minutes)d:%(seconds)02d min" ? std::string("%(minutes)d min %(seconds)02d s") : std::string(id);
    }),
        "1 min 01 s");
}

TEST_F(MediaRecordsTest, delete_removes_row_then_file_and_tolerates_a_missing_file)
{
    auto sound = saved_sound();
    const auto path = m_media / sound.file;
    ASSERT_TRUE(fs::exists(path));
    sound.remove();
    EXPECT_FALSE(data::AudioFile::exists(sound.id));
    EXPECT_FALSE(fs::exists(path));

    auto gone = saved_sound("Gone");
    // Takes the file away behind the record's back, so that remove finds a row without its file.
    fs::remove(m_media / gone.file);
    EXPECT_NO_THROW(data::AudioFile::remove(gone.id));
    EXPECT_FALSE(data::AudioFile::exists(gone.id));
}

// remove() opens a transaction of its own; inside a caller's transaction it is
// only a savepoint, and the file waits for the caller's outcome.
TEST_F(MediaRecordsTest, delete_inside_a_caller_transaction_follows_its_outcome)
{
    // Both outcomes share one expectation: row and file are gone after a commit and both present
    // after a rollback. Each round makes a new sound with its own id, so what the first round
    // leaves behind does not interfere.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "outer commits" : "outer rolls back");
        auto sound = saved_sound();
        {
            data::Transaction outer;
            sound.remove();
            EXPECT_TRUE(fs::exists(m_media / sound.file)) << "removed before the outer commit";
            if (commit)
                outer.commit();
        }
        EXPECT_EQ(data::AudioFile::exists(sound.id), !commit);
        EXPECT_EQ(fs::exists(m_media / sound.file), !commit);
    }
}

TEST_F(MediaRecordsTest, failed_file_removal_is_logged_and_the_row_still_goes)
{
    // Attached before the removal, as the log message is the only sign of the failure that the
    // caller gets.
    auto capture = LogCapture::attach("app");
    data::ImageFile picture;
    picture.name = "Busy";
    picture.file = "images/busy.png";
    write_file(m_media / "images" / "busy.png" / "inside", "x"); // a folder: cannot be removed as a file
    picture.save();

    EXPECT_NO_THROW(picture.remove());
    EXPECT_FALSE(data::ImageFile::exists(picture.id));
    EXPECT_TRUE(capture->contains("Could not delete stored file 'images/busy.png'"));
}

TEST_F(MediaRecordsTest, deleting_a_picture_empties_its_stickers)
{
    data::ImageFile picture;
    picture.name = "Icon";
    picture.store_file("png", "icon.PNG");
    picture.save();
    EXPECT_EQ(picture.file, "images/" + picture.id + ".png");

    data::KeypadSticker sticker;
    sticker.name = "Key";
    // Given in hundredths, so the sticker measures 12.00 by 12.00 mm.
    sticker.width_mm = data::Decimal2{1200};
    sticker.height_mm = data::Decimal2{1200};
    sticker.image_id = picture.id;
    sticker.save();

    picture.remove();
    // The sticker row outlives its picture; only the reference to it is cleared.
    const auto stored = data::KeypadSticker::find(sticker.id);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->image_id.has_value());
    EXPECT_FALSE(data::ImageFile::exists(picture.id));
}

TEST_F(MediaRecordsTest, system_asset_queries)
{
    auto make = [](const std::optional<std::string>& key, bool system) {
        data::ImageFile picture;
        picture.name = key.value_or("upload");
        picture.file = "images/" + picture.id + ".png";
        picture.system_asset_name = key;
        picture.is_system_asset = system;
        picture.save();
        return picture;
    };
    const auto sun1 = make("sun", true);
    const auto sun2 = make("sun", true);
    const auto moon = make("moon", true);
    const auto unnamed = make(std::nullopt, true);
    // Same asset name as the two suns but not a system asset, so the queries by name must leave it
    // out.
    const auto catalog = make("sun", false);

    const auto named = data::ImageFile::system_assets_named("sun");
    ASSERT_EQ(named.size(), 2u);
    // The ids are random, so the first result is compared with the smaller id and not with the
    // picture created first.
    EXPECT_EQ(named[0].id, std::min(sun1.id, sun2.id));
    EXPECT_TRUE(data::ImageFile::system_assets_named("Sun").empty());

    std::vector<std::string> orphans;
    // The picture without an asset name counts as not named. In SQL a NULL compared with NOT IN is
    // not true, so such rows are easily lost when this query changes.
    for (const auto& r : data::ImageFile::system_assets_not_named({"sun"}))
        orphans.push_back(r.id);
    std::sort(orphans.begin(), orphans.end());
    std::vector<std::string> expected{moon.id, unnamed.id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(orphans, expected);

    EXPECT_TRUE(data::ImageFile::system_asset_name_exists("moon"));
    EXPECT_FALSE(data::ImageFile::system_asset_name_exists("MOON"));
    // Four entries from only two distinct names show that repeats are not merged.
    EXPECT_EQ(data::ImageFile::system_asset_names().size(), 4u);

    // Holds the 32 digits without dashes. Together with the dashed form it names one picture, and
    // the result lists that picture once, in dashed form; the unknown id is left out.
    const auto upper = util::Uuid::parse(catalog.id).hex();
    const auto found = data::ImageFile::ids_among({upper, catalog.id, util::new_uuid_str()});
    EXPECT_EQ(found, std::vector<std::string>{catalog.id});
    EXPECT_EQ(data::ImageFile::find_many({moon.id, moon.id}).size(), 1u);
    // A malformed id is an error, not an empty result, so it cannot be mistaken for a missing row.
    EXPECT_THROW(data::ImageFile::find_many({"not-a-uuid"}), std::invalid_argument);
    EXPECT_THROW(data::ImageFile::find("nope"), std::invalid_argument);
}

} // namespace
} // namespace corvanta::testing
