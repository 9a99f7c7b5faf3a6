/*
 * Builds one renderer from the settings and registers the dashboard view with it under the name
 * "dashboard".
 */
#include "web/pages/page_views.h"

#include <utility>

namespace corvanta::web {

ViewMap page_views(const ProjectSettings& settings, UpdateCheck update_check)
{
    const auto renderer = PageRenderer::shipped(settings);
    ViewMap views;
    views["dashboard"] = dashboard_view(renderer, std::move(update_check));
    return views;
}

} // namespace corvanta::web
