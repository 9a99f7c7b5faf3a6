#pragma once
// Conversions between the colour forms lights speak (hex text, CIE xy, mirek,
// sRGB) and the matching of a light's colour to its named colour. Stateless;
// any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "color/color_types.h"

namespace corvanta::color {

// CIE xy of a hex text in any form normalize_hex accepts; none when invalid.
std::optional<Xy> xy_from_hex(std::string_view color);

// Name of the colour whose hex text is `color` normalised; none when the text
// is invalid or no colour has that hex.
std::optional<std::string> match_color_name_from_hex(std::string_view color);

// One reported xy coordinate as it came: nothing, a number, or a text that
// reads as a decimal number. Converting a text that holds no number (or a
// JSON value that is neither null, a bool, a number nor a text) throws
// std::invalid_argument.
class XyCoordinate {
public:
    XyCoordinate(std::nullopt_t) {}
    XyCoordinate(double value) : m_kind(Kind::Number), m_number(value) {}
    XyCoordinate(int value) : m_kind(Kind::Number), m_number(value) {}
    XyCoordinate(std::optional<double> value);
    XyCoordinate(std::string text) : m_kind(Kind::Text), m_text(std::move(text)) {}
    XyCoordinate(const char* text) : m_kind(Kind::Text), m_text(text) {}
    XyCoordinate(const nlohmann::json& value);
    XyCoordinate(const nlohmann::ordered_json& value);

    bool is_none() const { return m_kind == Kind::None; }
    // The number it holds; throws std::invalid_argument as described above.
    // Must not be called on none.
    double to_double() const;

private:
    template <typename Json>
    void assign_json(const Json& value);

    enum class Kind { None, Number, Text, Invalid };
    Kind m_kind = Kind::None;
    double m_number = 0.0;
    std::string m_text;
};

// False when x or y is none or not finite; otherwise true unless (x, y) lies
// closer than 0.02 to the white point.
bool xy_is_saturated(const XyCoordinate& x, const XyCoordinate& y);

// Name of the named colour nearest to (x, y) within 0.004 and clearly nearer
// than the next one (exact hits always); none otherwise.
std::optional<std::string> match_color_name_from_xy(double x, double y);

// What decides the colour of a light's icon (the light item's fields).
struct LightColorState {
    std::optional<bool> is_on{};
    std::optional<XyMapping> color_xy{};
    std::optional<int> color_temperature{};
    bool color_temperature_valid = false;
    std::optional<std::string> color_name{};
};

// "#rrggbb" to paint a light's icon with, none while the light is off: its
// colour temperature when valid, else its named colour, else its saturated
// xy (the nearest named colour when clearly near), else warm white.
std::optional<std::string> light_icon_hex(const LightColorState& light);

} // namespace corvanta::color
