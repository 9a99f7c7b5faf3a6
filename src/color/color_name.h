#pragma once
// The named colour vocabulary: 91 CSS colour keywords. A member's text is its
// lower-case keyword and the member compares equal to that text. The
// declaration order (the "enum order") is significant: families are runs of
// it, the tables follow it and first-match lookups walk it.
// Pure values; any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvanta::color {

enum class ColorName : std::uint8_t {
    // Reds
    firebrick, red, indianred, tomato, salmon, darksalmon, lightcoral, mistyrose, snow,
    // Oranges
    darkorange, orangered, orange, coral, lightsalmon, moccasin, peachpuff, papayawhip, seashell,
    antiquewhite, linen, oldlace, floralwhite,
    // Yellows
    yellow, gold, darkkhaki, khaki, palegoldenrod, lightgoldenrodyellow, lightyellow, lemonchiffon,
    beige, ivory,
    // Greens
    darkolivegreen, green, seagreen, mediumseagreen, springgreen, mediumspringgreen, lightgreen,
    palegreen, darkseagreen, honeydew, mintcream,
    // Cyans
    darkturquoise, cyan, turquoise, mediumturquoise, lightseagreen, aquamarine, mediumaquamarine,
    paleturquoise, lightcyan, azure, cadetblue,
    // Blues
    blue, midnightblue, royalblue, dodgerblue, cornflowerblue, steelblue, deepskyblue, skyblue,
    lightskyblue, lightsteelblue, lightblue, powderblue,
    // Purples / Magentas
    indigo, blueviolet, darkviolet, purple, darkorchid, mediumorchid, violet, orchid,
    mediumvioletred, mediumpurple, slateblue, darkslateblue, mediumslateblue, plum, thistle,
    lavender, ghostwhite,
    // Pinks
    crimson, deeppink, hotpink, palevioletred, pink, lightpink, lavenderblush,
    // Neutrals / Whites
    white,
};

inline constexpr std::size_t COLOR_COUNT = 91;

// Every member in enum order.
extern const std::array<ColorName, COLOR_COUNT> ALL_COLORS;

// Position of a member in the enum order (0 to 90).
constexpr std::size_t index_of(ColorName color) { return static_cast<std::size_t>(color); }

// The member's text: its lower-case keyword ("lightgoldenrodyellow").
std::string_view to_string(ColorName color);

// The member whose text is exactly `text` (no trimming or case folding);
// none for any other text.
std::optional<ColorName> from_string(std::string_view text);

// A member equals its own text and no other.
inline bool operator==(ColorName color, std::string_view text) { return to_string(color) == text; }

} // namespace corvanta::color
