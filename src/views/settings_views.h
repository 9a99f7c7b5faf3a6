#pragma once
// The settings page and the information pages of the web interface:
//   "settings_overview" (settings_overview): any method shows the settings
//       form on the stored record; POST saves it: a valid form is stored with
//       the first-run setup marked complete, the console line
//       "[settings] saving lan_enabled=True|False" is written before the store
//       and the settings-changed event (full restart) announced after it, then
//       a redirect (302) to "settings_saved"; an invalid one shows the page
//       again with the posted values and the errors, storing nothing.
//   "settings_saved", "privacy_and_data": their pages, no context.
//   "about": its page with the release check made for the request.
// Page context of "settings_overview.html": "form" (the form's fieldsets, see
// AppSettingsForm::fieldsets_context), "website_url", "incomplete_initial_settings".
// The record is read afresh on every request; the views keep no copy of it and
// run on the serving thread of the listener.
#include <functional>
#include <string_view>

#include "web/application.h"
#include "web/pages/dashboard_page.h"
#include "web/project_settings.h"

namespace corvanta::views {

struct SettingsViewConfig {
    // The release check of the about page; empty: no check.
    web::UpdateCheck update_check;
    // Where the save's console line goes; empty: the standard output.
    std::function<void(std::string_view)> console;
};

// The four views under their route names, for the application's view map.
// Templates come from beside the program, addresses from the table of `settings`.
web::ViewMap settings_views(const web::ProjectSettings& settings, SettingsViewConfig config = {});

} // namespace corvanta::views
