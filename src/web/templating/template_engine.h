#pragma once
// Page templates: mustache ({{name}}, {{#section}}…{{/section}}, {{> partial}})
// with these block tags on top:
//   {% load i18n %}, {% load i18n_js %}, {% load static %},
//   {% load allowed_extentions %}          accepted, print nothing
//   {% trans "Text" %}                      the text in the request's language, HTML-escaped
//   {% transjs "Text" %}                    the same, escaped for a quoted page-script string
//   {% url 'route_name' arg ... %}          the route's path (args: quoted texts or context names)
//   {% static 'path' %}                     the static file's URL
//   {% allowed_audio_accept %}, {% allowed_image_accept %}   the upload accept-lists
//
// Escaping: every {{name}} is HTML-escaped (& < > " ' as &amp; &lt; &gt;
// &quot; &#x27;). Unescaped output ({{{name}}} or {{& name}}) is refused unless
// every value under that name in the context is markup the program made
// (TemplateValue::safe_html), so a user's or a pack's names are always escaped.
// Delimiter changes ({{=…=}}) are refused.
//
// Thread-safe: compiled templates are cached under a lock; each render works on
// its own copy of the mustache state.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/i18n/translator.h"
#include "web/templating/tag_syntax.h"
#include "web/templating/template_value.h"

namespace corvanta::web {

// Route name and arguments to the route's path ("/rules/<id>/edit"); throws
// when there is no such route. The web layer hands its reverse() in here.
using UrlResolver = std::function<std::string(std::string_view name, const std::vector<std::string>& args)>;

// Adds keys to every rendered page; returns an object.
using ContextProcessor = std::function<TemplateValue()>;

struct TemplateEngineOptions {
    // Template folders, searched in order.
    std::vector<std::filesystem::path> dirs;
    UrlResolver reverse;              // without one, {% url %} fails the render
    std::string static_url = "/static/";
    // Applied in order before the page's own context, which wins on equal keys.
    std::vector<ContextProcessor> context_processors;
};

class TemplateEngine {
public:
    // The folder "templates" beside the program, the app_info keys, "/static/".
    static TemplateEngineOptions default_options(UrlResolver reverse);

    explicit TemplateEngine(TemplateEngineOptions options);
    ~TemplateEngine();
    TemplateEngine(const TemplateEngine&) = delete;
    TemplateEngine& operator=(const TemplateEngine&) = delete;

    // Renders a template of the template folders with `context` (an object)
    // in the translator's language. Throws TemplateError.
    std::string render(std::string_view name, const TemplateValue& context, const i18n::Translator& translator) const;

    // The same for template text that is not a file.
    std::string render_string(
        std::string_view source, const TemplateValue& context, const i18n::Translator& translator) const;

private:
    struct Compiled;
    std::shared_ptr<const Compiled> compile(std::string_view source) const;
    std::string load_source(std::string_view name) const;
    std::string render_compiled(
        const Compiled& compiled, const TemplateValue& context, const i18n::Translator& translator) const;

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace corvanta::web
