/*
 * Holds the colour keywords and converts between them and ColorName by position. The text array,
 * the enum and ALL_COLORS share one order, so a colour added or moved in one must change in the
 * others.
 */
#include "color/color_name.h"

#include <algorithm>

namespace corvanta::color {

namespace {

// A missing entry would still compile, leaving an empty text at the end and shifting every name
// after the gap.
constexpr std::array<std::string_view, COLOR_COUNT> NAMES = {
    "firebrick", "red", "indianred", "tomato", "salmon", "darksalmon", "lightcoral", "mistyrose",
    "snow", "darkorange", "orangered", "orange", "coral", "lightsalmon", "moccasin", "peachpuff",
    "papayawhip", "seashell", "antiquewhite", "linen", "oldlace", "floralwhite", "yellow", "gold",
    "darkkhaki", "khaki", "palegoldenrod", "lightgoldenrodyellow", "lightyellow", "lemonchiffon",
    "beige", "ivory", "darkolivegreen", "green", "seagreen", "mediumseagreen", "springgreen",
    "mediumspringgreen", "lightgreen", "palegreen", "darkseagreen", "honeydew", "mintcream",
    "darkturquoise", "cyan", "turquoise", "mediumturquoise", "lightseagreen", "aquamarine",
    "mediumaquamarine", "paleturquoise", "lightcyan", "azure", "cadetblue", "blue", "midnightblue",
    "royalblue", "dodgerblue", "cornflowerblue", "steelblue", "deepskyblue", "skyblue",
    "lightskyblue", "lightsteelblue", "lightblue", "powderblue", "indigo", "blueviolet",
    "darkviolet", "purple", "darkorchid", "mediumorchid", "violet", "orchid", "mediumvioletred",
    "mediumpurple", "slateblue", "darkslateblue", "mediumslateblue", "plum", "thistle", "lavender",
    "ghostwhite", "crimson", "deeppink", "hotpink", "palevioletred", "pink", "lightpink",
    "lavenderblush", "white",
};

// Casting indexes works because the enum values run from 0 without gaps.
constexpr std::array<ColorName, COLOR_COUNT> make_all_colors()
{
    std::array<ColorName, COLOR_COUNT> all{};
    for (std::size_t i = 0; i < COLOR_COUNT; ++i)
        all[i] = static_cast<ColorName>(i);
    return all;
}

} // namespace

// The header's extern declaration gives this external linkage; a constexpr variable is otherwise
// local to its source file.
constexpr std::array<ColorName, COLOR_COUNT> ALL_COLORS = make_all_colors();

std::string_view to_string(ColorName color)
{
    // at() throws std::out_of_range for a value cast from outside the enum.
    return NAMES.at(index_of(color));
}

std::optional<ColorName> from_string(std::string_view text)
{
    auto it = std::find(NAMES.begin(), NAMES.end(), text);
    if (it == NAMES.end())
        return std::nullopt;
    // The offset is the enum value: "red" sits at 1 and yields ColorName::red.
    return static_cast<ColorName>(it - NAMES.begin());
}

} // namespace corvanta::color
