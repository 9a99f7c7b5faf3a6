/*
 * Turns an untyped request body into either a complete export plan or a refusal with its text. The
 * project is laid out first, since the page selection is checked against the number of pages it
 * yields. The plan then derives the content type and file name from the format and the number of
 * selected pages, so both agree on whether a PNG or a ZIP is sent.
 */
#include "media/sticker_sheet_export.h"

#include <limits>

#include "media/keypad_sheets.h"
#include "media/sticker_sheet_render.h"
#include "util/unicode.h"

namespace corvanta::media {

namespace {

const util::Value& member(const util::Value& body, const char* key)
{
    // One shared null stands for a missing key, so a reference can be returned in both cases; a
    // found member's reference is valid only as long as `body`.
    static const util::Value none;
    auto found = body.find(key);
    return found == body.end() ? none : *found;
}

} // namespace

std::string StickerExportPlan::content_type() const
{
    if (format == "pdf")
        return "application/pdf";
    return selected.size() == 1 ? "image/png" : "application/zip";
}

std::string StickerExportPlan::filename() const
{
    if (format == "pdf")
        return basename + ".pdf";
    return selected.size() == 1 ? png_name(selected.front()) : basename + ".zip";
}

std::string StickerExportPlan::png_name(std::size_t number) const
{
    return basename + "_" + std::to_string(number) + ".png";
}

std::variant<StickerExportPlan, StickerExportRefusal> plan_sticker_export(const util::Value& raw_body)
{
    const util::Value body = raw_body.is_object() ? raw_body : util::Value::object();
    StickerExportPlan plan;
    plan.pages = build_export_pages(normalize_project_payload(member(body, "project_json")));

    const auto& format = member(body, "format");
    // Case and surrounding white space don't matter, so " PDF " is accepted as "pdf".
    plan.format = util::truthy(format) ? util::to_lower(util::strip(util::to_str(format))) : "png";
    if (plan.format != "png" && plan.format != "pdf")
        return StickerExportRefusal{"Invalid format"};

    const bool all = util::truthy(member(body, "all"));
    const auto& name = member(body, "name");
    plan.basename = export_basename(name.is_string() ? name.get<std::string>() : std::string());

    const std::size_t count = plan.pages.size();
    if (all) {
        // The limit concerns only exports of all pages; a single page may come from a longer
        // project. "page" is not read in this branch.
        if (count > MAX_EXPORT_PAGES)
            return StickerExportRefusal{"Invalid page"};
        for (std::size_t number = 1; number <= count; ++number)
            plan.selected.push_back(number);
    } else {
        const auto& page = member(body, "page");
        std::int64_t number =
            util::truthy(page) ? clamp_int(page, 1, std::numeric_limits<std::int64_t>::min()) : 1;
        // The test for numbers below 1 comes first, so that a negative one is never cast to a huge
        // unsigned value.
        if (number < 1 || static_cast<std::uint64_t>(number) > count)
            return StickerExportRefusal{"Invalid page"};
        plan.selected.push_back(static_cast<std::size_t>(number));
    }
    return plan;
}

} // namespace corvanta::media
