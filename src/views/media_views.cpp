/*
 * Answers the sound and picture library pages, their JSON lists, deletions, metadata edits and the
 * lookup of what uses a resource. The sound and picture versions of a view run the same code,
 * given a record type as template parameter or a media kind, and a Library constant where texts
 * and addresses differ. An upload goes through check_upload and then store_upload, one file at a
 * time, and the first refusal ends the request. media_views binds the route names; only the two
 * library page views share state, which is read-only once built.
 */
#include "views/media_views.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "core/app_info.h"
#include "core/logger.h"
#include "data/keypad_sticker_records.h"
#include "data/media_records.h"
#include "data/media_storage.h"
#include "media/asset_catalog.h"
#include "media/asset_metadata.h"
#include "media/file_content.h"
#include "media/image_decoder.h"
#include "media/keypad_sheets.h"
#include "media/media_kinds.h"
#include "util/json_text.h"
#include "util/message_id.h"
#include "util/unicode.h"
#include "util/uuid.h"
#include "views/json_body.h"
#include "views/json_embed.h"
#include "views/picture_refusal.h"
#include "views/rule_refs.h"
#include "web/api_response.h"
#include "web/error_pages.h"
#include "web/i18n/translator.h"
#include "web/pages/page_renderer.h"
#include "web/templating/template_tags.h"

