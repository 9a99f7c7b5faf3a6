#pragma once
// The keypad sticker library: the module's constants, the normalisers that turn
// untrusted sticker values into usable ones, the mapping a library sticker is
// sent to the designer in, the group names and the by-id lookup the sheet
// projects and the layout resolve placements against.
//
// Stateless functions on the calling thread's connection; database failures
// reach the caller unchanged. Lengths are millimetres.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/keypad_sticker_records.h"
#include "data/media_records.h"
#include "util/value.h"

namespace corvanta::media {

inline constexpr double A4_WIDTH_MM = 210.0;
inline constexpr double A4_HEIGHT_MM = 297.0;
inline constexpr double DEFAULT_MARGIN_MM = 8.0;
inline constexpr double DEFAULT_GAP_MM = 2.0;
inline constexpr double UNIT_FACE_W_MM = 11.0;
inline constexpr double UNIT_FACE_H_MM = 13.0;
inline constexpr double DEFAULT_CORNER_RADIUS_MM = 1.0;
inline constexpr double DEFAULT_CUT_BORDER_WIDTH_MM = 0.25;

inline constexpr std::string_view DEFAULT_BG_COLOR = "#ffffff";
inline constexpr std::string_view DEFAULT_ICON_FIT = "contain";

// A real from a number, a truth value or a decimal text (white space around it
// ignored, "inf"/"infinity" in any case), bounded to lo..hi. Anything that does
// not convert to a number, NaN included, gives `fallback` unbounded.
double clamp_float(const util::Value& raw, double fallback, double lo, double hi);

// A whole number from a whole number, a real (cut toward zero), a truth value or
// a text of decimal digits with an optional sign, bounded below by lo and, when
// given, above by hi. Values beyond 64 bits saturate. Anything else (a text
// with a decimal point, a non-finite real, null, lists, objects) gives
// `fallback` unbounded.
std::int64_t clamp_int(const util::Value& raw, std::int64_t fallback, std::int64_t lo = 0,
    std::optional<std::int64_t> hi = std::nullopt);

// "#" and six lower-case hex digits from a text of that form (trimmed, any
// case, "#" optional); `fallback` for anything else.
std::string normalize_color(const util::Value& raw, std::string_view fallback = DEFAULT_BG_COLOR);

// "contain" or "cover" (trimmed, any case); `fallback` for anything else.
std::string normalize_icon_fit(const util::Value& raw, std::string_view fallback = DEFAULT_ICON_FIT);

// Two decimal places, ties to even on the exact binary value.
double round_mm(double value);

// A stored decimal length as a real.
inline double decimal_mm(const data::Decimal2& value) { return static_cast<double>(value.hundredths) / 100.0; }

// A library sticker with its picture (none when it has none or the link is dangling).
struct LibrarySticker {
    data::KeypadSticker sticker;
    std::optional<data::ImageFile> image;
};

// Every library sticker by its canonical id text.
using LibraryLookup = std::unordered_map<std::string, LibrarySticker>;

// The mapping the designer receives for one sticker: "id", "name", "group",
// "width_mm", "height_mm", "corner_radius_mm", "image_id", "image_name",
// "image_url", "bg_color", "rounded_corners", "cut_border",
// "cut_border_width_mm", "icon_inset_mm", "icon_fit", "icon_offset_x",
// "icon_offset_y", "rotate_90", "created_at", "updated_at".
util::Value serialize_library_sticker(const LibrarySticker& item);
// The same, reading the sticker's picture.
util::Value serialize_library_sticker(const data::KeypadSticker& sticker);

// The mappings of every library sticker by name (character codes).
std::vector<util::Value> library_sticker_catalog();

// The distinct non-empty groups, ascending by character codes (case counts).
std::vector<std::string> sticker_group_names();

// Every library sticker with its picture; two queries whatever the count.
LibraryLookup library_sticker_lookup();

} // namespace corvanta::media
