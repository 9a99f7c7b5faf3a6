#include "color/color_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "color/color_detail.h"
#include "util/hex.h"
#include "util/numeric.h"

namespace corvanta::color {

// CSS Color Module values, in enum order.
constexpr ColorTable<std::string_view> HEX_BY_COLOR{{{
    "#b22222", "#ff0000", "#cd5c5c", "#ff6347", "#fa8072", "#e9967a", "#f08080", "#ffe4e1",
    "#fffafa", "#ff8c00", "#ff4500", "#ffa500", "#ff7f50", "#ffa07a", "#ffe4b5", "#ffdab9",
    "#ffefd5", "#fff5ee", "#faebd7", "#faf0e6", "#fdf5e6", "#fffaf0", "#ffff00", "#ffd700",
    "#bdb76b", "#f0e68c", "#eee8aa", "#fafad2", "#ffffe0", "#fffacd", "#f5f5dc", "#fffff0",
    "#556b2f", "#008000", "#2e8b57", "#3cb371", "#00ff7f", "#00fa9a", "#90ee90", "#98fb98",
    "#8fbc8f", "#f0fff0", "#f5fffa", "#00ced1", "#00ffff", "#40e0d0", "#48d1cc", "#20b2aa",
    "#7fffd4", "#66cdaa", "#afeeee", "#e0ffff", "#f0ffff", "#5f9ea0", "#0000ff", "#191970",
    "#4169e1", "#1e90ff", "#6495ed", "#4682b4", "#00bfff", "#87ceeb", "#87cefa", "#b0c4de",
    "#add8e6", "#b0e0e6", "#4b0082", "#8a2be2", "#9400d3", "#800080", "#9932cc", "#ba55d3",
    "#ee82ee", "#da70d6", "#c71585", "#9370db", "#6a5acd", "#483d8b", "#7b68ee", "#dda0dd",
    "#d8bfd8", "#e6e6fa", "#f8f8ff", "#dc143c", "#ff1493", "#ff69b4", "#db7093", "#ffc0cb",
    "#ffb6c1", "#fff0f5", "#ffffff",
}}};

namespace {

// First member of each family, in enum order.
const std::array<std::pair<std::string_view, ColorName>, 9> FAMILY_STARTS = {{
    {"Reds", ColorName::firebrick},
    {"Oranges", ColorName::darkorange},
    {"Yellows", ColorName::yellow},
    {"Greens", ColorName::darkolivegreen},
    {"Cyans", ColorName::darkturquoise},
    {"Blues", ColorName::blue},
    {"Purples / Magentas", ColorName::indigo},
    {"Pinks", ColorName::crimson},
    {"Neutrals / Whites", ColorName::white},
}};

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_ascii_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
}

// Length of the white-space character at the start of `s` (UTF-8), 0 if none.
// The set is that of a Unicode-aware trim: ASCII blanks and separators,
// NEL, NBSP, the Unicode space separators and the line/paragraph separators.
std::size_t leading_space_length(std::string_view s)
{
    if (s.empty())
        return 0;
    auto b0 = static_cast<unsigned char>(s[0]);
    if (is_ascii_space(b0))
        return 1;
    if (s.size() >= 2 && b0 == 0xc2) {
        auto b1 = static_cast<unsigned char>(s[1]);
        return (b1 == 0x85 || b1 == 0xa0) ? 2 : 0;
    }
    if (s.size() >= 3) {
        auto b1 = static_cast<unsigned char>(s[1]);
        auto b2 = static_cast<unsigned char>(s[2]);
        if (b0 == 0xe1 && b1 == 0x9a && b2 == 0x80) // U+1680
            return 3;
        if (b0 == 0xe2 && b1 == 0x80 && (b2 <= 0x8a || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf))
            return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
        if (b0 == 0xe2 && b1 == 0x81 && b2 == 0x9f) // U+205F
            return 3;
        if (b0 == 0xe3 && b1 == 0x80 && b2 == 0x80) // U+3000
            return 3;
    }
    return 0;
}

// Length of the white-space character that ends `s`, 0 if none.
std::size_t trailing_space_length(std::string_view s)
{
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view tail = s.substr(s.size() - len);
        // A continuation byte cannot start a character.
        if (len > 1 && (static_cast<unsigned char>(tail[0]) & 0xc0) == 0x80)
            continue;
        if (leading_space_length(tail) == len)
            return len;
    }
    return 0;
}

} // namespace

std::string_view detail::trim_space(std::string_view s)
{
    while (std::size_t n = leading_space_length(s))
        s.remove_prefix(n);
    while (std::size_t n = trailing_space_length(s))
        s.remove_suffix(n);
    return s;
}

