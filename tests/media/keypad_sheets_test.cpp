/*
 * Checks how a sheet's stored project is cleaned, joined with the sticker library, searched and
 * changed. normalize_project_payload rebuilds whatever it is given into a project with just a
 * stickers list, dropping placements whose sticker is not in the library. resolve_placement_row
 * joins one placement with a lookup from library_sticker_lookup and yields the values to draw, or
 * nothing when the sticker is unknown. The last two tests work on stored sheets, which may hold
 * uncleaned data, to find the ones that use a sticker and to take it out of them.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "media/keypad_sheets.h"
#include "media/sticker_fixture.h"
#include "util/unicode.h"
#include "util/uuid.h"

namespace corvanta::testing {
namespace {

using util::Value;

// New ids are random, so tests can check only their form: "s_" and twelve lowercase hex digits.
// regex_match needs the whole string to fit, so extra characters fail.
bool is_new_placement_id(const Value& id)
{
    static const std::regex form("s_[0-9a-f]{12}");
    return id.is_string() && std::regex_match(id.get<std::string>(), form);
}

TEST(KeypadSheetValues, new_ids_and_sizes)
{
    EXPECT_TRUE(is_new_placement_id(media::new_placement_id()));
    EXPECT_NE(media::new_placement_id(), media::new_placement_id());

    // Changing one result must not show up in the next, so each call has to give a fresh value
    // rather than a shared one.
    auto a = media::default_project_payload();
    a["stickers"].push_back(1);
    EXPECT_EQ(media::default_project_payload(), Value::parse(R"({"stickers": []})"));

    EXPECT_EQ(media::effective_sticker_size(11, 13, false), (std::pair{11.0, 13.0}));
    EXPECT_EQ(media::effective_sticker_size(11, 13, true), (std::pair{13.0, 11.0}));
}

class KeypadSheetTest : public StickerDatabaseTest {
protected:
    // The base set-up comes first, because make_sticker already stores a row.
    void SetUp() override
    {
        StickerDatabaseTest::SetUp();
        m_sticker = make_sticker("Play", 11.0, 13.0).id;
    }
    // Id of the sticker stored anew for each test, used as the one that placements can refer to.
    std::string m_sticker;
};

// A wrong type at the top, under "stickers" or among its entries is not an error; it is treated as
// if nothing were there.
TEST_F(KeypadSheetTest, unusable_payloads_give_the_empty_project)
{
    const std::vector<Value> payloads{
        Value(), Value::array({1}), Value("stickers"), Value(3), Value::object(),
        Value::parse(R"({"stickers": "x"})"), Value::parse(R"({"stickers": {"a": 1}})"),
        Value::parse(R"({"stickers": [1, "a", null, [], true]})"),
    };
    for (const auto& payload : payloads)
        EXPECT_EQ(media::normalize_project_payload(payload), media::default_project_payload()) << payload.dump();
}

// An id that is missing, empty or not a string is replaced by a new one. Other ids stay as they
// are, blanks and duplicates included, but are cut to 40 characters. A placement is dropped when
// its sticker_id is not spelled exactly as stored, so upper case or missing hyphens do not match
// although they name the same UUID.
TEST_F(KeypadSheetTest, placements_are_rebuilt)
{
    const std::string upper = util::to_upper(m_sticker);
    std::string bare = m_sticker;
    std::erase(bare, '-');
    const std::string long_id(50, 'k');

    // (placement, expected id: "" for a new one; none when it is dropped)
    struct Case {
        Value placement;
        std::optional<std::string> id;
    };
    const std::vector<Case> cases{
        {{{"id", "a"}, {"sticker_id", m_sticker}, {"copies", 2}, {"name", "extra"}}, "a"},
        {{{"sticker_id", m_sticker}}, ""},
        {{{"id", ""}, {"sticker_id", m_sticker}}, ""},
        {{{"id", 7}, {"sticker_id", m_sticker}}, ""},
        {{{"id", long_id}, {"sticker_id", m_sticker}}, std::string(40, 'k')},
        {{{"id", " b "}, {"sticker_id", m_sticker}}, " b "},
        {{{"id", "a"}, {"sticker_id", m_sticker}}, "a"}, // ids need not be unique
        {{{"id", "gone"}}, std::nullopt},
        {{{"id", "gone"}, {"sticker_id", ""}}, std::nullopt},
        {{{"id", "gone"}, {"sticker_id", nullptr}}, std::nullopt},
        {{{"id", "gone"}, {"sticker_id", util::new_uuid_str()}}, std::nullopt},
        {{{"id", "gone"}, {"sticker_id", upper}}, std::nullopt},
        {{{"id", "gone"}, {"sticker_id", bare}}, std::nullopt},
    };
    Value payload = {{"stickers", Value::array()}, {"name", "dropped"}};
    for (const auto& c : cases)
        payload["stickers"].push_back(c.placement);

    auto project = media::normalize_project_payload(payload);
    ASSERT_EQ(project.size(), 1u);
    const auto& placements = project["stickers"];
    // Counts the placements kept so far. Dropped cases do not move it, which pairs each remaining
    // case with its result and also proves that order is kept.
    std::size_t at = 0;
    for (const auto& c : cases) {
        if (!c.id)
            continue;
        ASSERT_LT(at, placements.size());
        const auto& got = placements[at++];
        // The keys are compared in order, so this fails both when an extra such as "name" survives
        // and when the rebuild writes the keys in another order.
        std::vector<std::string> keys;
        for (const auto& [key, value] : got.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "sticker_id", "copies"})) << c.placement.dump();
        if (c.id->empty())
            EXPECT_TRUE(is_new_placement_id(got["id"])) << got.dump();
        else
            EXPECT_EQ(got["id"], *c.id);
        EXPECT_EQ(got["sticker_id"], m_sticker);
    }
    // Without this, placements that should have been dropped could trail the list unnoticed.
    EXPECT_EQ(at, placements.size());
    EXPECT_EQ(placements[0]["copies"], 2);
}

// Reals lose their fraction, negatives become 0, unreadable text counts as 1, and a number too
// long for 64 bits stops at the largest value. There is no upper bound at this stage: 1e12 passes
// unchanged.
TEST_F(KeypadSheetTest, copies_are_whole_and_not_below_zero)
{
    const std::vector<std::pair<Value, std::int64_t>> cases{
        {Value(), 1}, {"3", 3}, {2.7, 2}, {-1, 0}, {"x", 1}, {true, 1}, {0, 0}, {10000, 10000},
        {1e12, 1'000'000'000'000}, {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [copies, expected] : cases) {
        Value placement = {{"id", "p"}, {"sticker_id", m_sticker}};
        // A null in the table stands for a placement without the key, which counts as one copy.
        if (!copies.is_null())
            placement["copies"] = copies;
        auto project = media::normalize_project_payload({{"stickers", {placement}}});
        EXPECT_EQ(project["stickers"][0]["copies"], expected) << copies.dump();
        // The row is resolved from the raw placement, not the normalised one, so both paths have
        // to read the count alike.
        auto row = media::resolve_placement_row(placement, media::library_sticker_lookup());
        ASSERT_TRUE(row);
        EXPECT_EQ((*row)["copies"], expected) << copies.dump();
    }
}

TEST_F(KeypadSheetTest, resolved_rows)
{
    auto picture = make_picture("Sun", true);
    auto turned = make_sticker("Turned", 11.0, 13.0, [](data::KeypadSticker& s) { s.rotate_90 = true; });
    // Nearly every value is out of range or badly spelled. Decimal2 holds hundredths, so 6000 is
    // 60.00 mm and is cut to 50, 700 is 7.00 and is cut to 5, and 1250 is 12.50 and is cut to 10.
    auto wild = make_sticker("Wild", 20.0, 10.0, [&](data::KeypadSticker& s) {
        s.bg_color = "#ABC";
        s.corner_radius_mm = data::Decimal2{6000};
        s.cut_border_width_mm = data::Decimal2{700};
        s.icon_inset_mm = data::Decimal2{1250};
        s.icon_offset_x = data::Decimal2{-300};
        s.icon_offset_y = data::Decimal2{12};
        s.icon_fit = "Cover ";
        s.rounded_corners = false;
        s.cut_border = false;
        s.image_id = picture.id;
    });
    // Fetched after the stickers are stored, so that both can be found in it.
    auto library = media::library_sticker_lookup();

    auto row = media::resolve_placement_row({{"id", "t"}, {"sticker_id", turned.id}, {"copies", 3}}, library);
    ASSERT_TRUE(row);
    // Comparing the dumped text also fixes the key order and that sizes stay reals (13.0, not 13).
    // The turn is already applied to width and height, so the row has no rotate_90 key.
    EXPECT_EQ(row->dump(), R"({"id":"t","width_mm":13.0,"height_mm":11.0,"corner_radius_mm":1.0,"image_id":"",)"
                           R"("bg_color":"#ffffff","rounded_corners":true,"cut_border":true,"cut_border_width_mm":0.25,)"
                           R"("icon_inset_mm":0.0,"icon_fit":"contain","icon_offset_x":0.0,"icon_offset_y":0.0,"copies":3})");

    row = media::resolve_placement_row({{"id", "w"}, {"sticker_id", wild.id}}, library);
    ASSERT_TRUE(row);
    // The radius stays at 50 although rounded_corners is false: the row passes on both, and the
    // flag takes effect when the rectangles are made.
    EXPECT_EQ(row->dump(), R"({"id":"w","width_mm":20.0,"height_mm":10.0,"corner_radius_mm":50.0,"image_id":")"
                               + picture.id
                               + R"(","bg_color":"#ffffff","rounded_corners":false,"cut_border":false,)"
                                 R"("cut_border_width_mm":5.0,"icon_inset_mm":10.0,"icon_fit":"cover",)"
                                 R"("icon_offset_x":-1.0,"icon_offset_y":0.12,"copies":1})");

    EXPECT_FALSE(media::resolve_placement_row({{"id", "x"}, {"sticker_id", util::new_uuid_str()}}, library));
    EXPECT_FALSE(media::resolve_placement_row({{"id", "x"}}, library));
}

// A sheet is listed once even if it uses the sticker twice, and a placement with 0 copies still
// counts as a use. Projects of the wrong shape are passed over. "B sheet" comes first although it
// was stored second, so the result does not follow the order of creation.
TEST_F(KeypadSheetTest, sheets_using_a_sticker)
{
    EXPECT_TRUE(media::sheets_using_sticker(m_sticker).empty());
    auto other = make_sticker("Other", 11.0, 13.0).id;
    Value uses_twice = {{"stickers", {{{"id", "a"}, {"sticker_id", m_sticker}}, {{"id", "b"}, {"sticker_id", m_sticker}}}}};
    auto b = make_project("b sheet", uses_twice);
    auto a = make_project("B sheet", {{"stickers", {7, {{"id", "a"}, {"sticker_id", m_sticker}, {"copies", 0}}}}});
    make_project("unrelated", {{"stickers", {{{"id", "a"}, {"sticker_id", other}}}}});
    make_project("not a mapping", Value::array({{{"sticker_id", m_sticker}}}));
    make_project("not a list", {{"stickers", {{"sticker_id", m_sticker}}}});
    make_project("empty", Value());

    EXPECT_EQ(media::sheets_using_sticker(m_sticker),
        (std::vector<media::SheetRef>{{a.id, "B sheet"}, {b.id, "b sheet"}}));
}

TEST_F(KeypadSheetTest, removing_a_sticker_from_all_sheets)
{
    auto other = make_sticker("Other", 11.0, 13.0).id;
    EXPECT_EQ(media::remove_sticker_from_all_sheets(m_sticker), 0);

    // Holds a negative count and a junk entry on purpose: a sheet that does not use the sticker
    // must keep even such data, and its time stamp.
    const Value untouched_json = {{"stickers", {{{"id", "o"}, {"sticker_id", other}, {"copies", -5}}, "junk"}}};
    auto untouched = make_project("untouched", untouched_json);
    auto one = make_project("one", {{"keep", 1},
        {"stickers", {{{"id", "x"}, {"sticker_id", other}, {"copies", 4}}, {{"id", "y"}, {"sticker_id", m_sticker}},
            "junk", {{"sticker_id", other}}, {{"id", "z"}, {"sticker_id", other}, {"copies", -2}}}}});
    auto two = make_project("two", {{"stickers", {{{"id", "y"}, {"sticker_id", m_sticker}}}}});
    const auto stamped = untouched.updated_at;
    // The clock is moved by hand; otherwise an update could carry the same time as the creation,
    // and the later comparisons could not tell them apart.
    m_clock.advance(std::chrono::seconds(5));

    // The result counts changed sheets.
    EXPECT_EQ(media::remove_sticker_from_all_sheets(m_sticker), 2);

    auto reread = data::KeypadStickerProject::find(untouched.id);
    EXPECT_EQ(reread->project_json, untouched_json);
    EXPECT_EQ(reread->updated_at, stamped);

    reread = data::KeypadStickerProject::find(one.id);
    // A reference into reread, so it may be used only until reread is assigned again below.
    const auto& kept = reread->project_json["stickers"];
    // Five entries went in: the removed sticker and the junk are gone. A changed sheet is
    // normalised as a whole, so the entry without an id gets a new one, -2 copies become 0 and
    // "keep" is lost.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], Value({{"id", "x"}, {"sticker_id", other}, {"copies", 4}}));
    EXPECT_TRUE(is_new_placement_id(kept[1]["id"]));
    EXPECT_EQ(kept[2], Value({{"id", "z"}, {"sticker_id", other}, {"copies", 0}}));
    EXPECT_FALSE(reread->project_json.contains("keep"));
    EXPECT_GT(*reread->updated_at, *stamped);

    reread = data::KeypadStickerProject::find(two.id);
    // A sheet that loses its last placement stays stored, with the empty project.
    EXPECT_EQ(reread->project_json, media::default_project_payload());
    EXPECT_GT(*reread->updated_at, *stamped);

    EXPECT_TRUE(media::sheets_using_sticker(m_sticker).empty());
}

} // namespace
} // namespace corvanta::testing
