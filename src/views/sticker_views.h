#pragma once
// The keypad sticker designer's routes of the web interface:
//   "keypad_stickers" (keypad_sticker_list): any method; the designer page,
//       handed the library, the saved sheets, the pictures and the palette;
//   "keypad_stickers/stickers" (keypad_library_stickers_json): GET lists the
//       library {"stickers", "groups"}, POST creates a sticker (201);
//   "keypad_stickers/stickers/<uuid:pk>" (keypad_library_sticker_json): GET
//       reads, POST replaces, DELETE deletes one sticker (taking it off every
//       sheet first);
//   "keypad_stickers/projects" (keypad_sticker_projects_json): GET lists the
//       sheets newest first, POST creates one (201);
//   "keypad_stickers/projects/<uuid:pk>" (keypad_sticker_project_json): POST
//       replaces, DELETE deletes one sheet.
// JSON replies are envelopes; an unknown id gets the plain 404 page whatever
// the method. A POST body must be JSON text; a value that is not an object
// counts as {}. Views run on the serving thread and keep no state.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "data/keypad_sticker_records.h"
#include "data/media_records.h"
#include "util/value.h"
#include "web/application.h"
#include "web/http.h"

namespace corvanta::web {
class PageRenderer;
}

namespace corvanta::views {

// Longest stored sticker name and group, and sheet name (characters).
inline constexpr std::size_t STICKER_NAME_MAX_LENGTH = 100;
inline constexpr std::size_t SHEET_NAME_MAX_LENGTH = 120;

// The sticker's fields as a request body gives them.
struct StickerFields {
    std::string name;
    std::string group;
    data::Decimal2 width_mm;
    data::Decimal2 height_mm;
    std::optional<data::ImageFile> image;
    std::string bg_color;
    bool rounded_corners = true;
    data::Decimal2 corner_radius_mm;
    bool cut_border = true;
    data::Decimal2 cut_border_width_mm;
    data::Decimal2 icon_inset_mm;
    std::string icon_fit;
    data::Decimal2 icon_offset_x;
    data::Decimal2 icon_offset_y;
    bool rotate_90 = false;

    // Writes every field onto `sticker`.
    void assign_to(data::KeypadSticker& sticker) const;
};

// The fields of a sticker body, or the message id of the first error
// ("Name is required", "Image not found"). Reads the picture library.
std::variant<StickerFields, std::string> parse_sticker_body(const util::Value& body);

// A stored sheet as the designer receives it: "id", "name", "project_json",
// "created_at", "updated_at".
util::Value serialize_keypad_project(const data::KeypadStickerProject& project);

// The designer page's data: "projects_json", "default_project_json",
// "image_files_json", "color_groups_json", "stickers_json", "sticker_groups".
util::Value sticker_designer_data();

web::Response keypad_sticker_list(web::Request& request, const web::PageRenderer& renderer);
web::Response keypad_library_stickers_json(web::Request& request);
web::Response keypad_library_sticker_json(web::Request& request);
web::Response keypad_sticker_projects_json(web::Request& request);
web::Response keypad_sticker_project_json(web::Request& request);

// The five views under their route names, for the application's view map;
// without a renderer the page uses the shipped templates.
web::ViewMap sticker_views(std::shared_ptr<const web::PageRenderer> renderer = nullptr);

} // namespace corvanta::views