namespace {

// Lower-cases the way a Unicode lower() would for the texts that can matter
// here: ASCII letters, and the Kelvin sign, whose lower case is a plain "k".
// Every other non-ASCII character stays as it is and so matches nothing.
std::string lower(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (s.compare(i, 3, "\xe2\x84\xaa") == 0) { // U+212A KELVIN SIGN
            out += 'k';
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The three bytes of six hex digits (either case); none when `s` is not that.
std::optional<Rgb> parse_six_hex(std::string_view s)
{
    if (s.size() != 6)
        return std::nullopt;
    int v[6];
    for (std::size_t i = 0; i < 6; ++i) {
        v[i] = util::hex_digit_value(s[i]);
        if (v[i] < 0)
            return std::nullopt;
    }
    return Rgb{v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
}

std::string_view strip_hashes(std::string_view s)
{
    while (!s.empty() && s.front() == '#')
        s.remove_prefix(1);
    return s;
}

} // namespace

const ColorTable<Xy>& hue_xy_table()
{
    static const ColorTable<Xy> table = [] {
        std::array<Xy, COLOR_COUNT> values{};
        for (std::size_t i = 0; i < COLOR_COUNT; ++i)
            values[i] = detail::hex_to_xy(HEX_BY_COLOR.values()[i]);
        return ColorTable<Xy>(values);
    }();
    return table;
}

const std::vector<ColorFamily>& get_colors_grouped_by_family()
{
    static const std::vector<ColorFamily> families = detail::build_color_families();
    return families;
}

std::optional<ColorName> resolve_color(std::string_view name)
{
    return from_string(lower(detail::trim_space(name)));
}

std::string_view get_hex(ColorName color)
{
    return HEX_BY_COLOR[color];
}

std::optional<std::string_view> get_hex(std::string_view name)
{
    auto color = resolve_color(name);
    if (!color)
        return std::nullopt;
    return HEX_BY_COLOR[*color];
}

Xy get_hue_xy(ColorName color)
{
    return hue_xy_table()[color];
}

std::optional<Xy> get_hue_xy(std::string_view name)
{
    auto color = resolve_color(name);
    if (!color)
        return std::nullopt;
    return hue_xy_table()[*color];
}

std::optional<std::string> normalize_hex(std::optional<std::string_view> color)
{
    std::string s = lower(detail::trim_space(color.value_or(std::string_view{})));
    if (s.empty())
        return std::nullopt;
    if (s.front() != '#')
        s.insert(s.begin(), '#');
    if (s.size() != 7)
        return std::nullopt;
    if (!std::all_of(s.begin() + 1, s.end(), is_hex_digit))
        return std::nullopt;
    return s;
}

std::vector<std::string> all_color_names()
{
    std::vector<std::string> names;
    names.reserve(COLOR_COUNT);
    for (ColorName color : ALL_COLORS)
        names.emplace_back(to_string(color));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<ColorOption> color_command_options()
{
    std::vector<ColorOption> options;
    options.reserve(COLOR_COUNT);
    for (ColorName color : ALL_COLORS)
        options.push_back({std::string(HEX_BY_COLOR[color]), std::string(to_string(color))});
    return options;
}

namespace detail {

std::vector<ColorFamily> build_color_families()
{
    std::vector<ColorFamily> result;
    for (std::size_t i = 0; i < FAMILY_STARTS.size(); ++i) {
        std::size_t start = index_of(FAMILY_STARTS[i].second);
        std::size_t end = i + 1 < FAMILY_STARTS.size() ? index_of(FAMILY_STARTS[i + 1].second) : COLOR_COUNT;
        result.push_back({std::string(FAMILY_STARTS[i].first),
                          std::vector<ColorName>(ALL_COLORS.begin() + static_cast<std::ptrdiff_t>(start),
                                                 ALL_COLORS.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    return result;
}

int clamp_byte(double value)
{
    if (std::isnan(value))
        return 0;
    // Limiting first keeps huge values inside the integer range; it cannot
    // change the outcome, which is limited to 0..255 anyway.
    double limited = std::clamp(value, -1.0, 256.0);
    auto rounded = util::round_half_even_to_int(limited);
    return static_cast<int>(std::clamp<std::int64_t>(rounded, 0, 255));
}

std::string rgb_to_hex(int r, int g, int b)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
    return buf;
}

Rgb hex_to_rgb(std::string_view hex_color)
{
    return parse_six_hex(strip_hashes(hex_color)).value_or(Rgb{255, 255, 255});
}

} // namespace detail

} // namespace corvanta::color
