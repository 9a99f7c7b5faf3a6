#pragma once
// Layout of keypad sticker sheets on A4 pages: every copy of every placement
// becomes one StickerRect, placed in rows from the top-left margin, a new row
// when the next one would pass the right margin and a new page when it would
// pass the bottom margin. Also where an icon sits in its box and the base name
// of exported files.
//
// Stateless functions; the layout reads the sticker library once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/keypad_stickers.h"
#include "util/value.h"

namespace corvanta::media {

// A layout stops after this many sticker copies (a warning tells so).
inline constexpr std::size_t MAX_LAYOUT_STICKERS = 100'000;

// One placed sticker copy; millimetres from the page's top-left corner.
struct StickerRect {
    std::string key_id; // the placement's id, shared by all its copies
    double x_mm = 0.0;
    double y_mm = 0.0;
    double width_mm = 0.0; // after the 90-degree turn
    double height_mm = 0.0;
    std::string bg_color;
    std::string image_id; // "" when the sticker shows no picture
    double corner_radius_mm = 0.0;
    bool cut_border = true;
    double cut_border_width_mm = DEFAULT_CUT_BORDER_WIDTH_MM;
    double icon_inset_mm = 0.0;
    std::string icon_fit{DEFAULT_ICON_FIT};
    double icon_offset_x = 0.0;
    double icon_offset_y = 0.0;

    friend bool operator==(const StickerRect&, const StickerRect&) = default;
};

using StickerPage = std::vector<StickerRect>;

// Top-left corner at which an image of img_w x img_h goes into the box: the
// offsets (clamped to -1..1, NaN as 0) run from flush at the start through
// centred (0) to flush at the end. Unrounded; any unit.
std::pair<double, double> icon_paste_origin(double box_x, double box_y, double box_w, double box_h, double img_w,
    double img_h, double offset_x, double offset_y);

// Every copy of every usable placement of a normalised project, in order, at (0, 0).
std::vector<StickerRect> expand_copies(const util::Value& project);
std::vector<StickerRect> expand_copies(const util::Value& project, const LibraryLookup& library);

// The pages of a normalised project; always at least one (possibly empty).
std::vector<StickerPage> build_export_pages(const util::Value& project);
std::vector<StickerPage> build_export_pages(const util::Value& project, const LibraryLookup& library);

// A file-name-safe base name: letters, numbers, "-" and "_" kept, anything
// else "_", at most 80 characters, no trailing "." or "_"; "stickers" when
// nothing is left.
std::string export_basename(const std::optional<std::string_view>& name);

} // namespace corvanta::media
