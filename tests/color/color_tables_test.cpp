/*
 * Checks the constant colour data and the helpers that read it. A name is resolved to an enum
 * member, and members index the hex and xy tables; hex text goes through normalize_hex, which
 * yields one spelling that can be compared with the stored ones. The command options and the
 * colour families must repeat the enum order, and the last tests cover the byte and hex
 * conversions. The expected xy rows are matched to the enum by position, so they have to keep its
 * order.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "color/color_detail.h"
#include "color/color_tables.h"
#include "util/numeric.h"

using namespace corvanta::color;
using corvanta::util::float_repr;

namespace {

// x and y are kept as text and compared with the output of float_repr, so the check is on printed
// digits: 0.485 must not come out as 0.4850.
struct XyRow {
    const char* name;
    const char* x;
    const char* y;
};

// The xy of every colour, as the reference float maths prints it.
const XyRow EXPECTED_XY[] = {
    {"firebrick", "0.6603", "0.3025"},
    {"red", "0.7006", "0.2993"},
    {"indianred", "0.5475", "0.3113"},
    {"tomato", "0.6112", "0.3261"},
    {"salmon", "0.5348", "0.3256"},
    {"darksalmon", "0.485", "0.3476"},
    {"lightcoral", "0.5066", "0.3146"},
    {"mistyrose", "0.3563", "0.3296"},
    {"snow", "0.3281", "0.3286"},
    {"darkorange", "0.5958", "0.3881"},
    {"orangered", "0.6725", "0.3231"},
    {"orange", "0.5622", "0.4166"},
    {"coral", "0.5754", "0.348"},
    {"lightsalmon", "0.5016", "0.3531"},
    {"moccasin", "0.3913", "0.3756"},
    {"peachpuff", "0.3948", "0.3597"},
    {"papayawhip", "0.3598", "0.3547"},
    {"seashell", "0.3386", "0.3353"},
    {"antiquewhite", "0.3547", "0.3488"},
    {"linen", "0.3411", "0.3386"},
    {"oldlace", "0.342", "0.3439"},
    {"floralwhite", "0.3349", "0.3389"},
    {"yellow", "0.4442", "0.5166"},
    {"gold", "0.4942", "0.4741"},
    {"darkkhaki", "0.402", "0.4324"},
    {"khaki", "0.4023", "0.4268"},
    {"palegoldenrod", "0.3763", "0.3979"},
    {"lightgoldenrodyellow", "0.3503", "0.3715"},
    {"lightyellow", "0.3436", "0.3612"},
    {"lemonchiffon", "0.3595", "0.3757"},
    {"beige", "0.3401", "0.3559"},
    {"ivory", "0.3327", "0.3444"},
    {"darkolivegreen", "0.3482", "0.4982"},
    {"green", "0.1724", "0.7468"},
    {"seagreen", "0.198", "0.4984"},
    {"mediumseagreen", "0.1963", "0.5002"},
    {"springgreen", "0.1643", "0.5906"},
    {"mediumspringgreen", "0.1609", "0.5269"},
    {"lightgreen", "0.2659", "0.487"},
    {"palegreen", "0.2658", "0.4874"},
    {"darkseagreen", "0.2932", "0.4111"},
    {"honeydew", "0.3165", "0.3464"},
    {"mintcream", "0.3154", "0.3351"},
    {"darkturquoise", "0.151", "0.3369"},
    {"cyan", "0.1513", "0.3425"},
    {"turquoise", "0.1709", "0.3693"},
    {"mediumturquoise", "0.1767", "0.3496"},
    {"lightseagreen", "0.1606", "0.3594"},
    {"aquamarine", "0.2134", "0.4035"},
    {"mediumaquamarine", "0.2148", "0.4032"},
    {"paleturquoise", "0.2531", "0.3345"},
    {"lightcyan", "0.2901", "0.3316"},
    {"azure", "0.3069", "0.3303"},
    {"cadetblue", "0.2225", "0.3327"},
    {"blue", "0.1355", "0.0399"},
    {"midnightblue", "0.1616", "0.0802"},
    {"royalblue", "0.1661", "0.135"},
    {"dodgerblue", "0.1466", "0.1631"},
    {"cornflowerblue", "0.1913", "0.1978"},
    {"steelblue", "0.1855", "0.2344"},
    {"deepskyblue", "0.1459", "0.2382"},
    {"skyblue", "0.2201", "0.2934"},
    {"lightskyblue", "0.2135", "0.2737"},
    {"lightsteelblue", "0.2765", "0.2962"},
    {"lightblue", "0.2615", "0.3144"},
    {"powderblue", "0.2626", "0.3255"},
    {"indigo", "0.2485", "0.0918"},
    {"blueviolet", "0.2524", "0.1063"},
    {"darkviolet", "0.2853", "0.1086"},
    {"purple", "0.3855", "0.1546"},
    {"darkorchid", "0.2987", "0.1335"},
    {"mediumorchid", "0.3363", "0.1743"},
    {"violet", "0.3645", "0.2128"},
    {"orchid", "0.3716", "0.2103"},
    {"mediumvioletred", "0.5051", "0.2151"},
    {"mediumpurple", "0.263", "0.1773"},
    {"slateblue", "0.2196", "0.1444"},
    {"darkslateblue", "0.2236", "0.1503"},
    {"mediumslateblue", "0.2185", "0.1421"},
    {"plum", "0.3495", "0.2545"},
    {"thistle", "0.3342", "0.2971"},
    {"lavender", "0.3086", "0.3071"},
    {"ghostwhite", "0.318", "0.3218"},
    {"crimson", "0.6548", "0.2841"},
    {"deeppink", "0.5468", "0.232"},
    {"hotpink", "0.4691", "0.2469"},
    {"palevioletred", "0.4658", "0.2773"},
    {"pink", "0.3948", "0.3114"},
    {"lightpink", "0.4106", "0.3102"},
    {"lavenderblush", "0.3358", "0.3226"},
    {"white", "0.3227", "0.329"},
};

} // namespace

TEST(ColorTables, hex_texts_are_css_values_in_lower_case_and_distinct)
{
    EXPECT_EQ(HEX_BY_COLOR[ColorName::firebrick], "#b22222");
    EXPECT_EQ(HEX_BY_COLOR[ColorName::red], "#ff0000");
    // skyblue and lightskyblue differ in the last byte alone, eb against fa, so a swap of the two
    // is easy to miss.
    EXPECT_EQ(HEX_BY_COLOR[ColorName::skyblue], "#87ceeb");
    EXPECT_EQ(HEX_BY_COLOR[ColorName::lightskyblue], "#87cefa");
    EXPECT_EQ(HEX_BY_COLOR[ColorName::cornflowerblue], "#6495ed");
    EXPECT_EQ(HEX_BY_COLOR[ColorName::white], "#ffffff");
    std::set<std::string_view> seen;
    for (std::string_view hex : HEX_BY_COLOR.values()) {
        // A stored text must pass through normalize_hex unchanged; otherwise normalised input
        // could not equal it and a comparison by hex would miss the colour.
        EXPECT_EQ(normalize_hex(hex), std::string(hex));
        seen.insert(hex);
    }
    EXPECT_EQ(seen.size(), 91u);
}

TEST(ColorTables, hue_xy_holds_every_colour_to_the_digit)
{
    // The loop below indexes the rows up to 91, so a shorter table has to stop the test here;
    // ASSERT returns from the test where EXPECT would go on.
    ASSERT_EQ(std::size(EXPECTED_XY), 91u);
    const auto& table = hue_xy_table();
    std::set<std::pair<double, double>> seen;
    for (std::size_t i = 0; i < 91; ++i) {
        ColorName color = ALL_COLORS[i];
        EXPECT_EQ(to_string(color), EXPECTED_XY[i].name);
        EXPECT_EQ(float_repr(table[color].x), EXPECTED_XY[i].x) << EXPECTED_XY[i].name;
        EXPECT_EQ(float_repr(table[color].y), EXPECTED_XY[i].y) << EXPECTED_XY[i].name;
        seen.insert({table[color].x, table[color].y});
    }
    // Two colours with the same xy could not be told apart by an xy lookup, so the pairs must be
    // distinct. One coordinate alone may repeat, as x 0.3948 does for peachpuff and pink.
    EXPECT_EQ(seen.size(), 91u);
    EXPECT_EQ(table[ColorName::white], (Xy{0.3227, 0.329}));
    EXPECT_EQ(table[ColorName::lightgreen], (Xy{0.2659, 0.487}));
    EXPECT_EQ(table[ColorName::palegreen], (Xy{0.2658, 0.4874}));
}

TEST(ColorTables, resolve_color_trims_and_lower_cases_only)
{
    EXPECT_EQ(resolve_color("  RED \t"), ColorName::red);
    EXPECT_EQ(resolve_color("\xc2\xa0Khaki\xe3\x80\x80"), ColorName::khaki); // NBSP, ideographic space
    EXPECT_EQ(resolve_color("\xe2\x84\xaahaki"), ColorName::khaki);          // Kelvin sign lower-cases to k
    // Inner blanks and hyphens stay, so "light sky blue" does not become lightskyblue; grey, black
    // and navy are common colour words but have no member.
    for (const char* name : {"grey", "black", "light sky blue", "light-sky-blue", "", "navy"})
        EXPECT_EQ(resolve_color(name), std::nullopt) << name;
}

TEST(ColorTables, get_hex_by_member_or_name)
{
    EXPECT_EQ(get_hex(ColorName::skyblue), "#87ceeb");
    // A name can be unknown, so this form answers with an optional and leaves it empty when
    // nothing matches.
    EXPECT_EQ(get_hex("LightSkyBlue"), std::optional<std::string_view>("#87cefa"));
    EXPECT_EQ(get_hex(""), std::nullopt);
    EXPECT_EQ(get_hex("navy"), std::nullopt);
}

TEST(ColorTables, get_hue_xy_by_member_or_name)
{
    EXPECT_EQ(get_hue_xy("white"), hue_xy_table()[ColorName::white]);
    EXPECT_EQ(get_hue_xy(ColorName::red), (Xy{0.7006, 0.2993}));
    EXPECT_EQ(get_hue_xy("black"), std::nullopt);
}

TEST(ColorTables, normalize_hex_accepts_six_digits_in_any_case)
{
    // Blanks and line breaks around the text are trimmed, and a missing hash is added.
    EXPECT_EQ(normalize_hex("  FF8C00 \n"), "#ff8c00");
    EXPECT_EQ(normalize_hex("#ff8c00"), "#ff8c00");
    EXPECT_EQ(normalize_hex("#AbCdEf"), "#abcdef");
}

TEST(ColorTables, normalize_hex_refuses_everything_else)
{
    // Several entries have six characters once one leading hash is removed, such as "##ff8c0",
    // "+ff8c0", "# ff8c0" and "ff_c00", so a length check is not enough and the characters
    // themselves must be hex digits. A lenient number parser would take the sign or the blank. The
    // last entry ends in a single character of two bytes, so it has six characters but seven bytes
    // after the hash.
    const std::vector<std::optional<std::string_view>> refused = {
        std::nullopt, "", "   ", "#", "fff", "#fff", "ff8c00ff", "#ff8c00ff", "ff8c00f",
        "ff8g00", "##ff8c0", "+ff8c0", "# ff8c0", "0xff8c00", "ff_c00", "#ff8c0\xc3\xa9",
    };
    // value_or gives the nullopt case something to print on failure.
    for (const auto& text : refused)
        EXPECT_EQ(normalize_hex(text), std::nullopt) << text.value_or("<none>");
}

TEST(ColorTables, all_color_names_sorted_without_duplicates)
{
    auto names = all_color_names();
    ASSERT_EQ(names.size(), 91u);
    EXPECT_EQ(names.front(), "antiquewhite");
    EXPECT_EQ(names.back(), "yellow");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Sorted order alone allows equal neighbours; the size of the set rules them out.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 91u);
}

TEST(ColorTables, command_options_follow_the_enum_order)
{
    auto options = color_command_options();
    ASSERT_EQ(options.size(), 91u);
    EXPECT_EQ(options.front().value, "#b22222");
    EXPECT_EQ(options.front().display_name, "firebrick");
    EXPECT_EQ(options.back().value, "#ffffff");
    EXPECT_EQ(options.back().display_name, "white");
    std::set<std::string> values;
    for (std::size_t i = 0; i < options.size(); ++i) {
        // The options keep the enum order, unlike all_color_names, which sorts by text and so
        // starts with antiquewhite instead of firebrick.
        EXPECT_EQ(options[i].display_name, to_string(ALL_COLORS[i]));
        EXPECT_EQ(options[i].value, HEX_BY_COLOR[ALL_COLORS[i]]);
        values.insert(options[i].value);
    }
    EXPECT_EQ(values.size(), 91u);
}

TEST(ColorTables, families_are_runs_of_the_enum_order)
{
    const auto& families = get_colors_grouped_by_family();
    // The sizes add up to the 91 colours: 9 + 13 + 10 + 11 + 11 + 12 + 17 + 7 + 1. Moving a colour
    // to another family changes two of them.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"Reds", 9},  {"Oranges", 13}, {"Yellows", 10},           {"Greens", 11},           {"Cyans", 11},
        {"Blues", 12}, {"Purples / Magentas", 17}, {"Pinks", 7}, {"Neutrals / Whites", 1},
    };
    ASSERT_EQ(families.size(), expected.size());
    std::vector<ColorName> joined;
    for (std::size_t i = 0; i < families.size(); ++i) {
        EXPECT_EQ(families[i].label, expected[i].first);
        EXPECT_EQ(families[i].colors.size(), expected[i].second) << families[i].label;
        joined.insert(joined.end(), families[i].colors.begin(), families[i].colors.end());
    }
    // Joining the families in order must rebuild ALL_COLORS, which shows at once that no colour is
    // missing, repeated or out of place.
    EXPECT_EQ(joined, std::vector<ColorName>(ALL_COLORS.begin(), ALL_COLORS.end()));
    EXPECT_EQ(families[0].colors.back(), ColorName::snow);
    EXPECT_EQ(families[1].colors.back(), ColorName::floralwhite);
    EXPECT_EQ(families[4].colors.back(), ColorName::cadetblue);
    EXPECT_EQ(families[6].colors.back(), ColorName::ghostwhite);
    EXPECT_EQ(families[8].colors, std::vector<ColorName>{ColorName::white});
    // Both calls return the same object, so the list is not built anew for a later caller.
    EXPECT_EQ(&families, &get_colors_grouped_by_family());
}

TEST(ColorTables, clamp_byte_rounds_half_to_even_then_limits)
{
    // Ties go to the even neighbour: 126.5 becomes 126 and 127.5 becomes 128. 255.5 rounds to 256
    // and is then cut to 255. The limit has to be applied before a conversion to int, since
    // converting 1e300 is undefined behaviour.
    const std::vector<std::pair<double, int>> cases = {
        {-3.2, 0},   {0.5, 0},     {1.5, 2},     {126.5, 126}, {127.5, 128}, {254.5, 254},
        {255.5, 255}, {300.0, 255}, {1e300, 255}, {-1e300, 0},  {127.49, 127}, {0.0, 0},
    };
    for (auto [value, expected] : cases)
        EXPECT_EQ(detail::clamp_byte(value), expected) << value;
}

TEST(ColorTables, rgb_to_hex_keeps_leading_zeros)
{
    // Without padding to two digits, 0, 191, 255 would give #0bfff, which is one digit short.
    EXPECT_EQ(detail::rgb_to_hex(0, 191, 255), "#00bfff");
    EXPECT_EQ(detail::rgb_to_hex(0, 0, 0), "#000000");
    EXPECT_EQ(detail::rgb_to_hex(255, 168, 90), "#ffa85a");
}

TEST(ColorTables, hex_to_rgb_strips_hashes_and_falls_back_to_white)
{
    EXPECT_EQ(detail::hex_to_rgb("#ff8c00"), (Rgb{255, 140, 0}));
    EXPECT_EQ(detail::hex_to_rgb("ff8c00"), (Rgb{255, 140, 0}));
    // Two hashes are accepted here although normalize_hex refuses them, and malformed text gives
    // white instead of nullopt.
    EXPECT_EQ(detail::hex_to_rgb("##ff8c00"), (Rgb{255, 140, 0}));
    EXPECT_EQ(detail::hex_to_rgb("fff"), (Rgb{255, 255, 255}));
    EXPECT_EQ(detail::hex_to_rgb("zzzzzz"), (Rgb{255, 255, 255}));
}
