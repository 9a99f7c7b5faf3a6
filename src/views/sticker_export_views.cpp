/*
 * Turns a posted sticker project into a downloadable file. The body is parsed and handed to the
 * planner, which either refuses or returns a plan with the laid-out pages, the selected page
 * numbers and the output format. One render closure then feeds the PDF, single PNG or ZIP branch,
 * and each answers through the same attachment helper.
 */
#include "views/sticker_export_views.h"

#include <variant>

#include "media/sticker_sheet_export.h"
#include "media/sticker_sheet_render.h"
#include "util/json_text.h"
#include "util/unicode.h"
#include "views/zip_archive.h"
#include "web/api_response.h"

namespace corvanta::views {

namespace {

// The export's refusals are fixed texts, like "Method not allowed".
web::Response refused(std::string message)
{
    return web::api_response({.data = std::nullopt, .error = std::move(message), .status = 400});
}

web::Response attachment(std::string body, const std::string& content_type, const std::string& filename)
{
    web::Response response;
    response.status = 200;
    response.body = std::move(body);
    response.headers.set("Content-Type", content_type);
    response.headers.set("Content-Disposition", "attachment; filename=\"" + filename + "\"");
    return response;
}

} // namespace

web::Response keypad_sticker_export_png(web::Request& request)
{
    if (request.method != "POST")
        return web::method_not_allowed_json();
    util::Value body;
    // Encoding check and parser share one handler, so bad UTF-8 and bad JSON get the same 400.
    try {
        util::check_utf8(request.body);
        body = util::parse_json(request.body);
    } catch (const std::exception&) {
        return refused("Invalid JSON body");
    }

    auto planned = media::plan_sticker_export(body);
    if (auto* refusal = std::get_if<media::StickerExportRefusal>(&planned))
        return refused(refusal->error);
    const auto& plan = std::get<media::StickerExportPlan>(planned);

    const media::IconIndex icons = media::icon_index();
    // Page numbers count from 1 and the vector from 0: page 3 is pages.at(2). at() throws for a
    // number outside the plan, so the selection must match the pages.
    auto render = [&](std::size_t number) { return media::render_sticker_page(plan.pages.at(number - 1), icons); };

    // The encoder asks by position in the selection, not by page number: with pages 2 and 5
    // selected, i = 1 draws page 5.
    if (plan.format == "pdf") {
        return attachment(
            media::encode_pdf(plan.selected.size(), [&](std::size_t i) { return render(plan.selected[i]); }),
            plan.content_type(), plan.filename());
    }
    // The branches here must agree with plan.content_type() and plan.filename(), which label
    // whatever body is sent.
    if (plan.selected.size() == 1)
        return attachment(media::encode_png(render(plan.selected.front())), plan.content_type(), plan.filename());
    ZipWriter zip;
    for (std::size_t number : plan.selected)
        zip.add(plan.png_name(number), media::encode_png(render(number)));
    return attachment(zip.finish(), plan.content_type(), plan.filename());
}

web::ViewMap sticker_export_views()
{
    web::ViewMap views;
    views["keypad_sticker_export_png"] = [](web::Request& request) { return keypad_sticker_export_png(request); };
    return views;
}

} // namespace corvanta::views
