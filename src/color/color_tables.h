#pragma once
// The tables hung on the colour vocabulary and the lookups by name: hex text
// and CIE xy per colour, the colour families for pickers and the options of a
// light's colour command. Every table is built once on first use and never
// changes afterwards, so any thread may read them without locking.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "color/color_name.h"
#include "color/color_types.h"

namespace corvanta::color {

// A value per colour, indexed by member and ordered by the enum order.
template <typename T>
class ColorTable {
public:
    constexpr explicit ColorTable(const std::array<T, COLOR_COUNT>& values) : m_values(values) {}

    constexpr const T& operator[](ColorName color) const { return m_values.at(index_of(color)); }

    // The values in enum order (pair them with ALL_COLORS to walk entries).
    constexpr const std::array<T, COLOR_COUNT>& values() const { return m_values; }

private:
    std::array<T, COLOR_COUNT> m_values;
};

// The CSS sRGB value of every colour as "#" and six lower-case hex digits.
// All 91 texts differ.
extern const ColorTable<std::string_view> HEX_BY_COLOR;

// The CIE xy of every colour: the hex text through the Hue wide-gamut matrix,
// each coordinate rounded to four places. Built on first use; all 91 differ.
const ColorTable<Xy>& hue_xy_table();

// A family of colours as pickers show it: its label and its members, a run
// of the enum order.
struct ColorFamily {
    std::string label;
    std::vector<ColorName> colors;
};

// The nine families in order, "Reds" to "Neutrals / Whites" (built once;
// callers only read it).
const std::vector<ColorFamily>& get_colors_grouped_by_family();

// One option of a light's colour command: the hex text a rule stores and the
// name an editor shows.
struct ColorOption {
    std::string value;
    std::string display_name;
};

// The member whose text equals `name` trimmed and lower-cased; none otherwise.
std::optional<ColorName> resolve_color(std::string_view name);

// The hex text of a member, or of a name as resolve_color reads it (none for
// a name that is no colour).
std::string_view get_hex(ColorName color);
std::optional<std::string_view> get_hex(std::string_view name);

// The xy pair of a member, or of a name as resolve_color reads it.
Xy get_hue_xy(ColorName color);
std::optional<Xy> get_hue_xy(std::string_view name);

// "#" and six lower-case hex digits from a text with or without "#", in any
// case, blanks around it ignored; none for anything else (short and alpha
// forms included).
std::optional<std::string> normalize_hex(std::optional<std::string_view> color);

// All 91 names sorted alphabetically ("antiquewhite" … "yellow"); a new list.
std::vector<std::string> all_color_names();

// One option per colour in enum order; a new list on every call.
std::vector<ColorOption> color_command_options();

} // namespace corvanta::color
