/*
 * Turns a project into positioned sticker pages in two passes. The first resolves each placement
 * against a library lookup and repeats the resulting rectangle once per copy; the second walks
 * that flat list in order with one cursor, filling in positions and cutting it into pages. Rows
 * come from resolve_placement_row, and rect_of depends on the keys written there. Overloads
 * without a lookup fetch one and forward it, so a caller with several projects can share a single
 * library read.
 */
#include "media/keypad_layout.h"

#include <algorithm>
#include <limits>

#include <unicode/uchar.h>

#include "core/logger.h"
#include "media/keypad_sheets.h"
#include "util/unicode.h"

namespace corvanta::media {

namespace {

constexpr std::size_t BASENAME_MAX_LENGTH = 80;
constexpr std::string_view FALLBACK_BASENAME = "stickers";

// The row's real under `key`; `fallback` when it is missing, null or zero.
double real_or(const util::Value& row, const char* key, double fallback)
{
    auto found = row.find(key);
    if (found == row.end() || !util::truthy(*found))
        return fallback;
    // Infinite bounds leave the range open: clamp_float serves here for its conversion with a
    // fallback, since resolve_placement_row has already limited the values.
    return clamp_float(*found, fallback, -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity());
}

bool flag_or(const util::Value& row, const char* key, bool fallback)
{
    // Unlike real_or, a key that is present but null or zero gives false; the fallback covers only
    // a missing key.
    auto found = row.find(key);
    return found == row.end() ? fallback : util::truthy(*found);
}

StickerRect rect_of(const util::Value& row)
{
    StickerRect rect;
    // Keys read with at() must exist in the row; resolve_placement_row writes all of them.
    rect.key_id = util::to_str(row.at("id"));
    rect.width_mm = util::to_float(row.at("width_mm"));
    rect.height_mm = util::to_float(row.at("height_mm"));
    const auto& color = row.at("bg_color");
    rect.bg_color = util::truthy(color) ? util::to_str(color) : std::string(DEFAULT_BG_COLOR);
    rect.image_id = util::to_str(row.at("image_id"));
    // Switching rounded corners off wins over the radius: a row with a radius of 3 and
    // rounded_corners false is laid out with 0.
    rect.corner_radius_mm = flag_or(row, "rounded_corners", true) ? real_or(row, "corner_radius_mm", 0.0) : 0.0;
    rect.cut_border = flag_or(row, "cut_border", true);
    rect.cut_border_width_mm = real_or(row, "cut_border_width_mm", DEFAULT_CUT_BORDER_WIDTH_MM);
    rect.icon_inset_mm = real_or(row, "icon_inset_mm", 0.0);
    auto fit = row.find("icon_fit");
    rect.icon_fit = normalize_icon_fit(fit != row.end() ? *fit : util::Value());
    rect.icon_offset_x = real_or(row, "icon_offset_x", 0.0);
    rect.icon_offset_y = real_or(row, "icon_offset_y", 0.0);
    return rect;
}

bool is_name_character(char32_t c)
{
    if (c == U'-' || c == U'_')
        return true;
    // Combining marks are not in the list, so "e" followed by a separate accent becomes "e_",
    // while the single character "é" is kept.
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

} // namespace

std::pair<double, double> icon_paste_origin(double box_x, double box_y, double box_w, double box_h, double img_w,
    double img_h, double offset_x, double offset_y)
{
    // Maps -1..1 to a share 0..1 of the free space. With box_x 5, box_w 20 and img_w 10, offset 0
    // gives 5 + 10 * 0.5 = 10. An image wider than the box makes the free space negative, so img_w
    // 30 centres at 0, overhanging both sides equally.
    double tx = (clamp_float(offset_x, 0.0, -1.0, 1.0) + 1.0) / 2.0;
    double ty = (clamp_float(offset_y, 0.0, -1.0, 1.0) + 1.0) / 2.0;
    return {box_x + (box_w - img_w) * tx, box_y + (box_h - img_h) * ty};
}

std::vector<StickerRect> expand_copies(const util::Value& project)
{
    return expand_copies(project, library_sticker_lookup());
}

std::vector<StickerRect> expand_copies(const util::Value& project, const LibraryLookup& library)
{
    std::vector<StickerRect> rects;
    auto list = project.is_object() ? project.find("stickers") : project.end();
    if (list == project.end() || !list->is_array())
        return rects;
    for (const auto& placement : *list) {
        if (!placement.is_object())
            continue;
        auto row = resolve_placement_row(placement, library);
        if (!row)
            continue;
        // The floor at 0 has to precede the cast, because a negative count would wrap to a huge
        // std::size_t.
        auto copies = static_cast<std::size_t>(std::max<std::int64_t>(clamp_int((*row)["copies"], 1, 0), 0));
        if (copies == 0)
            continue;
        // Cannot wrap, since no insert goes past the room left. With 99,990 copies placed and 25
        // wanted, room is 10: ten go in, the warning is logged and the loop ends.
        std::size_t room = MAX_LAYOUT_STICKERS - rects.size();
        StickerRect rect = rect_of(*row);
        rects.insert(rects.end(), std::min(copies, room), rect);
        if (copies > room) {
            core::get_logger("app")->warn(
                "keypad_stickers: layout stopped at {} stickers; further copies are left out", MAX_LAYOUT_STICKERS);
            break;
        }
    }
    return rects;
}

std::vector<StickerPage> build_export_pages(const util::Value& project)
{
    return build_export_pages(project, library_sticker_lookup());
}

std::vector<StickerPage> build_export_pages(const util::Value& project, const LibraryLookup& library)
{
    const double margin = DEFAULT_MARGIN_MM;
    const double gap = DEFAULT_GAP_MM;
    const double right_limit = A4_WIDTH_MM - margin;
    const double bottom_limit = A4_HEIGHT_MM - margin;

    std::vector<StickerPage> pages;
    StickerPage page;
    double x = margin;
    double y = margin;
    double row_height = 0.0;
    for (auto& rect : expand_copies(project, library)) {
        // The row check runs before the page check because wrapping moves y. The very first
        // sticker skips it, as wrapping there would only push it down by the gap.
        if (!page.empty() && x + rect.width_mm > right_limit) {
            x = margin;
            y += row_height + gap;
            row_height = 0.0;
        }
        // A taller sticker can overflow in the middle of a row, so x is reset along with y. The
        // emptiness test lets a sticker taller than the page be placed anyway instead of producing
        // a blank page before it.
        if (!page.empty() && y + rect.height_mm > bottom_limit) {
            pages.push_back(std::move(page));
            // A moved-from vector has unspecified contents; clear() makes it surely empty before
            // reuse.
            page.clear();
            x = y = margin;
            row_height = 0.0;
        }
        rect.x_mm = x;
        rect.y_mm = y;
        x += rect.width_mm + gap;
        // The tallest sticker sets the row's height: after heights 10, 18 and 12 the next row
        // starts 18 plus the gap lower.
        row_height = std::max(row_height, rect.height_mm);
        page.push_back(std::move(rect));
    }
    if (!page.empty() || pages.empty())
        pages.push_back(std::move(page));
    return pages;
}

std::string export_basename(const std::optional<std::string_view>& name)
{
    std::string text = util::strip(name.value_or(std::string_view()));
    if (text.empty())
        text = FALLBACK_BASENAME;

    std::string safe;
    std::size_t count = 0;
    // The limit counts code points, not bytes, so a multi-byte character is never cut in half.
    for (std::size_t pos = 0; pos < text.size() && count < BASENAME_MAX_LENGTH; ++count) {
        std::size_t start = pos;
        std::int32_t c = util::next_code_point(text, pos);
        if (c >= 0 && is_name_character(static_cast<char32_t>(c)))
            safe.append(text, start, pos - start);
        else
            safe.push_back('_');
    }
    while (!safe.empty() && (safe.back() == '_' || safe.back() == '.'))
        safe.pop_back();
    return safe.empty() ? std::string(FALLBACK_BASENAME) : safe;
}

} // namespace corvanta::media
