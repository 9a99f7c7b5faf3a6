#pragma once
// The hub's HTML pages: a page template's body rendered in the request's
// language and set inside the shared layout ("base.html": navigation to every
// page, the colour theme, the shared page scripts, notices and dialogs).
//
// What every layout sees besides the page's own context and app_info:
//   "content"        the page body (markup this program rendered)
//   "page_title"     the page's title in the request's language
//   "language_code"  the request's language
//   "csrf_token"     the forgery token for the page's scripts
//   "nav_<route>"    true for the route being shown (marks its link)
//
// Immutable after construction; render() may run on any serving thread.
#include <memory>
#include <string_view>

#include "web/http.h"
#include "web/project_settings.h"
#include "web/templating/template_engine.h"

namespace corvanta::web {

class PageRenderer {
public:
    explicit PageRenderer(TemplateEngineOptions options);
    // The templates beside the program; {% url %} resolves through the URL
    // table of `settings`.
    static std::shared_ptr<const PageRenderer> shipped(const ProjectSettings& settings);

    // 200 with the page `template_name` inside the layout. Throws
    // TemplateError (the application answers 500).
    Response render(Request& request, std::string_view template_name, std::string_view title_id,
        TemplateValue context) const;

    // 200 with `template_name` as the whole document, without the layout (a
    // page that fills its window alone). It sees its context, app_info and
    // "language_code".
    Response render_document(Request& request, std::string_view template_name, TemplateValue context) const;

private:
    TemplateEngine m_engine;
};

} // namespace corvanta::web
