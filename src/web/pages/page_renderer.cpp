/*
 * Renders page templates to HTML responses through one template engine. render() makes two passes,
 * first the page's own template and then base.html with that result as its content, while
 * render_document() makes a single pass. shipped() prepares the engine's options, including the
 * callback that turns a route name and positional arguments into a URL.
 */
#include "web/pages/page_renderer.h"

#include <string>
#include <utility>

#include "web/i18n/translator.h"
#include "web/route_table.h"
#include "web/router.h"

namespace corvanta::web {

namespace {

std::string language_of(const Request& request)
{
    // The fallback reaches only the templates' "language_code"; the translator is chosen with
    // request.language_code as it stands, even when empty.
    return request.language_code.empty() ? std::string("en") : request.language_code;
}

} // namespace

PageRenderer::PageRenderer(TemplateEngineOptions options)
    : m_engine(std::move(options))
{
}

std::shared_ptr<const PageRenderer> PageRenderer::shipped(const ProjectSettings& settings)
{
    // The callback below holds its own share of this router, so the URL table lives as long as the
    // callback does.
    auto router = std::make_shared<const Router>(url_patterns(settings));
    auto options = TemplateEngine::default_options(
        [router](std::string_view name, const std::vector<std::string>& args) {
            // Route parameters are filled in pattern order.
            const Route* route = router->find(name);
            if (!route)
                throw NoReverseMatch("Reverse for '" + std::string(name) + "' not found");
            std::vector<std::pair<std::string, std::string>> named;
            std::size_t next = 0;
            const std::string& pattern = route->entry().pattern;
            // Each argument takes the name between ':' and '>' of the next placeholder:
            // "item/<int:id>/<str:part>" with "7" and "x" gives id=7 and part=x. With too few
            // arguments the loop stops early and reverse() gets the shorter list.
            for (std::size_t open = pattern.find('<'); open != std::string::npos && next < args.size();
                 open = pattern.find('<', open + 1)) {
                const std::size_t colon = pattern.find(':', open);
                const std::size_t close = pattern.find('>', open);
                named.emplace_back(pattern.substr(colon + 1, close - colon - 1), args[next++]);
            }
            if (next < args.size())
                throw NoReverseMatch("Reverse for '" + std::string(name) + "' with too many arguments");
            return router->reverse(name, named);
        });
    options.static_url = settings.static_url;
    return std::make_shared<const PageRenderer>(std::move(options));
}

Response PageRenderer::render(
    Request& request, std::string_view template_name, std::string_view title_id, TemplateValue context) const
{
    const i18n::Translator translator = i18n::shipped_catalogues().translator(request.language_code);
    TemplateValue layout = context;
    layout.set("content", TemplateValue::safe_html(m_engine.render(template_name, context, translator)));
    layout.set("page_title", translator(title_id));
    layout.set("language_code", language_of(request));
    layout.set("csrf_token", request.csrf_token());
    // The route "dashboard" sets "nav_dashboard"; a request without a route name marks no link.
    if (!request.route_name.empty())
        layout.set("nav_" + request.route_name, true);
    return Response::html(200, m_engine.render("base.html", layout, translator));
}

Response PageRenderer::render_document(Request& request, std::string_view template_name, TemplateValue context) const
{
    const i18n::Translator translator = i18n::shipped_catalogues().translator(request.language_code);
    context.set("language_code", language_of(request));
    return Response::html(200, m_engine.render(template_name, context, translator));
}

} // namespace corvanta::web
