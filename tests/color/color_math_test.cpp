/*
 * Checks the path from colour input to displayed RGB: hex to xy, xy to a colour name, mirek or xy
 * to RGB, and the choice between them for a light. The later tests build on the earlier ones,
 * because light_icon_hex is expected to give the same colours as mirek_to_rgb and xy_to_rgb_full
 * for the same input. Unusable colours have two outcomes: lookups answer nullopt, while the RGB
 * functions fall back to one warm white. Text that should hold a number but does not throws
 * instead.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "color/color_detail.h"
#include "color/color_math.h"
#include "util/value.h"
#include "color/color_tables.h"

using namespace corvanta::color;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// The common fallback of the RGB functions. As hex it is ffa85a, since 168 is a8 and 90 is 5a, and
// the icon tests expect it in that form.
const Rgb WARM_WHITE{255, 168, 90};

} // namespace

TEST(ColorMath, xy_from_hex_of_the_primaries_and_greys)
{
    // Greys share white's xy because xy carries no brightness, and black, which has no light to
    // take a ratio from, is given the same point.
    const std::vector<std::pair<const char*, Xy>> cases = {
        {"FF0000", {0.7006, 0.2993}},   {"  #ff0000 ", {0.7006, 0.2993}}, {"#00ff00", {0.1724, 0.7468}},
        {"#0000ff", {0.1355, 0.0399}},  {"#ffffff", {0.3227, 0.329}},     {"#000000", {0.3227, 0.329}},
        {"#808080", {0.3227, 0.329}},
    };
    for (const auto& [hex, xy] : cases)
        EXPECT_EQ(xy_from_hex(hex), xy) << hex;
}

TEST(ColorMath, invalid_hex_gives_no_colour)
{
    for (const char* text : {"", "fff", "#ff00zz", "   "}) {
        EXPECT_EQ(xy_from_hex(text), std::nullopt) << text;
        EXPECT_EQ(match_color_name_from_hex(text), std::nullopt) << text;
    }
}

TEST(ColorMath, match_color_name_from_hex_finds_table_colours_only)
{
    EXPECT_EQ(match_color_name_from_hex("#FF0000"), "red");
    EXPECT_EQ(match_color_name_from_hex("#6495ED"), "cornflowerblue");
    EXPECT_EQ(match_color_name_from_hex("#123456"), std::nullopt);
    for (ColorName color : ALL_COLORS)
        EXPECT_EQ(match_color_name_from_hex(HEX_BY_COLOR[color]), to_string(color));
}

TEST(ColorMath, every_named_colour_matches_itself_by_xy)
{
    // An exact hit has to win even where neighbours crowd: lightgreen and palegreen are about
    // 0.0004 apart, so demanding a wider margin than that would leave both without a name.
    for (ColorName color : ALL_COLORS) {
        Xy xy = hue_xy_table()[color];
        EXPECT_EQ(xy_from_hex(HEX_BY_COLOR[color]), xy) << to_string(color);
        EXPECT_EQ(match_color_name_from_xy(xy.x, xy.y), to_string(color));
    }
}

TEST(ColorMath, mirek_to_rgb_follows_the_black_body_curve)
{
    // A mirek value is a million divided by kelvin, so 250 means 4000 K. Values past the ends keep
    // the end colour: 100 gives the same as 153, and 600 the same as 500.
    const std::vector<std::pair<int, Rgb>> cases = {
        {366, {255, 168, 90}}, {153, {255, 255, 251}}, {250, {255, 206, 166}},
        {500, {255, 137, 14}}, {100, {255, 255, 251}}, {600, {255, 137, 14}},
    };
    for (const auto& [mirek, rgb] : cases)
        EXPECT_EQ(detail::mirek_to_rgb(mirek), rgb) << mirek;
}

TEST(ColorMath, white_test_uses_a_strict_distance_of_0_02)
{
    EXPECT_TRUE(detail::xy_is_effectively_white(0.3227, 0.329));
    EXPECT_TRUE(detail::xy_is_effectively_white(0.3327, 0.329));
    EXPECT_FALSE(detail::xy_is_effectively_white(0.3527, 0.329));
}

TEST(ColorMath, xy_is_saturated_reads_numbers_texts_and_none)
{
    EXPECT_FALSE(xy_is_saturated(std::nullopt, 0.3));
    EXPECT_FALSE(xy_is_saturated(0.7, std::nullopt));
    EXPECT_TRUE(xy_is_saturated("0.7", "0.3"));
    // Blanks around the number, an underscore between digits, a plus sign and a bare leading point
    // are accepted: the pair reads as 70e-2 and 0.3, the same as 0.7 and 0.3.
    EXPECT_TRUE(xy_is_saturated(std::string(" 7_0e-2 "), "+.3"));
    EXPECT_TRUE(xy_is_saturated(0.7, 0.3));
    EXPECT_FALSE(xy_is_saturated(0.3227, 0.329));
    EXPECT_FALSE(xy_is_saturated(std::optional<double>(0.33), std::optional<double>(0.33)));
    EXPECT_THROW(xy_is_saturated("red", "0.3"), corvanta::util::ValueError);
    EXPECT_THROW(xy_is_saturated("1__0", "0.3"), corvanta::util::ValueError);
    // none wins over a text that holds no number
    EXPECT_FALSE(xy_is_saturated(std::nullopt, "red"));
}

TEST(ColorMath, xy_is_saturated_reads_json_values)
{
    using nlohmann::json;
    EXPECT_TRUE(xy_is_saturated(json(0.7), json(0.3)));
    // A y of zero still counts as saturated, because the question is how far the point lies from
    // white, not whether it can be turned into RGB.
    EXPECT_TRUE(xy_is_saturated(json("0.7"), json(0)));
    EXPECT_FALSE(xy_is_saturated(json(nullptr), json(0.3)));
    // The missing key yields a null json through the default of value(), and that reads as none,
    // not as an error.
    EXPECT_FALSE(xy_is_saturated(json::parse(R"({"x":0.33})").value("y", json()), json(0.3)));
    EXPECT_THROW(xy_is_saturated(json::array({1}), json(0.3)), std::invalid_argument);
}

TEST(ColorMath, non_finite_coordinates_are_no_colour)
{
    // Ordered comparisons with NaN are false, so a test for being closer to white than 0.02 would
    // fail and make NaN look saturated unless such values are ruled out first.
    for (double bad : {NaN, INF, -INF}) {
        EXPECT_FALSE(xy_is_saturated(bad, 0.3));
        EXPECT_FALSE(xy_is_saturated(0.3, bad));
        EXPECT_EQ(match_color_name_from_xy(bad, 0.3), std::nullopt);
        EXPECT_EQ(match_color_name_from_xy(0.3, bad), std::nullopt);
        EXPECT_EQ(detail::xy_to_rgb_full(bad, 0.3), WARM_WHITE);
        EXPECT_EQ(detail::xy_to_rgb_full(0.3, bad), WARM_WHITE);
        EXPECT_EQ(detail::pick_light_rgb(XyMapping{bad, 0.3}, std::nullopt, false), WARM_WHITE);
    }
    // These texts do parse as numbers, so the answer is false and not the ValueError that "red"
    // raises.
    EXPECT_FALSE(xy_is_saturated("nan", "0.3"));
    EXPECT_FALSE(xy_is_saturated("-Infinity", "0.3"));
    // Finite but extreme coordinates overflow inside the maths.
    EXPECT_EQ(detail::xy_to_rgb_full(1e308, 1e-300), WARM_WHITE);
}

TEST(ColorMath, xy_to_rgb_full_at_full_brightness)
{
    // Going from xy to XYZ divides by y, so a zero or negative y takes the fallback. White's own
    // xy comes back as 255, 240, 240, so the way from hex to xy and back is not exact.
    const std::vector<std::pair<Xy, Rgb>> cases = {
        {{0.7, 0.3}, {255, 0, 0}},         {{0.15, 0.06}, {0, 0, 255}},      {{0.3, 0.6}, {0, 255, 0}},
        {{0.5, 0.5}, {255, 194, 0}},       {{0.3227, 0.329}, {255, 240, 240}}, {{0.4, 0.0}, WARM_WHITE},
        {{0.4, -0.2}, WARM_WHITE},
    };
    for (const auto& [xy, rgb] : cases)
        EXPECT_EQ(detail::xy_to_rgb_full(xy.x, xy.y), rgb) << xy.x << "," << xy.y;
}

TEST(ColorMath, nearest_name_needs_tolerance_and_a_clear_margin)
{
    EXPECT_EQ(match_color_name_from_xy(0.7006, 0.2993), "red");
    EXPECT_EQ(match_color_name_from_xy(0.7006, 0.2973), "red");
    // Red's y is 0.2993: a point 0.002 off is still red, while this one, 0.0043 off, is out of
    // tolerance.
    EXPECT_EQ(match_color_name_from_xy(0.7006, 0.2950), std::nullopt);
    EXPECT_EQ(match_color_name_from_xy(0.2659, 0.487), "lightgreen");
    EXPECT_EQ(match_color_name_from_xy(0.2658, 0.4874), "palegreen");
    // This point is 0.0010 from lightgreen and about 0.0012 from palegreen: near enough to both,
    // but too close to a tie to name either.
    EXPECT_EQ(match_color_name_from_xy(0.2669, 0.487), std::nullopt);
    EXPECT_EQ(match_color_name_from_xy(0.3227, 0.329), "white");
    EXPECT_EQ(detail::match_color_hex_from_xy(0.7006, 0.2950, 0.01), std::optional<std::string_view>("#ff0000"));
    EXPECT_EQ(detail::match_color_hex_from_xy(0.7006, 0.2973, 0.001), std::nullopt);
}

TEST(ColorMath, hypot_agrees_with_the_reference_to_the_bit)
{
    // Reference results, including points where a plain libm hypot is one ulp off.
    const double cases[][3] = {
        {-0x1.9660e616ef012p-1, 0x1.ea292e85145d4p-2, 0x1.da8f8dd179feep-1},
        {0x1.7c54bb1a806acp-1, -0x1.df64507ef30eap-2, 0x1.c18fd0a26d4c6p-1},
        {-0x1.639336d91e028p-1, 0x1.2d4ba11a30ecap-1, 0x1.d20f888506836p-1},
        {0x1.ad8eb099b4c80p-2, 0x1.8777b39f203f6p-1, 0x1.be84288c8413cp-1},
        {-0x1.95ae79323eafcp-1, 0x1.2d12fbbc49448p-2, 0x1.b0b60c860d725p-1},
        {0x1.6dc5bfc75bd00p-1, 0x1.b5dc56dfdefa8p-2, 0x1.aa494960102f6p-1},
        {0x1.0b120e684b98ep-1, 0x1.6677610dd2b86p-1, 0x1.bf0484664a05dp-1},
        {0x1.194e150b11640p-1, 0x1.1503cdb272996p-1, 0x1.8acdacd25d163p-1},
        {0x0.0000000000001p-1022, 0x0.0000000000001p-1022, 0x0.0000000000001p-1022},
        {0x0.012688b70e62bp-1022, 0x0.03739a252b281p-1022, 0x0.03a365ff2ea11p-1022},
        {0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996, 0x1.0e4d50f99b211p+997},
        {3.0, 4.0, 5.0},
        {0.0, 0.0, 0.0},
        {-0x1.0624dd2f1a9fcp-11, 0.0, 0x1.0624dd2f1a9fcp-11},
    };
    // Both argument orders must give identical results. The rows include sizes where plain
    // squaring fails: the square of 0x1.7e43c8800759cp+996 overflows and that of a subnormal
    // underflows to zero, so such inputs need scaling first.
    for (const auto& c : cases) {
        EXPECT_EQ(detail::hypot(c[0], c[1]), c[2]) << c[0] << "," << c[1];
        EXPECT_EQ(detail::hypot(c[1], c[0]), c[2]) << c[1] << "," << c[0];
    }
    // An infinite side wins over NaN, as with the C library's hypot; with a finite partner NaN
    // stays NaN.
    EXPECT_EQ(detail::hypot(INF, NaN), INF);
    EXPECT_TRUE(std::isnan(detail::hypot(NaN, 1.0)));
}

TEST(ColorMath, pick_light_rgb_prefers_temperature_then_saturated_xy)
{
    EXPECT_EQ(detail::pick_light_rgb(XyMapping{0.7006, 0.2993}, 153, true), (Rgb{255, 255, 251}));
    EXPECT_EQ(detail::pick_light_rgb(XyMapping{0.7006, 0.2993}, 153, false), (Rgb{255, 0, 0}));
    EXPECT_EQ(detail::pick_light_rgb(XyMapping{0.5, 0.5}, std::nullopt, false), (Rgb{255, 194, 0}));
    EXPECT_EQ(detail::pick_light_rgb(XyMapping{0.7006, std::nullopt}, std::nullopt, false), WARM_WHITE);
    EXPECT_EQ(detail::pick_light_rgb(XyMapping{}, std::nullopt, false), WARM_WHITE);
    EXPECT_EQ(detail::pick_light_rgb(std::nullopt, std::nullopt, true), WARM_WHITE);
}

TEST(ColorMath, light_icon_hex_in_order_of_priority)
{
    const XyMapping red_xy{0.7006, 0.2993};
    auto check = [](const char* what, const LightColorState& light, std::optional<std::string> expected) {
        EXPECT_EQ(light_icon_hex(light), expected) << what;
    };
    check("off", {.is_on = false, .color_xy = red_xy, .color_name = "red"}, std::nullopt);
    // An unknown on state is treated like off: no icon colour, even with a valid temperature.
    check("unknown on state", {.is_on = std::nullopt, .color_temperature = 153, .color_temperature_valid = true},
          std::nullopt);
    check("nothing else", {.is_on = true}, "#ffa85a");
    check("temperature 153", {.is_on = true, .color_temperature = 153, .color_temperature_valid = true}, "#fffffb");
    check("temperature before name",
          {.is_on = true, .color_temperature = 250, .color_temperature_valid = true, .color_name = "red"}, "#ffcea6");
    check("valid flag without temperature", {.is_on = true, .color_temperature_valid = true, .color_name = "red"},
          "#ff0000");
    check("name in any case", {.is_on = true, .color_name = " SkyBlue "}, "#87ceeb");
    // A name that resolves to nothing does not end the search; xy is tried next.
    check("unknown name, red xy", {.is_on = true, .color_xy = red_xy, .color_name = "no such"}, "#ff0000");
    check("empty name, red xy", {.is_on = true, .color_xy = red_xy, .color_name = ""}, "#ff0000");
    check("xy 0.5 0.5", {.is_on = true, .color_xy = XyMapping{0.5, 0.5}}, "#ffc200");
    check("white xy", {.is_on = true, .color_xy = XyMapping{0.33, 0.33}}, "#ffa85a");
    check("x missing", {.is_on = true, .color_xy = XyMapping{std::nullopt, 0.3}}, "#ffa85a");
    // The point is far enough from white to be saturated, yet a y of zero cannot be converted, so
    // the fallback applies.
    check("y zero", {.is_on = true, .color_xy = XyMapping{0.6, 0.0}}, "#ffa85a");
    check("temperature not valid", {.is_on = true, .color_temperature = 153}, "#ffa85a");
}
