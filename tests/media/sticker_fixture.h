/*
 * Adds a controllable clock to the media database and short ways to store the records that sticker
 * tests need. The make functions save before they return, so the id of the returned record can be
 * used at once in rectangles or project data.
 */
#pragma once
// A media database with helpers that store library stickers, pictures and
// sheet projects.
#include <cmath>
#include <functional>
#include <string>

#include "data/keypad_sticker_records.h"
#include "media/media_fixture.h"
#include "support/fake_clock.h"

namespace corvanta::testing {

class StickerDatabaseTest : public MediaDatabaseTest {
protected:
    using Edit = std::function<void(data::KeypadSticker&)>;

    void SetUp() override
    {
        MediaDatabaseTest::SetUp();
        data::set_record_clock(&m_clock);
    }
    void TearDown() override
    {
        // The record code was given a pointer to m_clock, a member of this object, so it is taken
        // back before the fixture goes away.
        data::set_record_clock(nullptr);
        MediaDatabaseTest::TearDown();
    }

    static data::KeypadSticker make_sticker(const std::string& name, double width_mm, double height_mm,
        const Edit& edit = {})
    {
        data::KeypadSticker sticker;
        sticker.name = name;
        // Sizes are held in hundredths of a millimetre. Rounding matters: 0.29 * 100 is slightly
        // below 29 as a double, and a plain cast would give 28.
        sticker.width_mm = data::Decimal2{std::llround(width_mm * 100)};
        sticker.height_mm = data::Decimal2{std::llround(height_mm * 100)};
        // Runs before save(), so the changes reach the database.
        if (edit)
            edit(sticker);
        sticker.save();
        return sticker;
    }

    static data::ImageFile make_picture(const std::string& name, bool with_file)
    {
        data::ImageFile picture;
        picture.name = name;
        // Three bytes of text: a file exists, but it cannot be decoded as a picture.
        if (with_file)
            picture.store_file("png", "icon.png");
        picture.save();
        return picture;
    }

    static data::KeypadStickerProject make_project(const std::string& name, const util::Value& json)
    {
        data::KeypadStickerProject project;
        project.name = name;
        project.project_json = json;
        project.save();
        return project;
    }

    FakeClock m_clock;
};

} // namespace corvanta::testing
