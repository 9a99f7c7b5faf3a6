#pragma once
// Building blocks of the colour module, shared by its own files and its tests;
// other modules use the public headers (color_tables.h, color_math.h).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "color/color_tables.h"
#include "color/color_types.h"

namespace corvanta::color::detail {

inline constexpr Xy WHITE_XY{0.3227, 0.329};
inline constexpr double WHITE_XY_THRESHOLD = 0.02;
inline constexpr int DEFAULT_WARM_WHITE_MIREK = 366;
inline constexpr double DEFAULT_MATCH_TOLERANCE = 0.004;

// `s` without the white space (ASCII and Unicode, UTF-8) at both ends.
std::string_view trim_space(std::string_view s);

// Nearest integer (ties to even), then limited to 0..255. NaN gives 0.
int clamp_byte(double value);

// "#rrggbb" in lower case, each channel two digits.
std::string rgb_to_hex(int r, int g, int b);

// The three bytes of a hex text after any number of leading "#"; white when
// the rest is not six hex digits.
Rgb hex_to_rgb(std::string_view hex_color);

// Hex text (leading "#" optional) to CIE xy through the Hue wide-gamut
// matrix, each coordinate rounded to four places; black gives the white point.
// Meant for normalised texts; anything that is not six hex digits after the
// "#" gives the white point.
Xy hex_to_xy(std::string_view hex_color);

// The nine families cut from the enum order at each family's first member.
std::vector<ColorFamily> build_color_families();

// The length of (dx, dy), computed exactly as the reference float maths does
// (an extended-precision sum of squares with one correction step), so that
// threshold decisions agree to the last bit.
double hypot(double dx, double dy);

// Black-body sRGB of a colour temperature, limited to 153..500 mirek.
Rgb mirek_to_rgb(int mirek);

// True when (x, y) lies strictly closer than 0.02 to the white point.
bool xy_is_effectively_white(double x, double y);

// The sRGB colour of (x, y) at full brightness; warm white for y <= 0 and for
// coordinates that give no finite colour.
Rgb xy_to_rgb_full(double x, double y);

// HEX_BY_COLOR text of the colour nearest to (x, y): exact hits (closer than
// 0.000001) always; otherwise only when closer than `tolerance` and at least
// 0.001 nearer than the second-nearest. Ties go to the first in enum order.
std::optional<std::string_view> match_color_hex_from_xy(double x, double y,
                                                        double tolerance = DEFAULT_MATCH_TOLERANCE);

// The icon RGB of a light from its colour state (temperature first, then a
// saturated xy, else warm white).
Rgb pick_light_rgb(const std::optional<XyMapping>& color_xy, std::optional<int> color_temperature,
                   bool color_temperature_valid);

} // namespace corvanta::color::detail
