/*
 * Checks the helpers that turn loose input into usable sticker values, and the mappings built from
 * stored stickers. The value tests feed numbers, text, null and containers to the clamping and
 * normalising functions, which answer with a fallback instead of failing. The library tests store
 * stickers and pictures and compare the mapping of one sticker with the catalog, which lists them
 * by name, and with the lookup by id. A mapping stays close to what is stored, so several values
 * in it are not yet limited as they are for drawing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "media/keypad_stickers.h"
#include "media/media_fixture.h"
#include "media/sticker_fixture.h"
#include "util/unicode.h"

namespace corvanta::testing {
namespace {

using util::Value;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr std::int64_t MAX64 = std::numeric_limits<std::int64_t>::max();

// Text is trimmed and read as a real, with exponents and infinities allowed, and the result is
// then held between lo and hi: "7.5" with a top of 5 gives 5, and "inf" gives the top. A comma,
// null or a container gives the fallback. Booleans count as 1 and 0, so false gives 0 here and not
// the fallback of 9.
TEST(KeypadStickerValues, clamp_float)
{
    struct Case {
        Value raw;
        double fallback, lo, hi, expected;
    };
    const std::vector<Case> cases{
        {"7.5", 0.0, 0.0, 5.0, 5.0},
        {" 2 ", 0.0, 0.0, 5.0, 2.0},
        {-3, 0.0, -1.0, 1.0, -1.0},
        {true, 0.0, 0.0, 10.0, 1.0},
        {false, 9.0, 0.0, 10.0, 0.0},
        {"inf", 0.0, -1.0, 1.0, 1.0},
        {"-Infinity", 0.0, -1.0, 1.0, -1.0},
        {INF, 0.0, 0.0, 5.0, 5.0},
        {"1e1", 0.0, 0.0, 50.0, 10.0},
        {"-.5", 0.0, -1.0, 1.0, -0.5},
        {Value(), 0.0, 0.0, 5.0, 0.0},
        {Value(), 99.0, 0.0, 10.0, 99.0}, // the fallback is not clamped
        {"abc", 3.0, 0.0, 5.0, 3.0},
        {"1,5", 3.0, 0.0, 5.0, 3.0},
        {"", 3.0, 0.0, 5.0, 3.0},
        {Value::array({1}), 3.0, 0.0, 5.0, 3.0},
        {Value::object({{"a", 1}}), 3.0, 0.0, 5.0, 3.0},
        // NaN never passes as a number, as text or as a real.
        {"nan", 3.0, 0.0, 5.0, 3.0},
        {" -NaN ", 3.0, 0.0, 5.0, 3.0},
        {NaN, 3.0, 0.0, 5.0, 3.0},
    };
    for (const auto& c : cases) {
        double got = media::clamp_float(c.raw, c.fallback, c.lo, c.hi);
        EXPECT_EQ(got, c.expected) << c.raw.dump();
        // EXPECT_EQ already fails on NaN, which equals nothing, but this names the cause in the
        // output.
        EXPECT_FALSE(std::isnan(got)) << c.raw.dump();
    }
}

// Text and reals follow different rules. A real loses its fraction, so 2.9 gives 2, while text has
// to be a plain whole number, so "2.0" and "1e12" give the fallback although the real 1e12 is
// accepted. Infinity also gives the fallback, unlike in clamp_float, where it is clamped.
TEST(KeypadStickerValues, clamp_int)
{
    struct Case {
        Value raw;
        std::int64_t fallback, lo;
        // No value means there is no upper limit: 500 stays 500, while with a limit of 10 it
        // becomes 10.
        std::optional<std::int64_t> hi;
        std::int64_t expected;
    };
    // Saturation comes before the limits: the long negative text stops at the lowest 64-bit value
    // and is then raised to lo, which is 0.
    const std::vector<Case> cases{
        {"3", 1, 0, {}, 3},
        {2.9, 1, 0, {}, 2},
        {-0.5, 1, 0, {}, 0},
        {-4, 1, 0, {}, 0},
        {"2.0", 1, 0, {}, 1},
        {Value(), 1, 0, {}, 1},
        {false, 1, 0, {}, 0},
        {true, 1, 0, {}, 1},
        {500, 1, 0, {}, 500},
        {500, 1, 0, 10, 10},
        {" +7 ", 1, 0, {}, 7},
        {"x", 1, 0, {}, 1},
        {"", 1, 0, {}, 1},
        {Value::array(), 1, 0, {}, 1},
        {NaN, 1, 0, {}, 1},
        {INF, 1, 0, {}, 1},
        {"inf", 1, 0, {}, 1},
        // Beyond 64 bits the conversion saturates instead of failing.
        {"123456789012345678901234567890", 1, 0, {}, MAX64},
        {"-123456789012345678901234567890", 1, 0, {}, 0},
        {1e30, 1, 0, {}, MAX64},
        {-1e30, 1, 0, {}, 0},
        {Value(std::numeric_limits<std::uint64_t>::max()), 1, 0, {}, MAX64},
        {"1e12", 1, 0, {}, 1},
        {1e12, 1, 0, {}, 1'000'000'000'000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::clamp_int(c.raw, c.fallback, c.lo, c.hi), c.expected) << c.raw.dump();
}

TEST(KeypadStickerValues, normalize_color_and_icon_fit)
{
    // After trimming, a colour needs exactly six hex digits with at most one "#" before them, and
    // comes out in lower case with the "#". The short form "#abc" is not expanded. In the last
    // case the accented letter takes two bytes, so six bytes follow the "#", and a check of the
    // length alone would let it through.
    const std::vector<std::pair<Value, std::string>> colors{
        {" #AABBCC ", "#aabbcc"},
        {"aabbcc", "#aabbcc"},
        {"#012def", "#012def"},
        {"#abc", "#ffffff"},
        {"red", "#ffffff"},
        {"#gg0000", "#ffffff"},
        {"##abcde", "#ffffff"},
        {"", "#ffffff"},
        {123456, "#ffffff"},
        {Value(), "#ffffff"},
        {"#\xC3\xA9" "bcde", "#ffffff"},
    };
    for (const auto& [raw, expected] : colors)
        EXPECT_EQ(media::normalize_color(raw), expected) << raw.dump();
    // The second argument replaces white as the fallback.
    EXPECT_EQ(media::normalize_color("nope", "#000000"), "#000000");

    // Case and outer blanks do not matter, but a word other than the two known ones gives the
    // fallback, as does a value that is not text, even a list holding a valid word.
    const std::vector<std::pair<Value, std::string>> fits{
        {" Cover ", "cover"},
        {"CONTAIN", "contain"},
        {"fill", "contain"},
        {Value(), "contain"},
        {5, "contain"},
        {false, "contain"},
        {Value::array({"cover"}), "contain"},
    };
    for (const auto& [raw, expected] : fits)
        EXPECT_EQ(media::normalize_icon_fit(raw), expected) << raw.dump();
    EXPECT_EQ(media::normalize_icon_fit("fill", "cover"), "cover");
}

TEST(KeypadStickerValues, round_mm_ties_to_even_on_the_binary_value)
{
    // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit, 0.12
    // and 0.38. 2.675 is stored slightly below its decimal value and goes down to 2.67, while
    // 0.005 is stored slightly above and goes up to 0.01. Scaling by 100 before rounding could
    // turn such near ties into real ones.
    const std::vector<std::pair<double, double>> cases{
        {0.125, 0.12}, {0.375, 0.38}, {2.675, 2.67}, {0.005, 0.01}, {-0.125, -0.12}, {1.0, 1.0}, {12.5, 12.5},
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(media::round_mm(raw), expected) << raw;
}

using KeypadStickerLibraryTest = StickerDatabaseTest;

TEST_F(KeypadStickerLibraryTest, mapping_of_a_sticker)
{
    auto sticker = make_sticker("Play", 11.0, 13.0, [](data::KeypadSticker& s) {
        s.group = "Media";
        s.bg_color = "#ABC";
        s.corner_radius_mm = data::Decimal2{6000};
        s.icon_offset_x = data::Decimal2{-250};
        s.icon_offset_y = data::Decimal2{300};
        s.icon_fit = " Cover";
        s.rotate_90 = true;
    });
    auto row = media::serialize_library_sticker(sticker);
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.items())
        keys.push_back(key);
    // The order of the keys is part of the check, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "group", "width_mm", "height_mm", "corner_radius_mm",
                        "image_id", "image_name", "image_url", "bg_color", "rounded_corners", "cut_border",
                        "cut_border_width_mm", "icon_inset_mm", "icon_fit", "icon_offset_x", "icon_offset_y",
                        "rotate_90", "created_at", "updated_at"}));
    EXPECT_EQ(row["id"], sticker.id);
    EXPECT_EQ(row["width_mm"], 11.0);
    EXPECT_EQ(row["height_mm"], 13.0); // as stored, not turned
    // Passed on as stored, 6000 hundredths; the limit of 50 is applied only when a placement is
    // resolved.
    EXPECT_EQ(row["corner_radius_mm"], 60.0);
    EXPECT_EQ(row["bg_color"], "#ABC"); // the mapping does not normalise the colour
    EXPECT_EQ(row["icon_fit"], "cover");
    // Unlike the radius, the offsets are limited here already: -2.50 becomes -1 and 3.00 becomes
    // 1.
    EXPECT_EQ(row["icon_offset_x"], -1.0);
    EXPECT_EQ(row["icon_offset_y"], 1.0);
    EXPECT_EQ(row["rotate_90"], true);
    EXPECT_EQ(row["image_id"], "");
    EXPECT_EQ(row["image_name"], "");
    EXPECT_EQ(row["image_url"], "");
    const std::string created = row["created_at"];
    // The time is text with an explicit UTC offset and no blank between date and time.
    EXPECT_TRUE(created.ends_with("+00:00")) << created;
    EXPECT_EQ(created.find(' '), std::string::npos);

    // An empty colour is the exception to passing it on as stored: it becomes white.
    auto blank = make_sticker("Blank", 11.0, 13.0, [](data::KeypadSticker& s) { s.bg_color = ""; });
    EXPECT_EQ(media::serialize_library_sticker(blank)["bg_color"], "#ffffff");
}

// A picture whose file is missing keeps its id and name, but its URL is empty, so a page can still
// name it without linking to nothing.
TEST_F(KeypadStickerLibraryTest, mapping_of_the_picture)
{
    auto with_file = make_picture("Sun", true);
    auto without_file = make_picture("Moon", false);
    auto a = make_sticker("A", 11.0, 13.0, [&](data::KeypadSticker& s) { s.image_id = with_file.id; });
    auto b = make_sticker("B", 11.0, 13.0, [&](data::KeypadSticker& s) { s.image_id = without_file.id; });

    auto row = media::serialize_library_sticker(a);
    EXPECT_EQ(row["image_id"], with_file.id);
    EXPECT_EQ(row["image_name"], "Sun");
    EXPECT_EQ(row["image_url"], "/media/" + with_file.file);

    row = media::serialize_library_sticker(b);
    EXPECT_EQ(row["image_id"], without_file.id);
    EXPECT_EQ(row["image_name"], "Moon");
    EXPECT_EQ(row["image_url"], "");

    // The catalog loads the same pictures in bulk.
    auto catalog = media::library_sticker_catalog();
    ASSERT_EQ(catalog.size(), 2u);
    // Comparing whole rows makes sure that the bulk load and the single load cannot drift apart.
    EXPECT_EQ(catalog[0], media::serialize_library_sticker(a));
    EXPECT_EQ(catalog[1], media::serialize_library_sticker(b));
}

// An empty library gives empty results. After that the names and groups are chosen to show the
// sort order and how duplicates, case and an empty group are handled.
TEST_F(KeypadStickerLibraryTest, catalog_groups_and_lookup)
{
    EXPECT_TRUE(media::library_sticker_catalog().empty());
    EXPECT_TRUE(media::sticker_group_names().empty());
    EXPECT_TRUE(media::library_sticker_lookup().empty());

    const std::vector<std::pair<std::string, std::string>> stickers{
        {"b", "Media"}, {"a", ""}, {"Z", "Lights"}, {"c", "Media"}, {"\xC3\xA4", "lights"}};
    std::vector<std::string> ids;
    for (const auto& [name, group] : stickers)
        ids.push_back(make_sticker(name, 11.0, 13.0, [&](data::KeypadSticker& s) { s.group = group; }).id);

    std::vector<std::string> names;
    for (const auto& row : media::library_sticker_catalog())
        names.push_back(row["name"]);
    // The order is by bytes, not by alphabet: capital "Z" comes before "a", and the umlaut, which
    // starts with byte C3, comes last. The group plays no part in it.
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "a", "b", "c", "\xC3\xA4"}));
    // Media is used twice but listed once, the empty group is left out, and groups that differ
    // only in case stay separate.
    EXPECT_EQ(media::sticker_group_names(), (std::vector<std::string>{"Lights", "Media", "lights"}));

    auto lookup = media::library_sticker_lookup();
    EXPECT_EQ(lookup.size(), ids.size());
    for (const auto& id : ids)
        EXPECT_TRUE(lookup.contains(id)) << id;
    // Keys are compared as plain text, so another spelling of the same UUID is not found; callers
    // have to pass the id as stored.
    std::string upper = util::to_upper(ids[0]);
    std::string bare = ids[0];
    std::erase(bare, '-');
    EXPECT_FALSE(lookup.contains(upper));
    EXPECT_FALSE(lookup.contains(bare));
}

} // namespace
} // namespace corvanta::testing
