/*
 * Builds the ordered list of routes and the answer for those that have no view yet. Three small
 * helpers fill a RouteEntry for each way of checking methods; url_patterns lists the entries, then
 * sets body uses by name and two views by position, and appends the media route last. The order
 * counts, because Router::resolve takes the first route that matches.
 */
#include "web/route_table.h"

#include <string>

#include "web/api_response.h"
#include "web/error_pages.h"
#include "web/file_serving.h"

namespace corvanta::web {

namespace {

// The method list stays empty: Route::accepts returns true for ANY before it looks at the list. A
// view that treats GET and POST differently has to tell them apart itself.
RouteEntry any(std::string pattern, std::string name)
{
    return RouteEntry{std::move(pattern), std::move(name), MethodCheck::ANY, {}, false, {}};
}

// The view answers other methods with its 405 JSON.
RouteEntry view_checked(std::string pattern, std::string name, std::vector<std::string> methods)
{
    // The methods are recorded here, but the refusal is left to the view; for a route without one,
    // stub_view compares them through Route::accepts.
    return RouteEntry{std::move(pattern), std::move(name), MethodCheck::VIEW, std::move(methods), false, {}};
}

// A phone route: the method is checked before the view; its POST routes are
// exempt from the forgery check (the phone proves itself with its token).
RouteEntry phone(std::string pattern, std::string name, std::string method)
{
    // Worked out before the next line moves `method` away; afterwards the comparison would read a
    // moved-from string.
    const bool exempt = method == "POST";
    return RouteEntry{std::move(pattern), std::move(name), MethodCheck::FRAMEWORK, {std::move(method)}, exempt, {}};
}

} // namespace

std::vector<RouteEntry> url_patterns(const ProjectSettings& settings)
{
    // Joined as it stands, with no slash added: "/static/" gives "/static/favicon.ico", while
    // "/static" would give "/staticfavicon.ico".
    const std::string favicon = settings.static_url + "favicon.ico";
    // A copy, as the media view captures it and may run long after `settings` is gone.
    const auto media_root = settings.media_root;

    // Patterns carry no leading slash, because Router::resolve strips one from the path before
    // matching. A trailing slash counts: "rooms" does not match "/rooms/". The numbers at the
    // right start at 1, whereas the indexes used below start at 0, so entry 6 is routes[5] and
    // entry 57 is routes[56]. Inserting or removing an entry means adjusting those two indexes,
    // and APP_ROUTE_COUNT in the header with them.
    std::vector<RouteEntry> routes{
        any("dashboard", "dashboard"),                                                     // 1
        any("settings_overview", "settings_overview"),                                     // 2 saves on POST
        any("settings_saved", "settings_saved"),                                           // 3
        any("about", "about"),                                                             // 4
        any("privacy_and_data", "privacy_and_data"),                                       // 5
        any("favicon.ico", ""),                                                            // 6
        any("api/resource_usage/<str:resource_type>/<uuid:pk>/", "resource_usage"),        // 7
        any("api/search_for_hue_ip", "search_for_hue_ip"),                                 // 8
        view_checked("api/search_for_hue_api_key", "search_for_hue_api_key", {"POST"}),    // 9
        any("rules", "rule_list"),                                                         // 10
        any("rules/create", "create_rule"),                                                // 11
        any("rules/<uuid:rule_id>/edit", "edit_rule"),                                     // 12
        view_checked("rules/<uuid:rule_id>/delete", "delete_rule", {"POST"}),              // 13
        view_checked("rules/<uuid:rule_id>/copy", "copy_rule", {"POST"}),                  // 14
        view_checked("rules/<uuid:rule_id>/toggle", "toggle_rule", {"POST"}),              // 15
        any("rules/export_pack", "export_rules_pack"),                                     // 16
        view_checked("rules/import_pack", "import_rules_pack", {"POST"}),                  // 17
        any("rooms", "rooms_settings"),                                                    // 18
        any("virtual_screens", "virtual_screens"),                                         // 19
        any("mobile_devices", "mobile_devices"),                                           // 20
        any("virtual_screens/<uuid:screen_id>/view", "virtual_screen_viewer"),             // 21
        phone("lan/api/health", "lan_health", "GET"),                                      // 22
        phone("lan/api/pair/redeem", "lan_pair_redeem", "POST"),                           // 23
        phone("lan/api/me", "lan_me", "GET"),                                              // 24
        phone("lan/api/dashboard", "lan_dashboard", "GET"),                                // 25
        phone("lan/api/virtual_screens", "lan_virtual_screens", "GET"),                    // 26
        phone("lan/api/virtual_screens/<uuid:screen_id>/state", "lan_virtual_screen_state", "GET"),    // 27
        phone("lan/api/virtual_screens/<uuid:screen_id>/power", "lan_virtual_screen_power", "POST"),   // 28
        phone("lan/api/virtual_screens/<uuid:screen_id>/heartbeat", "lan_mobile_heartbeat", "POST"),   // 29
        phone("lan/api/dashboard/<str:action>", "lan_dashboard_action", "POST"),           // 30
        phone("lan/api/toggle_item", "lan_toggle_item", "POST"),                           // 31
        phone("lan/api/set_light_color", "lan_set_light_color", "POST"),                   // 32
        phone("lan/api/set_light_color_temperature", "lan_set_light_color_temperature", "POST"), // 33
        phone("lan/api/set_item_brightness", "lan_set_item_brightness", "POST"),           // 34
        phone("lan/api/set_awair_display_mode", "lan_set_awair_display_mode", "POST"),     // 35
        phone("lan/api/colors", "lan_colors", "GET"),                                      // 36
        phone("lan/mobile/dashboard", "lan_mobile_dashboard", "GET"),                      // 37
        any("audio_files", "audio_file_list"),                                             // 38 uploads on POST
        any("audio_files/json", "audio_file_json"),                                        // 39
        view_checked("audio_files/metadata", "audio_file_metadata", {"POST"}),             // 40
        any("audio_files/<uuid:pk>/delete", "delete_audio_file"),                          // 41 deletes on POST
        any("image_files", "image_file_list"),                                             // 42 uploads on POST
        any("image_files/json", "image_file_json"),                                        // 43
        view_checked("image_files/metadata", "image_file_metadata", {"POST"}),             // 44
        any("image_files/<uuid:pk>/delete", "delete_image_file"),                          // 45 deletes on POST
        any("keypad_stickers", "keypad_sticker_list"),                                     // 46
        view_checked("keypad_stickers/stickers", "keypad_library_stickers_json", {"GET", "POST"}),               // 47
        view_checked("keypad_stickers/stickers/<uuid:pk>", "keypad_library_sticker_json", {"GET", "POST", "DELETE"}), // 48
        view_checked("keypad_stickers/projects", "keypad_sticker_projects_json", {"GET", "POST"}),               // 49
        view_checked("keypad_stickers/projects/<uuid:pk>", "keypad_sticker_project_json", {"POST", "DELETE"}),   // 50
        view_checked("keypad_stickers/export_png", "keypad_sticker_export_png", {"POST"}), // 51
        any("api/asset_catalog/preview", "asset_catalog_preview"),                         // 52
        view_checked("api/asset_catalog/audio/import", "asset_catalog_audio_import", {"POST"}),   // 53
        view_checked("api/asset_catalog/images/import", "asset_catalog_images_import", {"POST"}), // 54
        any("api/asset_catalog/audio", "asset_catalog_audio"),                             // 55
        any("api/asset_catalog/images", "asset_catalog_images"),                           // 56
        any(".well-known/appspecific/com.chrome.devtools.json", "block_devtools_workspace"), // 57
    };

    // Found by name, so this survives a reordering of the table, but a renamed route would
    // silently lose its body use. Routes not named here keep what the helpers gave them.
    for (auto& route : routes) {
        if (route.name == "settings_overview")
            route.body_use = BodyUse::FORM;
        else if (route.name == "audio_file_list" || route.name == "image_file_list" || route.name == "import_rules_pack")
            route.body_use = BodyUse::UPLOAD;
    }
    // Entry 6, "favicon.ico". It is set by index because it has no name, and Router::find does not
    // look up empty names. The target is captured by value since the local string ends with this
    // function.
    routes[5].view = [favicon](Request&) { return Response::redirect(favicon, 302); };
    // Entry 57, the last of the application's own table.
    routes[56].view = [](Request&) { return json_response(util::Value::object()); };

    // The media route: the rest of the path names a file below the media
    // folder. Its prefix is the media URL without its slashes; none when that is empty.
    std::string prefix = settings.media_url;
    // Leading slashes must go because the router matches paths without theirs. Trailing ones go
    // because the pattern below adds its own: "/media/" becomes "media", then "media/<rest:path>".
    while (!prefix.empty() && prefix.front() == '/')
        prefix.erase(prefix.begin());
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    // A media URL of "/" is trimmed to nothing too, and so gets no route.
    if (!prefix.empty()) {
        auto media = any(prefix + "/<rest:path>", "");
        // "path" is the text the <rest:path> parameter matched. It may be empty and may contain
        // slashes; the router only refuses a newline in it, so what it means as a file name is up
        // to serve_file.
        media.view = [media_root](Request& request) {
            return serve_file(media_root, request.param_text("path"), request);
        };
        // Appended after the indexed assignments above and behind the whole table, so an
        // application route that fits the same path wins.
        routes.push_back(std::move(media));
    }
    return routes;
}

// Only view-checked routes are tested for their method. GET on "rules/import_pack", which lists
// POST alone, gets the 405 JSON; POST on it gets 501. A phone route gets 501 here whatever the
// method, as its check belongs before the view.
Response stub_view(const Route& route, const Request& request)
{
    if (route.entry().method_check == MethodCheck::VIEW && !route.accepts(request.method))
        return method_not_allowed_json();
    return error_page(501);
}

} // namespace corvanta::web