namespace corvanta::views {

namespace {

using util::Value;

// Held as a pointer to const by the two library page views, whose lambdas keep it alive after
// media_views has returned.
struct Shared {
    std::shared_ptr<const web::PageRenderer> renderer;
    MediaViewConfig config;
};

// What differs between the sound library and the picture library.
struct Library {
    media::MediaKind kind;
    const char* prefix;       // "audio" / "image": the page's list key is prefix + "_files"
    // Also serves as the upload address, the start of each delete_url and the target of the
    // redirects after an upload or a deletion.
    const char* route_prefix; // "/audio_files" / "/image_files"
    const char* template_name;
    // A message id, not a finished text: library_page translates it for each request.
    const char* title_id;
    const char* catalog_url;
    const char* import_url;
    const char* metadata_url;
    // Points to a list owned elsewhere. check_upload compares a lower-cased extension with it, so
    // an entry with capitals would never match.
    const std::vector<std::string>* allowed_exts;
};

const Library SOUNDS{media::MediaKind::Audio, "audio", "/audio_files", "audio_file_list.html", N_("Sounds"),
    "/api/asset_catalog/audio", "/api/asset_catalog/audio/import", "/audio_files/metadata",
    &media::ALLOWED_AUDIO_EXTENSIONS};
const Library PICTURES{media::MediaKind::Image, "image", "/image_files", "image_file_list.html", N_("Images"),
    "/api/asset_catalog/images", "/api/asset_catalog/images/import", "/image_files/metadata",
    &media::ALLOWED_IMAGE_EXTENSIONS};

web::i18n::Translator translator_for(const web::Request& request)
{
    return web::i18n::shipped_catalogues().translator(request.language_code);
}

// The text goes out as given, so a caller that wants it in the request's language translates it
// first.
web::Response error_reply(const std::string& error, int status)
{
    return web::api_response({.data = std::nullopt, .error = error, .status = status});
}

// The caller reads JSON: an XMLHttpRequest, or "application/json" anywhere in Accept.
bool wants_json(const web::Request& request)
{
    // Comparing optionals covers a missing header too: an empty optional never equals the expected
    // text.
    if (request.headers.get("X-Requested-With") == std::optional<std::string>("XMLHttpRequest"))
        return true;
    return request.headers.get("Accept").value_or("").find("application/json") != std::string::npos;
}

// A file name as a log line quotes it: in single quotes, or double quotes when
// it holds a single quote and no double quote.
std::string quoted_name(const std::string& name)
{
    // The name it's.wav is put in double quotes and needs no escape. A name holding both kinds of
    // quote falls back to single quotes, and its single quotes are escaped below.
    const char quote = name.find('\'') != std::string::npos && name.find('"') == std::string::npos ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : name) {
        // The backslash is escaped along with the chosen quote; otherwise a name ending in a
        // backslash would seem to escape the closing quote.
        if (c == quote || c == '\\')
            out += '\\';
        out += c;
    }
    return out + quote;
}

template <class R>
Value file_row(const R& record, const web::i18n::Translator& translator)
{
    // The serializer takes a translation function for sounds only. The branch is chosen at compile
    // time, so the call that does not suit the record type is never instantiated.
    if constexpr (std::is_same_v<R, data::AudioFile>)
        return media::serialize_file_metadata(record, translator.function());
    else
        return media::serialize_file_metadata(record);
}

template <class R>
Value row_with_delete_url(const R& record, const Library& library, const web::i18n::Translator& translator)
{
    Value row = file_row(record, translator);
    row["delete_url"] = std::string(library.route_prefix) + "/" + record.id + "/delete";
    return row;
}

// Sorts its own copy, which it takes by value. The sort is stable, so records with equal
// created_at keep the order R::all() gave them.
template <class R>
std::vector<R> newest_first(std::vector<R> records)
{
    std::stable_sort(records.begin(), records.end(), [](const R& a, const R& b) { return a.created_at > b.created_at; });
    return records;
}

// Serves a plain visit, a POST without files and a refused upload from a caller that does not read
// JSON. One pass over the sorted records fills both the JSON rows for the script and the short
// list for the template, so the two agree in content and order.
template <class R>
web::Response library_page(web::Request& request, const Shared& shared, const Library& library)
{
    const auto translator = translator_for(request);
    Value rows = Value::array();
    web::TemplateValue::List listed;
    for (const auto& record : newest_first(R::all())) {
        rows.push_back(row_with_delete_url(record, library, translator));
        web::TemplateValue item = web::TemplateValue::object();
        item.set("id", record.id);
        item.set("name", record.name);
        item.set("url", record.url());
        listed.push_back(std::move(item));
    }
    // Kept in a variable so that begin and end below belong to the same container; two separate
    // calls could give iterators of two different objects.
    const auto installed = media::installed_filenames(library.kind);
    Value config = Value::object();
    config["catalog_url"] = library.catalog_url;
    config["import_url"] = library.import_url;
    config["metadata_url"] = library.metadata_url;
    config["installed"] = Value(std::vector<std::string>(installed.begin(), installed.end()));
    config["media_type"] = library.prefix;

    // The page script reads the library configuration and the rows from
    // data_json; the template itself needs only the upload form's values.
    web::TemplateValue page_config = web::TemplateValue::object();
    // The JSON is handed over as finished markup, so it has to pass through script_safe_json
    // rather than a plain dump: record names are part of it.
    page_config.set("data_json",
        web::TemplateValue::safe_html(script_safe_json(Value{{"config", config}, {"files", rows}})));
    page_config.set("upload_url", library.route_prefix);
    page_config.set("library_title", translator.gettext(library.title_id));
    page_config.set("upload_accept",
        library.kind == media::MediaKind::Audio ? web::allowed_audio_accept() : web::allowed_image_accept());

    web::TemplateValue context = web::TemplateValue::object();
    context.set(std::string(library.prefix) + "_files", web::TemplateValue(std::move(listed)));
    context.set("asset_library_config", std::move(page_config));
    // For the upload form when the page script does not run.
    context.set("csrf_token", request.csrf_token());
    return shared.renderer->render(request, library.template_name, library.title_id, std::move(context));
}

// Why an uploaded file is refused.
enum class Refusal { None, Type, Size, Work };

// Bytes enough to tell every sound and picture format by its start.
constexpr std::size_t CONTENT_SNIFF_BYTES = 4096;

// The bytes of an accepted picture, read once the checks allow it; none for a sound.
struct Checked {
    // The default means accepted, so an empty Checked is the answer for a good sound. A picture's
    // bytes are present only together with None.
    Refusal refusal = Refusal::None;
    std::optional<std::string> picture;
    std::optional<PictureRefusal> work; // for Refusal::Work
};

// Runs the checks from cheap to costly: extension, size, the first bytes and, for pictures only, a
// check of the whole content. A later check may rely on the earlier ones, above all the full read
// on the size limits.
Checked check_upload(const web::UploadedFile& file, const Library& library, std::size_t limit)
{
    std::string ext = data::upload_extension(file.filename);
    // Lower-cased so that CLIP.WAV and clip.wav are treated alike. The cast to unsigned char is
    // needed because std::tolower is undefined for negative values, which bytes of non-ASCII names
    // can have.
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto& allowed = *library.allowed_exts;
    if (std::find(allowed.begin(), allowed.end(), ext) == allowed.end())
        return {Refusal::Type};
    // A file of exactly the limit passes; one byte more is refused.
    if (file.content.size() > limit)
        return {Refusal::Size};
    // An allowed extension is not enough: the start of the content must fit the library's kind as
    // well. Only this first part is read, so a large sound is not loaded to be checked.
    if (!media::content_fits(library.kind, file.content.read(CONTENT_SNIFF_BYTES)))
        return {Refusal::Type};
    // A sound is accepted here without its bytes. The converter in store_upload still has its say
    // and can refuse it.
    if (library.kind != media::MediaKind::Image)
        return {};
    // A picture is decoded from memory: one larger than the decoder takes
    // could never be shown.
    const media::PictureLimits picture_limits;
    // The lower of this limit and the upload limit decides for a picture.
    if (file.content.size() > picture_limits.max_file_bytes)
        return {Refusal::Size};
    // Read whole only after both size checks. The bytes move into the result, so store_upload does
    // not read the upload a second time.
    std::string bytes = file.content.read();
    try {
        media::check_picture(bytes, picture_limits);
    } catch (const media::PictureError& error) {
        // Only errors about the cost of showing a picture give a value here. Any other picture
        // error is reported as a wrong type.
        if (auto work = picture_cost_refusal(error))
            return {Refusal::Work, std::nullopt, std::move(work)};
        return {Refusal::Type};
    }
    return {Refusal::None, std::move(bytes)};
}

// Cuts the extension off by its length, so it relies on upload_extension returning a suffix of the
// name. The subtraction is unsigned and would wrap if the extension were longer than the name.
std::string upload_stem(const std::string& filename)
{
    return filename.substr(0, filename.size() - data::upload_extension(filename).size());
}

std::filesystem::path conversion_folder(const MediaViewConfig& config)
{
    // Checked for every converted sound, so a folder deleted while the program runs is made again.
    // When the folder exists, create_directories does nothing; when it cannot be made, it throws
    // an error that store_upload does not catch.
    auto folder = config.temp_dir.empty() ? core::BACKEND_PATH() / "temp" : config.temp_dir;
    std::filesystem::create_directories(folder);
    return folder;
}

// Stores one accepted upload as a new record; none when the sound converter
// refuses it (logged). A sound goes from the request body to the converter
// and into the library file by file, never whole in memory.
template <class R>
std::optional<R> store_upload(const web::UploadedFile& file, const Checked& checked, const MediaViewConfig& config)
{
    R record;
    record.name = util::first_chars(upload_stem(file.filename), media::NAME_MAX_LENGTH);
    if constexpr (std::is_same_v<R, data::AudioFile>) {
        // Declared outside the try block because the converted result is still needed after it,
        // when its file is copied into the library. Only NormalizationError counts as a refusal;
        // other exceptions leave this function.
        std::optional<audio::ConvertedUpload> converted;
        try {
            converted.emplace(audio::normalize_audio_upload(
                [&file](const std::filesystem::path& input) { file.content.copy_to(input); }, file.filename,
                config.audio, conversion_folder(config)));
        } catch (const audio::NormalizationError& e) {
            core::get_logger("app")->warn(
                "Audio upload normalization failed for {}: {}", quoted_name(file.filename), e.what());
            return std::nullopt;
        }
        record.store_file_from(converted->path(), converted->name());
    } else {
        // Relies on check_upload having accepted this file as a picture; for any other result the
        // optional is empty and must not be read.
        record.store_file(*checked.picture, file.filename);
    }
    // Saved last, so when storing the file throws, no record is left that names a missing file.
    record.save();
    return record;
}

// Checks and stores each file before it looks at the next, so the bytes of only one checked
// picture are held at a time. The price is that a refusal does not undo the files stored before
// it.
template <class R>
web::Response library_view(web::Request& request, const Shared& shared, const Library& library)
{
    if (request.method != "POST")
        return library_page<R>(request, shared, library);
    // A form may send several parts under the same name, and this range covers them all. Equal
    // ends mean that there is none.
    const auto [first, last] = request.files.equal_range("file");
    if (first == last)
        return library_page<R>(request, shared, library);

    const bool json = wants_json(request);
    const auto translator = translator_for(request);
    // Turns a refusal into the answer: 413 for size, 400 with the filled-in sentence for a costly
    // picture, 400 with the general text for the rest. Work without its details also ends at the
    // general text.
    const auto refused = [&](const Checked& checked) {
        if (!json)
            return library_page<R>(request, shared, library);
        if (checked.refusal == Refusal::Size)
            return error_reply(translator.gettext(N_("File is too large.")), 413);
        if (checked.refusal == Refusal::Work && checked.work)
            return error_reply(refusal_text(*checked.work, translator), 400);
        return error_reply(translator.gettext(N_("Invalid file type.")), 400);
    };
    Value rows = Value::array();
    for (auto it = first; it != last; ++it) {
        const web::UploadedFile& file = it->second;
        const Checked checked = check_upload(file, library, shared.config.max_upload_bytes);
        if (checked.refusal != Refusal::None)
            return refused(checked);
        auto record = store_upload<R>(file, checked, shared.config);
        // A sound the converter refused is reported like a wrong file type; the converter's own
        // reason goes only to the log.
        if (!record)
            return refused(Checked{Refusal::Type});
        rows.push_back(row_with_delete_url(*record, library, translator));
    }
    // The redirect makes the browser fetch the page anew, so reloading it does not send the files
    // again.
    if (!json)
        return web::Response::redirect(library.route_prefix);
    return web::api_response({.data = Value{{"files", std::move(rows)}}, .error = std::nullopt});
}

// Uses file_row directly, so these rows have no delete_url, unlike those answered to an upload. An
// empty library gives an empty array.
template <class R>
web::Response json_list(web::Request& request)
{
    const auto translator = translator_for(request);
    Value rows = Value::array();
    for (const auto& record : newest_first(R::all()))
        rows.push_back(file_row(record, translator));
    return web::json_response(rows);
}

template <class R>
web::Response delete_view(web::Request& request, const Library& library)
{
    const std::string id = request.param_uuid("pk").str();
    const auto record = R::find(id);
    // Looked up before the method is examined: an unknown id gives 404 for every method, while a
    // GET of a known one only redirects and deletes nothing.
    if (!record)
        return web::error_page(404);
    if (request.method == "POST")
        record->remove();
    return web::Response::redirect(library.route_prefix);
}

// The edit's record ids: the UUID texts among `ids`; other items name no record.
std::vector<std::string> uuid_ids(const Value& ids)
{
    std::vector<std::string> out;
    // The string test must come first, since get_ref throws on other JSON types. From [7, "abc", a
    // UUID text] only the last is kept, spelled as it was sent.
    for (const auto& id : ids)
        if (id.is_string() && util::Uuid::try_parse(id.get_ref<const std::string&>()))
            out.push_back(id.get<std::string>());
    return out;
}

// Validates every field before the one call that changes records, so a request refused with 400
// has changed nothing.
web::Response metadata_view(web::Request& request, media::MediaKind kind)
{
    if (request.method != "POST")
        return web::method_not_allowed_json();
    const auto parsed = json_object_body(request);
    if (!parsed)
        return error_reply("Invalid JSON body", 400);
    const Value& body = *parsed;
    // The body is const, and reading an absent key with operator[] is not allowed on a const JSON
    // object, so each field is asked for with contains first.
    const Value ids = body.contains("ids") ? body["ids"] : Value();
    if (!ids.is_array() || ids.empty())
        return error_reply("ids is required", 400);
    std::optional<std::string> name;
    if (body.contains("name") && !body["name"].is_null()) {
        if (!body["name"].is_string())
            return error_reply("Invalid name", 400);
        // Counts the ids as sent, before uuid_ids drops any. One UUID plus one unusable id makes
        // two, so the name is ignored although a single file is edited. A name of the wrong type
        // is refused whatever the count.
        if (ids.size() == 1)
            name = body["name"].get<std::string>();
    }
    // A missing category is treated as an empty text, not as a wish to keep the old one. An
    // explicit null is refused, unlike a null name, which counts as absent.
    const Value category = body.contains("category") ? body["category"] : Value("");
    if (!category.is_string())
        return error_reply("Invalid category", 400);
    const Value tags = body.contains("tags") ? body["tags"] : Value::array();
    if (!tags.is_array())
        return error_reply("Invalid tags", 400);

    const auto translator = translator_for(request);
    const auto valid_ids = uuid_ids(ids);
    std::vector<nlohmann::ordered_json> rows;
    // With no usable id the update is skipped and rows stays empty, so the 404 below covers this
    // case too.
    if (!valid_ids.empty())
        rows = media::update_files_metadata(kind, valid_ids, category, tags, name, translator.function());
    if (rows.empty())
        return error_reply(translator.gettext(N_("Resource not found")), 404);
    return web::api_response({.data = Value{{"files", Value(std::move(rows))}}, .error = std::nullopt});
}

// Takes any range whose entries have an id and a name, which lets sheets and rules share it.
Value usage_list(const auto& entries)
{
    Value list = Value::array();
    for (const auto& entry : entries)
        list.push_back(Value{{"id", entry.id}, {"name", entry.name}});
    return list;
}

web::Response resource_usage(web::Request& request)
{
    const auto translator = translator_for(request);
    const std::string& kind = request.param_text("resource_type");
    const std::string id = request.param_uuid("pk").str();
    const auto not_found = [&] { return error_reply(translator.gettext(N_("Resource not found")), 404); };
    // Stickers are handled apart because sheets use them, not rules. The sheets still go under the
    // key "rules", so the caller reads one shape for every kind.
    if (kind == "keypad_sticker") {
        const auto sticker = data::KeypadSticker::find(id);
        if (!sticker)
            return not_found();
        return web::api_response(
            {.data = Value{{"name", sticker->name}, {"rules", usage_list(media::sheets_using_sticker(id))}},
                .error = std::nullopt});
    }
    if (kind != "audio" && kind != "image" && kind != "state")
        return error_reply(translator.gettext(N_("Invalid resource type")), 400);
    // No name means no such resource and gives 404; a resource that nothing uses is still found
    // and gets an empty list.
    const auto name = resource_name(kind, id);
    if (!name)
        return not_found();
    return web::api_response(
        {.data = Value{{"name", *name}, {"rules", usage_list(rules_using(id))}}, .error = std::nullopt});
}

} // namespace

