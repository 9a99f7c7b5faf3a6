#pragma once
// The page views that the web layer answers itself, by route name, ready for
// WebHostConfig::views.
#include "web/application.h"
#include "web/pages/dashboard_page.h"
#include "web/project_settings.h"

namespace corvanta::web {

ViewMap page_views(const ProjectSettings& settings, UpdateCheck update_check = {});

} // namespace corvanta::web
