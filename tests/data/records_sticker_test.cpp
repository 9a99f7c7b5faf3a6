/*
 * Checks stickers and sticker projects against the database, above all their defaults, their
 * two-decimal sizes and how updated_at moves. The helper sticker saves a minimal valid record, and
 * picture writes an image row by hand so that a sticker has a key to point at. m_clock is advanced
 * between saves to tell a renewed timestamp from a kept one. One test also shows the order needed
 * to delete a picture that stickers still use.
 */
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "data/converters.h"
#include "data/data_fixture.h"
#include "data/database.h"
#include "data/keypad_sticker_records.h"
#include "data/schema.h"
#include "support/fake_clock.h"
#include "util/uuid.h"

using namespace corvanta;
using corvanta::testing::FakeClock;
using corvanta::testing::MigratedDatabaseTest;

namespace {

class StickerRecordsTest : public MigratedDatabaseTest {
protected:
    // Width and height have no default and must be set before save; the remaining fields can keep
    // their initial values.
    static data::KeypadSticker sticker(const std::string& name)
    {
        data::KeypadSticker s;
        s.name = name;
        s.width_mm = data::Decimal2::parse("20"); // reads back as 20.00
        // Reads back as 15.50, since values carry two decimals whatever the input had.
        s.height_mm = data::Decimal2::parse("15.5");
        s.save();
        return s;
    }

    // A picture row written directly: the stickers only need its key.
    static std::string picture()
    {
        const auto id = util::Uuid::v4();
        // The schema declares no column defaults, so each NOT NULL column needs a value here. The
        // two system asset columns left out are nullable, and tags must be valid JSON to pass its
        // check.
        SQLite::Statement insert(data::connection(),
            "INSERT INTO baseapp_imagefile (id, name, file, created_at, category, tags, is_system_asset) "
            "VALUES (?, 'p', 'images/p.png', '2026-01-01 00:00:00', '', '[]', 0)");
        insert.bind(1, id.hex());
        insert.exec();
        // The row stores bare hex but callers get the hyphenated form, the one the records hand
        // out.
        return id.str();
    }

};

TEST_F(StickerRecordsTest, new_sticker_has_its_defaults_after_a_round_trip)
{
    auto s = sticker("Play");
    auto loaded = data::KeypadSticker::find(s.id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->group, "");
    EXPECT_FALSE(loaded->image_id);
    // The sizes are reached through an arrow because they are optional and may be unset in a new
    // record; the other measures are plain values with defaults.
    EXPECT_EQ(loaded->width_mm->str(), "20.00");
    EXPECT_EQ(loaded->height_mm->str(), "15.50");
    EXPECT_EQ(loaded->bg_color, "#ffffff");
    EXPECT_TRUE(loaded->rounded_corners);
    EXPECT_EQ(loaded->corner_radius_mm.str(), "1.00");
    EXPECT_TRUE(loaded->cut_border);
    EXPECT_EQ(loaded->cut_border_width_mm.str(), "0.25");
    EXPECT_EQ(loaded->icon_inset_mm.str(), "0.00");
    EXPECT_EQ(loaded->icon_fit, "contain");
    EXPECT_EQ(loaded->icon_offset_x.str(), "0.00");
    EXPECT_EQ(loaded->icon_offset_y.str(), "0.00");
    EXPECT_FALSE(loaded->rotate_90);
    EXPECT_EQ(loaded->created_at, m_clock.utc_now());
    // The first save stamps both times with the same clock reading.
    EXPECT_EQ(loaded->updated_at, m_clock.utc_now());
    EXPECT_EQ(loaded->str(), "Play");
}

TEST_F(StickerRecordsTest, sticker_without_size_is_refused)
{
    data::KeypadSticker s;
    s.name = "no size";
    // Width is set, so the missing height alone must cause the refusal.
    s.width_mm = data::Decimal2::parse("10");
    EXPECT_THROW(s.save(), std::exception);
    EXPECT_TRUE(data::KeypadSticker::all().empty());
}

TEST_F(StickerRecordsTest, updates_renew_updated_at_and_keep_created_at)
{
    auto s = sticker("Stop");
    const auto created = *s.created_at;
    m_clock.advance(std::chrono::minutes(1));
    s.icon_fit = std::string(data::KeypadSticker::IconFit::COVER);
    // Offsets may be negative, and the sign survives the two-decimal form: -1 returns as -1.00.
    s.icon_offset_x = data::Decimal2::parse("-1");
    s.save();
    auto loaded = data::KeypadSticker::find(s.id);
    EXPECT_EQ(loaded->created_at, created);
    // A full save renews updated_at without the caller setting it, while created_at stays a minute
    // behind.
    EXPECT_EQ(loaded->updated_at, m_clock.utc_now());
    EXPECT_EQ(loaded->icon_fit, "cover");
    EXPECT_EQ(loaded->icon_offset_x.str(), "-1.00");
}

TEST_F(StickerRecordsTest, deleting_the_picture_empties_the_stickers_image)
{
    const auto image = picture();
    auto with = sticker("with");
    with.image_id = image;
    with.save();
    // A sticker without a picture, there to show that using_image and clear_image leave it out of
    // their counts.
    sticker("without");
    EXPECT_EQ(data::KeypadSticker::using_image(image).size(), 1u);

    {
        // The references are cleared before the picture is deleted because the image_id link has
        // no delete action: a sticker still naming the picture would make the commit fail. One
        // transaction keeps both changes together, so stickers do not lose their image while the
        // picture stays.
        data::Transaction transaction;
        // Returns the number of stickers changed, here the one that used the picture.
        EXPECT_EQ(data::KeypadSticker::clear_image(image), 1);
        SQLite::Statement remove(data::connection(), "DELETE FROM baseapp_imagefile WHERE id = ?");
        remove.bind(1, util::Uuid::parse(image).hex());
        remove.exec();
        transaction.commit();
    }
    auto loaded = data::KeypadSticker::find(with.id);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->image_id);
    EXPECT_EQ(data::KeypadSticker::all().size(), 2u);
}

