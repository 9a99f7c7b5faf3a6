/*
 * Backs the sticker designer: its page, the JSON routes for library stickers and those for saved
 * sheets. Sticker bodies run from object_body() through parse_sticker_body() into a StickerFields
 * value, which is copied onto a record only after the whole body has been accepted. Sheet bodies
 * are shorter and are handled inside their two views. The page and the list replies draw on the
 * same list builders, so both give a sticker or sheet the same shape. Nothing is kept between
 * requests except the renderer captured by the page's view.
 */
#include "views/sticker_views.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "color/color_tables.h"
#include "media/asset_metadata.h"
#include "media/keypad_sheets.h"
#include "media/keypad_stickers.h"
#include "util/json_text.h"
#include "util/message_id.h"
#include "util/unicode.h"
#include "util/uuid.h"
#include "views/json_embed.h"
#include "web/api_response.h"
#include "web/error_pages.h"
#include "web/i18n/translator.h"
#include "web/pages/page_renderer.h"

namespace corvanta::views {

namespace {

using util::Value;

web::Response error_reply(std::string error, int status)
{
    return web::api_response({.data = std::nullopt, .error = std::move(error), .status = status});
}

web::Response data_reply(Value data, int status = 200)
{
    return web::api_response({.data = std::move(data), .error = std::nullopt, .status = status});
}

std::string translated(const web::Request& request, std::string_view message_id)
{
    return web::i18n::shipped_catalogues().translator(request.language_code).gettext(message_id);
}

// The body as JSON; none when it is not JSON text. A value other than an
// object reads as {}.
std::optional<Value> object_body(const web::Request& request)
{
    // Two outcomes are kept apart: unreadable text gives none, which callers answer with 400,
    // while readable JSON such as [1, 2] gives {} and goes on to the defaults or to "Name is
    // required".
    Value body;
    try {
        util::check_utf8(request.body);
        body = util::parse_json(request.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!body.is_object())
        return Value::object();
    return body;
}

// A missing key and an explicit null read the same to callers. The shared static null makes it
// possible to return a reference in both cases; a found member belongs to `body`, which must
// outlive the reference.
const Value& member(const Value& body, const char* key)
{
    static const Value none;
    auto found = body.find(key);
    return found == body.end() ? none : *found;
}

// Only a real JSON boolean counts. The text "false" or the number 0 yields the fallback, which is
// true for some callers.
bool flag(const Value& body, const char* key, bool fallback)
{
    const Value& raw = member(body, key);
    return raw.is_boolean() ? raw.get<bool>() : fallback;
}

// Decimal2 takes the value in hundredths. llround matters because 0.29 * 100.0 is
// 28.999999999999996 in a double: a plain cast would store 28, rounding stores 29.
data::Decimal2 millimetres(const Value& body, const char* key, double fallback, double lo, double hi)
{
    const double value = media::round_mm(media::clamp_float(member(body, key), fallback, lo, hi));
    return data::Decimal2{std::llround(value * 100.0)};
}

// A missing stamp becomes an empty string, so the JSON field is always text.
std::string iso(const std::optional<util::Timestamp>& stamp)
{
    return stamp ? stamp->to_utc().isoformat() : std::string();
}

// The sticker named by the route, or none (the id is canonical by the route).
std::optional<data::KeypadSticker> routed_sticker(const web::Request& request)
{
    return data::KeypadSticker::find(request.param_uuid("pk").str());
}

std::optional<data::KeypadStickerProject> routed_project(const web::Request& request)
{
    return data::KeypadStickerProject::find(request.param_uuid("pk").str());
}

Value sticker_reply(const data::KeypadSticker& sticker)
{
    return Value::object({{"sticker", media::serialize_library_sticker(sticker)}});
}

Value project_reply(const data::KeypadStickerProject& project)
{
    return Value::object({{"project", serialize_keypad_project(project)}});
}

Value color_groups()
{
    Value groups = Value::array();
    for (const auto& family : color::get_colors_grouped_by_family()) {
        Value colors = Value::array();
        for (const auto color : family.colors)
            colors.push_back(Value::object({{"name", std::string(color::to_string(color))},
                {"hex", std::string(color::HEX_BY_COLOR[color])}}));
        groups.push_back(Value::object({{"family", family.label}, {"colors", std::move(colors)}}));
    }
    return groups;
}

Value group_list()
{
    Value groups = Value::array();
    for (auto& group : media::sticker_group_names())
        groups.push_back(std::move(group));
    return groups;
}

Value sticker_list()
{
    Value stickers = Value::array();
    for (auto& row : media::library_sticker_catalog())
        stickers.push_back(std::move(row));
    return stickers;
}

Value project_list()
{
    Value projects = Value::array();
    for (const auto& project : data::KeypadStickerProject::newest_first())
        projects.push_back(serialize_keypad_project(project));
    return projects;
}

// The sheet name of a create: the body's name as text, else the default.
std::string new_sheet_name(const web::Request& request, const Value& body)
{
    // The default is translated for the request when the sheet is created and then stored as an
    // ordinary name; it does not follow a later change of language. The cut comes last, so it
    // bounds the translated default as well.
    std::string name = media::loose_text(body, "name");
    if (name.empty())
        name = translated(request, N_("Untitled sheet"));
    return util::first_chars(name, SHEET_NAME_MAX_LENGTH);
}

// The sticker a create or replace body describes, or the 400 refusal.
std::variant<StickerFields, web::Response> sticker_request(const web::Request& request)
{
    const auto body = object_body(request);
    if (!body)
        return error_reply("Invalid JSON body", 400);
    auto parsed = parse_sticker_body(*body);
    if (auto* error = std::get_if<std::string>(&parsed))
        return error_reply(translated(request, *error), 400);
    return std::get<StickerFields>(std::move(parsed));
}

} // namespace

// Overwrites every field a body can describe and leaves the record's id alone. A field added to
// StickerFields has to be copied here too, or it will be parsed and then dropped.
void StickerFields::assign_to(data::KeypadSticker& sticker) const
{
    sticker.name = name;
    sticker.group = group;
    sticker.width_mm = width_mm;
    sticker.height_mm = height_mm;
    // No picture clears the reference, so replacing a sticker with a body that has no "image_id"
    // removes its old picture.
    sticker.image_id = image ? std::optional<std::string>(image->id) : std::nullopt;
    sticker.bg_color = bg_color;
    sticker.rounded_corners = rounded_corners;
    sticker.corner_radius_mm = corner_radius_mm;
    sticker.cut_border = cut_border;
    sticker.cut_border_width_mm = cut_border_width_mm;
    sticker.icon_inset_mm = icon_inset_mm;
    sticker.icon_fit = icon_fit;
    sticker.icon_offset_x = icon_offset_x;
    sticker.icon_offset_y = icon_offset_y;
    sticker.rotate_90 = rotate_90;
}

// Stops at the first problem, and only the name and the picture can cause one. Other members fall
// back or are normalized instead, so a replace body that leaves one out resets it to its default
// rather than keeping the stored value.
std::variant<StickerFields, std::string> parse_sticker_body(const Value& body)
{
    StickerFields fields;
    // Trimming comes before the cut, so leading blanks don't use up the length limit, and before
    // the empty test, so a name of blanks alone is refused.
    fields.name = util::first_chars(util::strip(media::loose_text(body, "name")), STICKER_NAME_MAX_LENGTH);
    if (fields.name.empty())
        return std::string(N_("Name is required"));
    fields.width_mm = millimetres(body, "width_mm", media::UNIT_FACE_W_MM, 5.0, 200.0);
    fields.height_mm = millimetres(body, "height_mm", media::UNIT_FACE_H_MM, 5.0, 200.0);

    // Empty text means "no picture" and is accepted; text that is given but finds nothing is an
    // error. Malformed ids end in the same "Image not found", because the exception leaves
    // fields.image empty for the test below. Only UuidError is caught, so a database failure still
    // propagates.
    if (const std::string image_id = media::loose_text(body, "image_id"); !image_id.empty()) {
        try {
            fields.image = data::ImageFile::find(image_id);
        } catch (const util::UuidError&) {
            // Text that is no UUID names no picture.
        }
        if (!fields.image)
            return std::string(N_("Image not found"));
    }

    fields.group = util::first_chars(util::strip(media::loose_text(body, "group")), STICKER_NAME_MAX_LENGTH);
    fields.bg_color = media::normalize_color(member(body, "bg_color"));
    fields.rounded_corners = flag(body, "rounded_corners", true);
    fields.corner_radius_mm = millimetres(body, "corner_radius_mm", media::DEFAULT_CORNER_RADIUS_MM, 0.0, 50.0);
    fields.cut_border = flag(body, "cut_border", true);
    fields.cut_border_width_mm
        = millimetres(body, "cut_border_width_mm", media::DEFAULT_CUT_BORDER_WIDTH_MM, 0.0, 5.0);
    fields.icon_inset_mm = millimetres(body, "icon_inset_mm", 0.0, 0.0, 10.0);
    fields.icon_fit = media::normalize_icon_fit(member(body, "icon_fit"));
    // The offsets borrow the millimetre helper for its range and its two decimals: -0.25 is held
    // as -25 hundredths, and the limits are -1 and 1.
    fields.icon_offset_x = millimetres(body, "icon_offset_x", 0.0, -1.0, 1.0);
    fields.icon_offset_y = millimetres(body, "icon_offset_y", 0.0, -1.0, 1.0);
    fields.rotate_90 = flag(body, "rotate_90", false);
    return fields;
}

Value serialize_keypad_project(const data::KeypadStickerProject& project)
{
    Value row = Value::object();
    row["id"] = project.id;
    row["name"] = project.name;
    // A null column is sent as {}, so clients can read members without a null check.
    row["project_json"] = project.project_json.is_null() ? Value::object() : project.project_json;
    row["created_at"] = iso(project.created_at);
    row["updated_at"] = iso(project.updated_at);
    return row;
}

Value sticker_designer_data()
{
    auto pictures = data::ImageFile::all();
    // Stable, so pictures with equal names keep the order all() gave them.
    std::stable_sort(pictures.begin(), pictures.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    Value image_files = Value::array();
    for (const auto& picture : pictures)
        image_files.push_back(media::serialize_file_metadata(picture));

    Value page = Value::object();
    page["projects_json"] = project_list();
    page["default_project_json"] = media::default_project_payload();
    page["image_files_json"] = std::move(image_files);
    page["color_groups_json"] = color_groups();
    page["stickers_json"] = sticker_list();
    page["sticker_groups"] = group_list();
    return page;
}

web::Response keypad_sticker_list(web::Request& request, const web::PageRenderer& renderer)
{
    // Kept in a named variable because the loop's items() refers to it; it has to live until the
    // loop ends. The keys set in sticker_designer_data() become the template's variable names.
    const Value page = sticker_designer_data();
    web::TemplateValue context = web::TemplateValue::object();
    // Each value goes into a <script type="application/json"> block as is.
    for (const auto& [key, value] : page.items())
        context.set(key, web::TemplateValue::safe_html(script_safe_json(value)));
    return renderer.render(request, "keypad_sticker_list.html", N_("Keypad Stickers"), std::move(context));
}

web::Response keypad_library_stickers_json(web::Request& request)
{
    if (request.method == "GET")
        return data_reply(Value::object({{"stickers", sticker_list()}, {"groups", group_list()}}));
    if (request.method != "POST")
        return web::method_not_allowed_json();
    auto parsed = sticker_request(request);
    if (auto* refusal = std::get_if<web::Response>(&parsed))
        return std::move(*refusal);
    data::KeypadSticker sticker;
    std::get<StickerFields>(parsed).assign_to(sticker);
    sticker.save();
    // The reply is built after save(), so it carries whatever the save set on the record.
    return data_reply(sticker_reply(sticker), 201);
}

web::Response keypad_library_sticker_json(web::Request& request)
{
    // The lookup comes before the method check, so an unknown id answers 404 whatever the method.
    auto sticker = routed_sticker(request);
    if (!sticker)
        return web::error_page(404);
    if (request.method == "GET")
        return data_reply(sticker_reply(*sticker));
    if (request.method == "DELETE") {
        // The sheets are cleaned first, while the sticker still exists, so that no sheet goes on
        // naming a deleted one.
        media::remove_sticker_from_all_sheets(sticker->id);
        sticker->remove();
        // Reads the id after remove(), which therefore has to leave it in the object.
        return data_reply(Value::object({{"id", sticker->id}}));
    }
    if (request.method != "POST")
        return web::method_not_allowed_json();
    auto parsed = sticker_request(request);
    if (auto* refusal = std::get_if<web::Response>(&parsed))
        return std::move(*refusal);
    // Reached only with a fully parsed body, so a refused replace leaves the record as it was.
    std::get<StickerFields>(parsed).assign_to(*sticker);
    sticker->save();
    return data_reply(sticker_reply(*sticker));
}

web::Response keypad_sticker_projects_json(web::Request& request)
{
    if (request.method == "GET")
        return data_reply(Value::object({{"projects", project_list()}}));
    if (request.method != "POST")
        return web::method_not_allowed_json();
    const auto body = object_body(request);
    if (!body)
        return error_reply("Invalid JSON body", 400);
    data::KeypadStickerProject project;
    project.name = new_sheet_name(request, *body);
    // A body without "project_json" passes null to the normalizer; its result is what gets stored,
    // never the raw member.
    project.project_json = media::normalize_project_payload(member(*body, "project_json"));
    project.save();
    return data_reply(project_reply(project), 201);
}

web::Response keypad_sticker_project_json(web::Request& request)
{
    auto project = routed_project(request);
    if (!project)
        return web::error_page(404);
    // There is no GET branch here, so a GET for an existing sheet gets the method refusal; sheets
    // are read through the list route.
    if (request.method == "DELETE") {
        project->remove();
        return data_reply(Value::object({{"id", project->id}}));
    }
    if (request.method != "POST")
        return web::method_not_allowed_json();
    const auto body = object_body(request);
    if (!body)
        return error_reply("Invalid JSON body", 400);
    // The name is optional on update: when it is missing or not a string, the stored one stays. No
    // default is put in for an empty string, unlike on create.
    if (const Value& name = member(*body, "name"); name.is_string())
        project->name = util::first_chars(name.get_ref<const std::string&>(), SHEET_NAME_MAX_LENGTH);
    // Unlike the name, the content is replaced on every update, even when the body leaves it out.
    project->project_json = media::normalize_project_payload(member(*body, "project_json"));
    // The save names its columns, so a further field changed in this view must be added to the
    // list. "updated_at" is listed so that the new time is stored with the change.
    project->save({"name", "project_json", "updated_at"});
    return data_reply(project_reply(*project));
}

web::ViewMap sticker_views(std::shared_ptr<const web::PageRenderer> renderer)
{
    // A caller may pass null; the renderer is then built once from the process environment, before
    // the view that dereferences it is created.
    if (!renderer)
        renderer = web::PageRenderer::shipped(web::ProjectSettings::from_environment());
    web::ViewMap views;
    // Only the page needs the renderer, so its closure takes over the pointer. The four JSON views
    // are plain functions.
    views["keypad_sticker_list"]
        = [renderer = std::move(renderer)](web::Request& request) { return keypad_sticker_list(request, *renderer); };
    views["keypad_library_stickers_json"] = keypad_library_stickers_json;
    views["keypad_library_sticker_json"] = keypad_library_sticker_json;
    views["keypad_sticker_projects_json"] = keypad_sticker_projects_json;
    views["keypad_sticker_project_json"] = keypad_sticker_project_json;
    return views;
}

} // namespace corvanta::views
