/*
 * Checks how a project of sticker placements turns into positioned rectangles on export pages, and
 * how icon positions and export file names are worked out. The value tests need no stored rows;
 * the fixture tests first store stickers and then refer to them by id from placements.
 * expand_copies is checked for the content and number of rectangles before they have a position,
 * and build_export_pages for the positions, filled row by row and page by page. Expected positions
 * follow from a start at 8 mm, a gap of 2 mm, and limits of 202 mm to the right and 289 mm down.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "media/keypad_layout.h"
#include "media/keypad_sheets.h"
#include "util/uuid.h"
#include "media/sticker_fixture.h"
#include "support/log_capture.h"

namespace corvanta::testing {
namespace {

using util::Value;
using Pos = std::pair<double, double>;

// An offset runs from -1 (flush at the start) through 0 (centred) to 1 (flush at the end) and
// shares out the free space on its axis. Across, 100 - 20 leaves 80, so 0.5 gives 10 + 80 * 0.75 =
// 70; down, 50 - 10 leaves 40, so -0.5 gives 20 + 40 * 0.25 = 30. Offsets beyond the ends are
// clamped, and NaN counts as 0.
TEST(KeypadLayoutValues, icon_paste_origin)
{
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double offset_x, offset_y;
        Pos expected;
    };
    // A 20 x 10 picture in a 100 x 50 box at (10, 20).
    const std::vector<Case> cases{
        {0, 0, {50, 40}},
        {-1, -1, {10, 20}},
        {1, 1, {90, 60}},
        {5, -5, {90, 20}},
        {NaN, NaN, {50, 40}},
        {0.5, -0.5, {70, 30}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::icon_paste_origin(10, 20, 100, 50, 20, 10, c.offset_x, c.offset_y), c.expected)
            << c.offset_x << ", " << c.offset_y;
    // A picture larger than its box starts before the box unless flush at the start.
    EXPECT_EQ(media::icon_paste_origin(0, 0, 10, 10, 30, 20, 0, 0), (Pos{-10, -5}));
    // Free space is negative here (10 - 30 = -20 across), so centring moves the picture back by
    // half of it, while -1 takes none of it and stays at 0.
    EXPECT_EQ(media::icon_paste_origin(0, 0, 10, 10, 30, 20, -1, -1), (Pos{0, 0}));
}

// A character that may not stay becomes one underscore, and runs are not merged: space, slash,
// space gives three. Outer blanks and trailing underscores are removed, and a name with nothing
// left falls back to "stickers".
TEST(KeypadLayoutValues, export_basename)
{
    // The order of steps shows in the long names: 79 letters plus "._b" are first cut to 80
    // characters, which leaves one trailing underscore, and that is then stripped. In the last
    // case each of the 90 stray bytes turns into an underscore, so stripping leaves nothing.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {std::nullopt, "stickers"},
        {"", "stickers"},
        {"   ", "stickers"},
        {"Living room / Keys 2.1", "Living_room___Keys_2_1"},
        {"Keys.", "Keys"},
        {"K\xC3\xBC" "che", "K\xC3\xBC" "che"},
        {"...", "stickers"},
        {"  a-b_c  ", "a-b_c"},
        {"\xC2\xBD cup", "\xC2\xBD_cup"},                      // numeric characters stay
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"}, // letters of any script
        {"a\xFF" "b", "a_b"},                                  // a stray byte is one character
        {"x__", "x"},
        {std::string(100, 'a'), std::string(80, 'a')},
        {std::string(79, 'a') + "._b", std::string(79, 'a')},
        {std::string(90, '\xC3') , "stickers"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(media::export_basename(name), expected) << name.value_or("(none)");
    // Counted in characters, not bytes.
    std::string umlauts;
    for (int i = 0; i < 100; ++i)
        umlauts += "\xC3\xA4";
    // Each umlaut takes two bytes, so 80 characters are 160 bytes.
    EXPECT_EQ(media::export_basename(umlauts), umlauts.substr(0, 160));
}

class KeypadLayoutTest : public StickerDatabaseTest {
protected:
    // Stores a sticker and hands back its id, which is what a placement refers to; edit can change
    // further columns.
    std::string sticker(double w, double h, const Edit& edit = {}) { return make_sticker("s", w, h, edit).id; }

    // copies is a Value rather than an int so that tests can also pass text, reals and negative
    // numbers.
    static Value placement(const std::string& id, const std::string& sticker_id, Value copies = 1)
    {
        return {{"id", id}, {"sticker_id", sticker_id}, {"copies", std::move(copies)}};
    }

    // Reduces pages to their coordinates but keeps the page grouping, so a wrong page break fails
    // the comparison as well as a wrong position.
    static std::vector<std::vector<Pos>> positions(const std::vector<media::StickerPage>& pages)
    {
        std::vector<std::vector<Pos>> out;
        for (const auto& page : pages) {
            out.emplace_back();
            for (const auto& rect : page)
                out.back().emplace_back(rect.x_mm, rect.y_mm);
        }
        return out;
    }
};

// The pitch is the sticker plus the gap, 13 mm across and 15 mm down. The 15th column ends at 190
// + 11 = 201 and a 16th would end at 214, past 202; the 18th row ends at 263 + 13 = 276 and a 19th
// would end at 291, past 289. That makes 270 a page, so copy 271 opens the second.
TEST_F(KeypadLayoutTest, default_faces_fill_fifteen_by_eighteen)
{
    auto face = sticker(11, 13);
    auto pages = media::build_export_pages({{"stickers", {placement("p", face, 271)}}});
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].size(), 270u);
    for (std::size_t i = 0; i < 270; ++i) {
        EXPECT_EQ(pages[0][i].x_mm, 8.0 + 13.0 * static_cast<double>(i % 15)) << i;
        EXPECT_EQ(pages[0][i].y_mm, 8.0 + 15.0 * static_cast<double>(i / 15)) << i;
    }
    EXPECT_EQ(pages[0][14].x_mm, 190.0);
    EXPECT_EQ(pages[0][15].y_mm, 23.0);
    EXPECT_EQ(pages[0][269].y_mm, 263.0);
    ASSERT_EQ(pages[1].size(), 1u);
    EXPECT_EQ(pages[1][0].x_mm, 8.0);
    EXPECT_EQ(pages[1][0].y_mm, 8.0);
}

// Callers can count on at least one page, even for a null project, an unknown sticker, counts of
// zero or below, or entries that are not objects.
TEST_F(KeypadLayoutTest, empty_layouts_give_one_empty_page)
{
    auto face = sticker(11, 13);
    const std::vector<Value> projects{
        media::default_project_payload(),
        Value(),
        Value::object(),
        {{"stickers", {placement("gone", util::new_uuid_str(), 3)}}},
        {{"stickers", {placement("a", face, 0), placement("b", face, -2), 5, "x"}}},
    };
    for (const auto& project : projects) {
        auto pages = media::build_export_pages(project);
        ASSERT_EQ(pages.size(), 1u) << project.dump();
        EXPECT_TRUE(pages[0].empty()) << project.dump();
    }
}

// Positions of mixed sizes, one row per case: (width, height, copies) in order.
TEST_F(KeypadLayoutTest, row_and_page_breaks)
{
    struct Item {
        double w, h;
        int copies;
    };
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::vector<std::vector<Pos>> expected;
    };
    std::vector<Pos> ten_wide;
    for (int i = 0; i < 8; ++i)
        ten_wide.emplace_back(8.0 + 22.0 * i, 8.0);
    ten_wide.insert(ten_wide.end(), {{8, 20}, {30, 20}});
    // A sticker that would pass 202 starts a new row below the tallest one of the current row, and
    // one that would pass 289 starts a new page. In the first case the cursor stands at 8 + 192 +
    // 2 = 202, so 11 mm more does not fit and the next row begins at 8 + 13 + 2 = 23. In the
    // fourth, 149.5 + 139.5 is exactly 289 and fits, while 139.6 does not. The first sticker of a
    // page is placed whatever its size, since no other page would hold it better.
    const std::vector<Case> cases{
        {"wide first, narrow to the next row", {{192, 13, 1}, {11, 13, 1}}, {{{8, 8}, {8, 23}}}},
        {"tall sticker opens a page, later ones join its row", {{20, 10, 10}, {20, 300, 1}, {20, 10, 1}},
            {ten_wide, {{8, 8}, {30, 8}}}},
        {"right edge exactly on the limit fits", {{96, 13, 2}, {1, 1, 1}}, {{{8, 8}, {106, 8}, {8, 23}}}},
        {"bottom edge exactly on the limit fits", {{139.5, 139.5, 2}, {1, 139.5, 1}, {1, 139.6, 1}},
            {{{8, 8}, {8, 149.5}, {149.5, 149.5}}, {{8, 8}}}},
        {"taller sticker mid-row breaks the page", {{50, 100, 5}, {50, 190, 1}},
            {{{8, 8}, {60, 8}, {112, 8}, {8, 110}, {60, 110}}, {{8, 8}}}},
        {"oversized first sticker of a page is not tested", {{250, 300, 1}, {11, 13, 1}},
            {{{8, 8}}, {{8, 8}}}},
    };
    for (const auto& c : cases) {
        Value project = {{"stickers", Value::array()}};
        int n = 0;
        for (const auto& item : c.items)
            project["stickers"].push_back(placement("p" + std::to_string(n++), sticker(item.w, item.h), item.copies));
        EXPECT_EQ(positions(media::build_export_pages(project)), c.expected) << c.what;
    }
}

// Cursor sums are formed in double precision: 40 stickers of 2.9 mm would
// end exactly at 202 in decimal arithmetic, but the 40th cursor lands at
// 199.10000000000014, so it starts the next row.
TEST_F(KeypadLayoutTest, fractional_widths_meet_the_limit_as_computed)
{
    auto narrow = sticker(2.9, 13);
    auto pages = media::build_export_pages({{"stickers", {placement("p", narrow, 40)}}});
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].size(), 40u);
    // The 39th sticker still ends before the limit, so the break falls on the last one alone.
    EXPECT_EQ(pages[0][38].y_mm, 8.0);
    EXPECT_EQ(pages[0][39].x_mm, 8.0);
    EXPECT_EQ(pages[0][39].y_mm, 23.0);
}

// Each copy carries the placement's id and the cleaned sticker values, still at position 0, 0.
TEST_F(KeypadLayoutTest, copies_carry_the_resolved_row)
{
    auto picture = make_picture("Sun", true);
    auto square = sticker(11, 13, [&](data::KeypadSticker& s) {
        s.rounded_corners = false;
        s.corner_radius_mm = data::Decimal2{300};
        s.cut_border_width_mm = data::Decimal2{0};
        s.rotate_90 = true;
        s.bg_color = "#12AB34";
        s.image_id = picture.id;
        s.icon_fit = "cover";
        s.icon_inset_mm = data::Decimal2{125};
        s.icon_offset_x = data::Decimal2{-50};
    });
    auto round = sticker(11, 13, [](data::KeypadSticker& s) {
        s.corner_radius_mm = data::Decimal2{0};
        s.cut_border = false;
    });
    auto rects = media::expand_copies({{"stickers", {placement("k", square, 3), placement("r", round, 1)}}});
    ASSERT_EQ(rects.size(), 4u);
    // Turning swaps 11 x 13 to 13 x 11. The stored radius of 3.00 becomes 0 because rounded
    // corners are off, and a border width of 0 is raised to 0.25.
    media::StickerRect expected{"k", 0, 0, 13, 11, "#12ab34", picture.id, 0.0, true, 0.25, 1.25, "cover", -0.5, 0.0};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rects[i], expected) << i;
    EXPECT_EQ(rects[3], (media::StickerRect{"r", 0, 0, 11, 13, "#ffffff", "", 0.0, false, 0.25, 0.0, "contain", 0, 0}));
}

// The bound is shared by the whole layout: the first placement takes 99,999, the second gets the
// one place left of its 1e12, and the third gets none. One warning covers it all.
TEST_F(KeypadLayoutTest, copies_stop_at_the_layout_bound)
{
    auto face = sticker(11, 13);
    auto capture = LogCapture::attach("app");
    auto rects = media::expand_copies(
        {{"stickers", {placement("a", face, 99'999), placement("b", face, 1e12), placement("c", face, 5)}}});
    capture->detach("app");
    ASSERT_EQ(rects.size(), media::MAX_LAYOUT_STICKERS);
    EXPECT_EQ(rects.back().key_id, "b");
    ASSERT_EQ(capture->lines().size(), 1u);
    EXPECT_EQ(capture->lines()[0].level, spdlog::level::warn);

    // Exactly the bound: every copy placed, nothing told.
    capture = LogCapture::attach("app");
    auto pages = media::build_export_pages({{"stickers", {placement("a", face, "100000")}}});
    capture->detach("app");
    // Rounds up: 100,000 / 270 is 370 full pages and 100 stickers on one more.
    EXPECT_EQ(pages.size(), (media::MAX_LAYOUT_STICKERS + 269) / 270);
    EXPECT_TRUE(capture->lines().empty());
}

} // namespace
} // namespace corvanta::testing
