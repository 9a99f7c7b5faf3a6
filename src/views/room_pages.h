#pragma once
// The room, screen and phone pages of the web interface:
//   "rooms" (rooms_settings): "rooms_settings.html" with "rooms", every stored
//       room by sort order, then name;
//   "virtual_screens" (virtual_screens) and "mobile_devices" (mobile_devices):
//       their pages, whose lists and edits are the page script's (page API);
//   "virtual_screens/<uuid:screen_id>/view" (virtual_screen_viewer): the page
//       a screen's viewer window shows, with "screen" ({"id", "name"}), or the
//       plain 404 page when no stored screen has that id.
// Every view answers any method alike, reads no query and changes nothing.
// The developer-tools workspace probe is answered by the route table itself.
// Views run on the serving thread of the listener and keep no state.
#include <memory>

#include "web/application.h"
#include "web/pages/page_renderer.h"
#include "web/project_settings.h"

namespace corvanta::views {

web::ViewMap room_page_views(std::shared_ptr<const web::PageRenderer> renderer);
// With the shipped templates.
web::ViewMap room_page_views(const web::ProjectSettings& settings);

} // namespace corvanta::views