web::ViewMap media_views(const web::ProjectSettings& settings, MediaViewConfig config)
{
    auto shared = std::make_shared<Shared>();
    // Must come before the next statement, which moves config away and would leave its renderer
    // empty here.
    shared->renderer = config.renderer ? config.renderer : web::PageRenderer::shipped(settings);
    shared->config = std::move(config);
    std::shared_ptr<const Shared> state = std::move(shared);

    // The lambdas that need the state copy the pointer. SOUNDS and PICTURES are namespace
    // constants and need no capture.
    web::ViewMap views;
    views["audio_file_list"]
        = [state](web::Request& request) { return library_view<data::AudioFile>(request, *state, SOUNDS); };
    views["image_file_list"]
        = [state](web::Request& request) { return library_view<data::ImageFile>(request, *state, PICTURES); };
    views["audio_file_json"] = [](web::Request& request) { return json_list<data::AudioFile>(request); };
    views["image_file_json"] = [](web::Request& request) { return json_list<data::ImageFile>(request); };
    views["delete_audio_file"] = [](web::Request& request) { return delete_view<data::AudioFile>(request, SOUNDS); };
    views["delete_image_file"] = [](web::Request& request) { return delete_view<data::ImageFile>(request, PICTURES); };
    views["audio_file_metadata"]
        = [](web::Request& request) { return metadata_view(request, media::MediaKind::Audio); };
    views["image_file_metadata"]
        = [](web::Request& request) { return metadata_view(request, media::MediaKind::Image); };
    views["resource_usage"] = [](web::Request& request) { return resource_usage(request); };
    return views;
}

} // namespace corvanta::views
