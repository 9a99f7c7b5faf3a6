#include "views/pack_views.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/logger.h"
#include "util/message_id.h"
#include "web/api_response.h"
#include "web/i18n/translator.h"

namespace corvanta::views {

namespace {

web::i18n::Translator translator_for(const web::Request& request)
{
    return web::i18n::shipped_catalogues().translator(request.language_code);
}

} // namespace

web::Response export_rules_pack(web::Request&, const PackViewConfig& config)
{
    std::string bytes = build_pack_bytes(config.settings);
    const util::Timestamp now =
        (config.clock ? config.clock->utc_now() : core::SystemClock::instance().utc_now()).to_utc();
    const auto f = now.civil();
    const std::string file_name = fmt::format("tarnwick_rules_{:04}{:02}{:02}_{:02}{:02}{:02}.twpack", f.year, f.month,
        f.day, f.hour, f.minute, f.second);

    web::Response response;
    response.status = 200;
    response.body = std::move(bytes);
    response.headers.set("Content-Type", "application/octet-stream");
    response.headers.set("Content-Disposition", "attachment; filename=\"" + file_name + "\"");
    return response;
}

web::Response import_rules_pack(web::Request& request, const PackViewConfig& config)
{
    if (request.method != "POST")
        return web::method_not_allowed_json();
    const auto translator = translator_for(request);
    const auto upload = request.files.find("pack");
    if (upload == request.files.end())
        return web::api_response({.data = std::nullopt, .error = translator.gettext(N_("No pack file uploaded")), .status = 400});
    try {
        // A pack is read whole, within its own limit.
        const auto& content = upload->second.content;
        if (content.size() > config.settings.limits.upload)
            throw PackError(INVALID_PACK);
        const ImportCounts counts = import_pack_bytes(content.read(), config.settings);
        return web::api_response({.data = counts.to_json(), .error = std::nullopt});
    } catch (const PackError& error) {
        return web::api_response({.data = std::nullopt, .error = translator.gettext(error.what()), .status = 400});
    } catch (const std::exception& error) {
        core::get_logger("app")->error("import_rules_pack failed\n{}", error.what());
        return web::api_response({.data = std::nullopt, .error = translator.gettext(N_("Import failed")), .status = 500});
    }
}

web::ViewMap pack_views(PackViewConfig config)
{
    auto shared = std::make_shared<const PackViewConfig>(std::move(config));
    web::ViewMap views;
    views["export_rules_pack"] = [shared](web::Request& request) { return export_rules_pack(request, *shared); };
    views["import_rules_pack"] = [shared](web::Request& request) { return import_rules_pack(request, *shared); };
    return views;
}

} // namespace corvanta::views