TEST_F(StickerRecordsTest, stickers_list_by_name)
{
    for (const auto* name : {"b", "B", "a"})
        sticker(name);
    std::vector<std::string> order;
    for (const auto& s : data::KeypadSticker::all())
        order.push_back(s.name);
    // "B" is 0x42, "a" 0x61 and "b" 0x62, so the capital comes first.
    EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "b"}));
}

TEST_F(StickerRecordsTest, projects_round_trip_and_stamp_updated_at_only_when_named)
{
    data::KeypadStickerProject first;
    first.name = "Sheet 1";
    first.save();
    auto loaded = data::KeypadStickerProject::find(first.id);
    ASSERT_TRUE(loaded);
    // A project saved without content holds an empty object, not null.
    EXPECT_EQ(loaded->project_json, util::Value::object());
    const auto saved_at = *loaded->updated_at;

    m_clock.advance(std::chrono::minutes(1));
    loaded->name = "renamed";
    loaded->save({"name"});
    // A save limited to name leaves updated_at alone even though a minute has passed; unlike a
    // full save, it does not renew the time by itself.
    EXPECT_EQ(data::KeypadStickerProject::find(first.id)->updated_at, saved_at);

    m_clock.advance(std::chrono::minutes(1));
    loaded->project_json = {{"sheets", util::Value::array()}};
    // Naming updated_at stamps the current time, though nothing here assigns a new value to the
    // field.
    loaded->save({"name", "project_json", "updated_at"});
    auto again = data::KeypadStickerProject::find(first.id);
    EXPECT_EQ(again->updated_at, m_clock.utc_now());
    EXPECT_EQ(again->project_json, loaded->project_json);
    EXPECT_EQ(again->created_at, loaded->created_at);

    data::KeypadStickerProject second;
    second.name = "Sheet 2";
    second.save();
    m_clock.advance(std::chrono::minutes(1));
    // second was saved at minute 2 and first again at minute 3. first is the older project yet
    // must lead the list, so the order follows updated_at and not created_at.
    first.save();
    std::vector<std::string> order;
    for (const auto& p : data::KeypadStickerProject::newest_first())
        order.push_back(p.name);
    EXPECT_EQ(order, (std::vector<std::string>{"Sheet 1", "Sheet 2"})); // the whole save wrote the old name back

    first.remove();
    EXPECT_FALSE(data::KeypadStickerProject::find(first.id));
    EXPECT_EQ(data::KeypadStickerProject::all().size(), 1u);
}

} // namespace
