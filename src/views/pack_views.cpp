/*
 * Answers the download of all rules as a pack and the upload of one. Export writes the pack into
 * an unnamed temporary file and hands the open stream with its counted size to the response.
 * Import gives the upload to import_pack and turns the outcome into counts, a translated refusal
 * or a logged general failure. Both route lambdas hold the same constant configuration.
 */
#include "views/pack_views.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/logger.h"
#include "util/message_id.h"
#include "views/pack_temp.h"
#include "views/picture_refusal.h"
#include "web/api_response.h"
#include "web/i18n/translator.h"

namespace corvanta::views {

namespace {

web::i18n::Translator translator_for(const web::Request& request)
{
    return web::i18n::shipped_catalogues().translator(request.language_code);
}

// The refusal's sentence in the request's language, its placeholders filled.
std::string pack_refusal_text(const PackError& error, const web::i18n::Translator& translator)
{
    // With values present, what() is a message id with placeholders to fill; without them it is
    // translated as it stands. Either way a PackError must carry the untranslated id.
    if (const auto values = error.values())
        return refusal_text(PictureRefusal{error.what(), *values}, translator);
    return translator.gettext(error.what());
}

// The pack of all rules in a file without a name, which goes when the answer
// has been sent (or dropped).
web::FileBody pack_file(const PackSettings& settings)
{
    util::UniqueFd fd = open_unnamed_pack_file();
    // Counted as the bytes pass through, after each successful write, because FileBody needs the
    // size along with the stream.
    std::uint64_t size = 0;
    const auto write = fd_sink(fd.get());
    write_pack(
        [&write, &size](std::string_view bytes) {
            write(bytes);
            size += bytes.size();
        },
        settings);
    // A shared_ptr made from a null pointer and a deleter still runs the deleter, hence the test
    // before fclose.
    std::shared_ptr<std::FILE> file(::fdopen(fd.get(), "rb"), [](std::FILE* f) {
        if (f)
            std::fclose(f);
    });
    if (!file) {
        const int error = errno;
        throw std::system_error(error, std::generic_category(), "cannot read the pack file");
    }
    // fdopen takes the descriptor over only on success, so fd keeps it until the check above has
    // passed. Without the release it would be closed twice.
    fd.release(); // the stream owns it now
    return web::FileBody{std::move(file), size};
}

} // namespace

web::Response export_rules_pack(web::Request&, const PackViewConfig& config)
{
    // Built before the clock is read, so the file name carries the time at which the pack was
    // finished.
    web::FileBody pack = pack_file(config.settings);
    const util::Timestamp now =
        (config.clock ? config.clock->utc_now() : core::SystemClock::instance().utc_now()).to_utc();
    const auto f = now.civil();
    // Zero padding keeps the fields at a fixed width, month 3 as 03, so names sort in order of
    // time.
    const std::string file_name = fmt::format("tarnwick_rules_{:04}{:02}{:02}_{:02}{:02}{:02}.twpack", f.year, f.month,
        f.day, f.hour, f.minute, f.second);

    web::Response response;
    response.status = 200;
    response.file = std::move(pack);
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
        const auto& content = upload->second.content;
        // Tested before the content is unpacked. The throw sends an oversized upload down the same
        // path as any other refused pack.
        if (content.size() > config.settings.limits.upload)
            throw PackError(INVALID_PACK);
        const ImportCounts counts = import_pack(content, config.settings);
        return web::api_response({.data = counts.to_json(), .error = std::nullopt});
    } catch (const PackError& error) {
        // This handler has to stand before the general one, which would otherwise answer a refused
        // pack with 500.
        return web::api_response({.data = std::nullopt, .error = pack_refusal_text(error, translator), .status = 400});
    } catch (const std::exception& error) {
        core::get_logger("app")->error("import_rules_pack failed\n{}", error.what());
        // The caller gets only the general text; the cause is in the log.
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
