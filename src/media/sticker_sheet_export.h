#pragma once
// What a sheet export request asks for: the laid-out pages of the posted
// project, the format, the pages selected and the file names, or the reason it
// is refused. The caller renders the selected pages one at a time
// (sticker_sheet_render.h) and sends the file.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "media/keypad_layout.h"
#include "util/value.h"

namespace corvanta::media {

struct StickerExportPlan {
    std::string format; // "png" or "pdf"
    std::vector<StickerPage> pages;
    std::vector<std::size_t> selected; // page numbers from 1, in export order
    std::string basename;

    // "application/pdf", "image/png" (one PNG page) or "application/zip".
    std::string content_type() const;
    // base.pdf, base_<n>.png or base.zip.
    std::string filename() const;
    // The name of page `number` as a PNG file (also a ZIP member's name).
    std::string png_name(std::size_t number) const;
};

// A refused request: its user text ("Invalid format", "Invalid page").
struct StickerExportRefusal {
    std::string error;
    friend bool operator==(const StickerExportRefusal&, const StickerExportRefusal&) = default;
};

// Reads the request body ({"project_json", "format", "all", "name", "page"};
// a body that is not an object counts as {}), lays out the normalised project
// and selects the pages. More than MAX_EXPORT_PAGES selected pages are refused
// as "Invalid page".
std::variant<StickerExportPlan, StickerExportRefusal> plan_sticker_export(const util::Value& body);

} // namespace corvanta::media
