#pragma once
// Sheet projects of the keypad sticker designer: the project JSON
// {"stickers": [{"id", "sticker_id", "copies"}, ...]}, its normalisation, the
// resolution of a placement against the sticker library into the row the
// layout works from, and the two operations over all stored projects that a
// library sticker needs (who uses it, removing it).
//
// Stateless functions on the calling thread's connection; unusable values are
// replaced or dropped, never reported. Database failures reach the caller.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/keypad_stickers.h"
#include "util/value.h"

namespace corvanta::media {

// Placement ids longer than this are cut (characters, not bytes).
inline constexpr std::size_t PLACEMENT_ID_MAX_LENGTH = 40;

// A new {"stickers": []}.
util::Value default_project_payload();

// "s_" and 12 lower-case hex digits of a new random UUID.
std::string new_placement_id();

// The project rebuilt from any JSON value: placements that are mappings naming
// a library sticker, in order, each {"id", "sticker_id", "copies"}. Reads the
// library once; the second form uses the caller's lookup.
util::Value normalize_project_payload(const util::Value& payload);
util::Value normalize_project_payload(const util::Value& payload, const LibraryLookup& library);

// The sticker's size on the sheet: (height, width) when turned.
std::pair<double, double> effective_sticker_size(double width_mm, double height_mm, bool rotate_90);

// The text form of `object[key]`: "" when the key is missing or its value is
// false, null, 0, "", [] or {}; else the value's text ("12.5" for 12.5).
std::string loose_text(const util::Value& object, std::string_view key);

// The placement's sticker id as text: its "sticker_id" when truthy, else "".
std::string placement_sticker_id(const util::Value& placement);

// The resolved placement row: "id", "width_mm", "height_mm",
// "corner_radius_mm", "image_id", "bg_color", "rounded_corners", "cut_border",
// "cut_border_width_mm", "icon_inset_mm", "icon_fit", "icon_offset_x",
// "icon_offset_y", "copies"; none when the sticker is not in `library`.
std::optional<util::Value> resolve_placement_row(const util::Value& placement, const LibraryLookup& library);

struct SheetRef {
    std::string id;
    std::string name;
    friend bool operator==(const SheetRef&, const SheetRef&) = default;
};

// The projects holding a placement of `sticker_id`, by name (character codes), each once.
std::vector<SheetRef> sheets_using_sticker(std::string_view sticker_id);

// Takes the placements of `sticker_id` out of every project holding one,
// storing each changed project normalised (project_json and updated_at only,
// one store per project, no transaction around the run). Returns the number of
// projects changed.
int remove_sticker_from_all_sheets(std::string_view sticker_id);

} // namespace corvanta::media
