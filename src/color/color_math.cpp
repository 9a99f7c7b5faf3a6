/*
 * Converts hex texts, xy pairs and mirek values and picks the colour a light's icon is painted
 * with. Hex input to the public functions is normalised first, while the detail functions answer
 * unusable input with white or warm white. An xy pair is first compared with the table of named
 * colours, and its own sRGB value is computed when no entry is clearly near. hex_to_xy also fills
 * that table, so changing its matrix or rounding moves what counts as a match.
 */
#include "color/color_math.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "color/color_detail.h"
#include "color/color_tables.h"
#include "util/numeric.h"
#include "util/value.h"

namespace corvanta::color {

namespace {

// sRGB expansion of a channel in 0..1.
double srgb_expand(double c)
{
    return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
}

// sRGB compression of a linear channel.
double srgb_compress(double c)
{
    // Negative channels, which out-of-gamut xy pairs produce, take the linear branch; pow would
    // turn them into NaN.
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// A double as a pair hi + lo whose sum is exact.
struct DoubleLength {
    double hi;
    double lo;
};

// Veltkamp split into two halves of 26 bits.
DoubleLength dl_split(double x)
{
    double t = x * 134217729.0; // 2**27 + 1
    // Rounds x to its upper bits; the parentheses matter, since algebraically this is just x. The
    // low half may be negative.
    double hi = t - (t - x);
    return {hi, x - hi};
}

// Exact product (Dekker).
DoubleLength dl_mul(double x, double y)
{
    DoubleLength xx = dl_split(x);
    DoubleLength yy = dl_split(y);
    double p = xx.hi * yy.hi;
    double q = xx.hi * yy.lo + xx.lo * yy.hi;
    double z = p + q;
    // Recovers what rounding p + q lost, then adds the low product, so z + zz is the full product.
    // Reordering the terms loses the correction.
    double zz = p - z + q + xx.lo * yy.lo;
    return {z, zz};
}

// Exact sum of a and b where |a| >= |b|.
DoubleLength dl_fast_sum(double a, double b)
{
    double x = a + b;
    return {x, (a - x) + b};
}

double vector_norm2(double a, double b, double max)
{
    // Two zeros would end in 0 / 0 at the correction step and give NaN.
    if (max == 0.0)
        return max;
    int max_e = 0;
    std::frexp(max, &max_e);
    // Below this exponent the scale 2**-max_e would overflow to infinity.
    if (max_e < -1023) {
        // Both subnormal: scale them up to normal numbers first.
        return DBL_MIN * vector_norm2(a / DBL_MIN, b / DBL_MIN, max / DBL_MIN);
    }
    double scale = std::ldexp(1.0, -max_e);
    // Starting at 1 keeps the running sum above each square, as dl_fast_sum requires; the 1 is
    // subtracted again before the root.
    double csum = 1.0;
    double frac1 = 0.0;
    double frac2 = 0.0;
    for (double v : {a, b}) {
        double x = v * scale; // lossless
        DoubleLength pr = dl_mul(x, x);
        DoubleLength sm = dl_fast_sum(csum, pr.hi);
        csum = sm.hi;
        frac1 += pr.lo;
        frac2 += sm.lo;
    }
    double h = std::sqrt(csum - 1.0 + (frac1 + frac2));
    // Subtracts h squared from the sum, leaving the small residue that one Newton step turns into
    // a correction of h.
    DoubleLength pr = dl_mul(-h, h);
    DoubleLength sm = dl_fast_sum(csum, pr.hi);
    csum = sm.hi;
    frac1 += pr.lo;
    frac2 += sm.lo;
    double x = csum - 1.0 + (frac1 + frac2);
    h += x / (2.0 * h); // differential correction
    return h / scale;
}

} // namespace

// ---- XyCoordinate ---------------------------------------------------------------

XyCoordinate::XyCoordinate(std::optional<double> value)
{
    if (value) {
        m_kind = Kind::Number;
        m_number = *value;
    }
}

XyCoordinate::XyCoordinate(const nlohmann::json& value)
{
    assign_json(value);
}

XyCoordinate::XyCoordinate(const nlohmann::ordered_json& value)
{
    assign_json(value);
}

// Null is none, numbers and bools are numbers, texts are read as decimal
// texts; anything else fails when converted.
template <typename Json>
void XyCoordinate::assign_json(const Json& value)
{
    if (value.is_null()) {
        m_kind = Kind::None;
    } else if (value.is_boolean()) {
        m_kind = Kind::Number;
        m_number = value.template get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number()) {
        m_kind = Kind::Number;
        m_number = value.template get<double>();
    } else if (value.is_string()) {
        m_kind = Kind::Text;
        m_text = value.template get<std::string>();
    } else {
        // Construction does not fail; the type name is kept so that to_double can name it in its
        // exception.
        m_kind = Kind::Invalid;
        m_text = value.type_name();
    }
}

double XyCoordinate::to_double() const
{
    switch (m_kind) {
    case Kind::Number:
        return m_number;
    case Kind::Text:
        return util::parse_float(m_text);
    case Kind::Invalid:
        throw std::invalid_argument("a JSON " + m_text + " is not a number");
    case Kind::None:
        break;
    }
    throw std::invalid_argument("no coordinate to read as a number");
}

// ---- public conversions ---------------------------------------------------------

std::optional<Xy> xy_from_hex(std::string_view color)
{
    auto hex = normalize_hex(color);
    if (!hex)
        return std::nullopt;
    // Only black reaches the white fallback of hex_to_xy here, because normalize_hex has already
    // guaranteed six digits.
    return detail::hex_to_xy(*hex);
}

std::optional<std::string> match_color_name_from_hex(std::string_view color)
{
    auto hex = normalize_hex(color);
    if (!hex)
        return std::nullopt;
    for (ColorName c : ALL_COLORS) {
        // Table texts are lower case already.
        if (HEX_BY_COLOR[c] == *hex)
            return std::string(to_string(c));
    }
    return std::nullopt;
}

bool xy_is_saturated(const XyCoordinate& x, const XyCoordinate& y)
{
    // Checked before any conversion, so a none beside an unreadable text gives false, whereas two
    // present coordinates let the exception through.
    if (x.is_none() || y.is_none())
        return false;
    double fx = x.to_double();
    double fy = y.to_double();
    // A coordinate that is no finite number describes no colour at all.
    if (!std::isfinite(fx) || !std::isfinite(fy))
        return false;
    return !detail::xy_is_effectively_white(fx, fy);
}

std::optional<std::string> match_color_name_from_xy(double x, double y)
{
    auto hex = detail::match_color_hex_from_xy(x, y);
    if (!hex)
        return std::nullopt;
    // The matched text comes from this same table and its texts differ, so the walk finds exactly
    // one name.
    for (ColorName c : ALL_COLORS) {
        if (HEX_BY_COLOR[c] == *hex)
            return std::string(to_string(c));
    }
    return std::nullopt;
}

std::optional<std::string> light_icon_hex(const LightColorState& light)
{
    // An unknown on state counts as off.
    if (!light.is_on.value_or(false))
        return std::nullopt;
    Rgb rgb;
    if (light.color_temperature_valid && light.color_temperature) {
        rgb = detail::mirek_to_rgb(*light.color_temperature);
    } else if (light.color_name && !light.color_name->empty()) {
        auto hex = get_hex(std::string_view(*light.color_name));
        // A name that is no known colour falls back to the xy pair. The temperature was already
        // ruled out above, so pick_light_rgb goes on to xy or warm white.
        rgb = hex ? detail::hex_to_rgb(*hex)
                  : detail::pick_light_rgb(light.color_xy, light.color_temperature, light.color_temperature_valid);
    } else {
        rgb = detail::pick_light_rgb(light.color_xy, light.color_temperature, light.color_temperature_valid);
    }
    return detail::rgb_to_hex(rgb.r, rgb.g, rgb.b);
}

// ---- building blocks ------------------------------------------------------------

namespace detail {

Xy hex_to_xy(std::string_view hex_color)
{
    while (!hex_color.empty() && hex_color.front() == '#')
        hex_color.remove_prefix(1);
    if (hex_color.size() != 6 || !std::all_of(hex_color.begin(), hex_color.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return WHITE_XY;
    Rgb bytes = hex_to_rgb(hex_color);
    double r = srgb_expand(bytes.r / 255.0);
    double g = srgb_expand(bytes.g / 255.0);
    double b = srgb_expand(bytes.b / 255.0);
    // For "#ff0000" only the first column counts: the total is 0.94848, giving x = 0.7006 and y =
    // 0.2993.
    double X = 0.664511 * r + 0.154324 * g + 0.162028 * b;
    double Y = 0.283881 * r + 0.668433 * g + 0.047685 * b;
    double Z = 0.000088 * r + 0.07231 * g + 0.986039 * b;
    double tot = X + Y + Z;
    // Black has no chromaticity, and dividing by its zero total would give NaN.
    if (tot <= 0)
        return WHITE_XY;
    return {util::round_half_even(X / tot, 4), util::round_half_even(Y / tot, 4)};
}

double hypot(double dx, double dy)
{
    double a = std::fabs(dx);
    double b = std::fabs(dy);
    // Infinity is tested before NaN, so an infinite side wins even when the other is NaN.
    if (std::isinf(a) || std::isinf(b))
        return HUGE_VAL;
    if (std::isnan(a) || std::isnan(b))
        return std::nan("");
    return vector_norm2(a, b, std::max(a, b));
}

Rgb mirek_to_rgb(int mirek)
{
    // The limits keep t between 20 and about 65.4, so the logarithm of t - 10 stays defined and a
    // zero mirek never divides. At 500, t is 20 and the result is (255, 137, 14).
    int m = std::clamp(mirek, 153, 500);
    double kelvin = 1000000.0 / m;
    double t = kelvin / 100.0;
    double red = 255;
    double green = 99.4708025861 * std::log(t) - 161.1195681661;
    double blue = 138.5177312231 * std::log(t - 10) - 305.0447927307;
    return {clamp_byte(red), clamp_byte(green), clamp_byte(blue)};
}

bool xy_is_effectively_white(double x, double y)
{
    return hypot(x - WHITE_XY.x, y - WHITE_XY.y) < WHITE_XY_THRESHOLD;
}

Rgb xy_to_rgb_full(double x, double y)
{
    // Written as !(y > 0) so that NaN is rejected along with zero and negative divisors.
    if (!(y > 0) || !std::isfinite(x) || !std::isfinite(y))
        return mirek_to_rgb(DEFAULT_WARM_WHITE_MIREK);
    double Y = 1.0;
    double X = (1.0 / y) * x;
    double Z = (1.0 / y) * (1.0 - x - y);
    double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    double b = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
    r = srgb_compress(r);
    g = srgb_compress(g);
    b = srgb_compress(b);
    // Extreme coordinates can overflow to infinities; they name no colour.
    if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b))
        return mirek_to_rgb(DEFAULT_WARM_WHITE_MIREK);
    // Dividing by the largest channel keeps the proportions where plain clamping would shift the
    // hue. For (0.7, 0.3) red compresses to about 2.17 and scales to 1, the negative green and
    // blue clamp to 0, and the result is (255, 0, 0).
    double mx = std::max({r, g, b});
    if (mx > 1) {
        r /= mx;
        g /= mx;
        b /= mx;
    }
    return {clamp_byte(r * 255), clamp_byte(g * 255), clamp_byte(b * 255)};
}

std::optional<std::string_view> match_color_hex_from_xy(double x, double y, double tolerance)
{
    const auto& table = hue_xy_table();
    std::optional<ColorName> best;
    double best_dist = HUGE_VAL;
    double second_dist = HUGE_VAL;
    for (ColorName c : ALL_COLORS) {
        const Xy& p = table[c];
        double d = hypot(x - p.x, y - p.y);
        if (d < best_dist) {
            // The old best becomes the runner-up; the gap between the two decides below whether
            // the match is ambiguous.
            second_dist = best_dist;
            best_dist = d;
            best = c;
        } else if (d < second_dist) {
            second_dist = d;
        }
    }
    // NaN or infinite coordinates never beat the initial distance, so no candidate is set.
    if (!best)
        return std::nullopt;
    // An exact hit skips the tolerance and ambiguity tests, so close neighbours cannot hide it.
    if (best_dist < 0.000001)
        return HEX_BY_COLOR[*best];
    if (best_dist >= tolerance)
        return std::nullopt;
    // Distances of 0.0020 and 0.0028 differ by only 0.0008, too little to prefer one name.
    if (second_dist - best_dist < 0.001)
        return std::nullopt;
    return HEX_BY_COLOR[*best];
}

Rgb pick_light_rgb(const std::optional<XyMapping>& color_xy, std::optional<int> color_temperature,
                   bool color_temperature_valid)
{
    if (color_temperature_valid && color_temperature)
        return mirek_to_rgb(*color_temperature);
    // A pair with just one coordinate passes here but fails the inner test, ending in warm white.
    if (color_xy && (color_xy->x || color_xy->y)) {
        auto x = color_xy->x;
        auto y = color_xy->y;
        // Non-finite coordinates count as a missing colour.
        if (x && y && std::isfinite(*x) && std::isfinite(*y) && !xy_is_effectively_white(*x, *y)) {
            if (auto matched = match_color_hex_from_xy(*x, *y))
                return hex_to_rgb(*matched);
            return xy_to_rgb_full(*x, *y);
        }
    }
    return mirek_to_rgb(DEFAULT_WARM_WHITE_MIREK);
}

} // namespace detail

} // namespace corvanta::color
