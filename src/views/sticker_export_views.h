#pragma once
// The sticker sheet export route of the web interface:
//   "keypad_stickers/export_png" (keypad_sticker_export_png): POST only; a JSON
//       body {"project_json", "format", "all", "name", "page"} (anything but an
//       object counts as {}); answers the laid-out sheet as one PNG page, a ZIP
//       of PNG pages or a PDF, as an attachment; 400 in the envelope for
//       "Invalid JSON body", "Invalid format" and "Invalid page".
// Pages are drawn and encoded one at a time. The view keeps no state.
#include "web/application.h"
#include "web/http.h"

namespace corvanta::views {

web::Response keypad_sticker_export_png(web::Request& request);

// The view under its route name, for the application's view map.
web::ViewMap sticker_export_views();

} // namespace corvanta::views
