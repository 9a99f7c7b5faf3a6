#pragma once
// The application's URL table: every path the web interface, the desktop
// window and the phone app use, with its route name, its methods, its
// forgery-check exemption and what its view reads of a body (the settings
// form; the uploads of sounds, pictures and rules packs). Views that are not built yet answer from a stub;
// the application binds the real ones by route name.
#include <cstddef>
#include <vector>

#include "web/http.h"
#include "web/project_settings.h"
#include "web/router.h"

namespace corvanta::web {

// Routes of the application's own table (the media route comes after them).
inline constexpr std::size_t APP_ROUTE_COUNT = 57;

// The whole table in order: the 57 application routes, then the media route
// "media/<rest:path>" serving `settings.media_root`. Built-in answers: the
// unnamed "favicon.ico" (302 to the static favicon), the media route and
// "block_devtools_workspace" (an empty JSON object). Every other route has no
// view yet.
std::vector<RouteEntry> url_patterns(const ProjectSettings& settings);

// What a route without a view answers: a method outside a view-checked set
// gets that view's 405 JSON, anything else 501 "Not Implemented".
Response stub_view(const Route& route, const Request& request);

} // namespace corvanta::web
