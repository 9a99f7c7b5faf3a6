#include "lan/mobile_dashboard_page.h"

#include "web/i18n/translator.h"
#include "web/templating/escape.h"
#include "web/templating/template_engine.h"
#include "web/templating/template_value.h"

namespace corvanta::lan {

namespace {

// One engine for the process: it caches the compiled page. Never destroyed,
// since listener threads may render while the process ends.
const web::TemplateEngine& engine()
{
    static const auto* shared = new web::TemplateEngine(web::TemplateEngine::default_options(nullptr));
    return *shared;
}

} // namespace

std::string render_mobile_dashboard(std::string_view lan_token, std::string_view language_code)
{
    const std::string language = language_code.empty() ? std::string("en") : std::string(language_code);
    web::TemplateValue context = web::TemplateValue::object();
    // Escaped for a quoted script string, which is where the page uses it.
    context.set("lan_token_js", web::TemplateValue::safe_html(web::escape_js(lan_token)));
    context.set("language_code", web::TemplateValue(std::string_view(language)));
    return engine().render(
        "lan/mobile_dashboard.html", context, web::i18n::shipped_catalogues().translator(language));
}

} // namespace corvanta::lan
