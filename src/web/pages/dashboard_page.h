#pragma once
// The dashboard page ("dashboard.html"). Its context:
//   "integrations"  {"hue", "divoom", "awair"}: the stored settings' switches
//   "app_update"    the release check made for this request
// The cards, switches and readings are filled in by the page's script through
// the page API; the server renders only the frame.
#include <functional>
#include <memory>
#include <string>

#include "web/http.h"
#include "web/pages/page_renderer.h"

namespace corvanta::web {

// What the release check found (empty texts and both flags false when the
// feed could not be read).
struct AppUpdateInfo {
    std::string latest_version;
    std::string installer_url;
    std::string installer_filename;
    bool update_available = false;
    bool check_ok = false;

    bool operator==(const AppUpdateInfo&) const = default;
};

// Runs the release check; called on every rendering of the page.
using UpdateCheck = std::function<AppUpdateInfo()>;

// The check's result as the pages' "app_update": "latest_version",
// "installer_url", "installer_filename", "update_available", "check_ok".
TemplateValue app_update_context(const AppUpdateInfo& update);

// The view of the route "dashboard". An empty `update_check` reports no check.
View dashboard_view(std::shared_ptr<const PageRenderer> renderer, UpdateCheck update_check);

} // namespace corvanta::web
