/*
 * Turns catalog listings, imports and previews into HTTP replies. The audio and image routes are
 * thin wrappers that pass a media kind, and for listings also a folder, into one shared listing or
 * import function, where exceptions from the media layer decide the status code. Listings are
 * matched against the locally installed filenames, imports check the body and the path before
 * anything is fetched, and previews return raw bytes instead of the JSON envelope. The registered
 * views share a single read-only configuration.
 */
#include "views/catalog_views.h"

#include <memory>

#include "core/logger.h"
#include "media/asset_metadata.h"
#include "util/json_text.h"
#include "views/json_body.h"
#include "util/message_id.h"
#include "web/api_response.h"
#include "web/i18n/translator.h"

namespace corvanta::views {

namespace {

using util::Value;

web::i18n::Translator translator_for(const web::Request& request)
{
    return web::i18n::shipped_catalogues().translator(request.language_code);
}

// An empty std::function throws when called, so it is tested first. The site is worked out anew on
// each call, which lets a changed setting take effect with the next request.
media::CatalogSite site_of(const CatalogViewConfig& config)
{
    return config.site ? config.site() : media::CatalogSite::current();
}

web::Response error_reply(const std::string& error, int status)
{
    return web::api_response({.data = std::nullopt, .error = error, .status = status});
}

web::Response catalog_view(web::Request& request, const CatalogViewConfig& config, media::MediaKind kind,
    const std::string& folder)
{
    auto log = core::get_logger("app");
    const auto translator = translator_for(request);
    std::vector<Value> items;
    try {
        items = media::fetch_remote_catalog(folder, site_of(config));
    } catch (const media::CatalogNetworkError& e) {
        // A 403 from the site is also answered as 401, so the page has one status for "log in".
        // Other network failures fall through to the 502 below.
        if (e.status() == 401 || e.status() == 403) {
            log->warn("asset_catalog: remote auth failed: {}", e.what());
            return error_reply(translator.gettext(N_("Log in to access the asset library.")), 401);
        }
        log->warn("asset_catalog: remote fetch failed: {}", e.what());
        return error_reply(translator.gettext(N_("Could not reach the asset catalog. Check your internet connection.")), 502);
    } catch (const std::exception& e) {
        log->warn("asset_catalog: unexpected error: {}", e.what());
        return error_reply(e.what(), 500);
    }
    // Looked up once for the whole list, and only after the fetch has succeeded.
    const auto installed = media::installed_filenames(kind);
    Value data = Value::array();
    for (auto& item : items) {
        // The non-const lookup adds a null member when the item has no filename, and the item then
        // counts as not installed.
        const Value& name = item["filename"];
        // An ordered_json object keeps its members in a vector, so adding "installed" can
        // invalidate `name`. The right side of the assignment is evaluated before the key is
        // inserted, which keeps this read valid; do not use `name` after this line.
        item["installed"] = name.is_string() && installed.contains(name.get<std::string>());
        data.push_back(std::move(item));
    }
    return web::api_response({.data = std::move(data), .error = std::nullopt});
}

// The entry's texts; none when the value is not a usable text.
std::optional<std::string> required_text(const Value& body, const char* key)
{
    // The presence test must come first, because operator[] on a const object requires the key to
    // exist.
    if (!body.contains(key) || !body[key].is_string() || body[key].get<std::string>().empty())
        return std::nullopt;
    return body[key].get<std::string>();
}

web::Response import_view(web::Request& request, const CatalogViewConfig& config, media::MediaKind kind)
{
    if (request.method != "POST")
        return web::method_not_allowed_json();
    const auto translator = translator_for(request);
    const auto parsed = json_object_body(request);
    if (!parsed)
        return error_reply("Invalid JSON body", 400);
    const Value& body = *parsed;
    const auto filename = required_text(body, "filename");
    const auto filepath = required_text(body, "filepath");
    if (!filename || !filepath)
        return error_reply("filename and filepath are required", 400);

    // Resolved once, so that the path check and the download below work with the same site.
    const media::CatalogSite site = site_of(config);
    // The category and tags are optional: a missing one is passed on as null, and neither has its
    // type checked here.
    media::CatalogImportEntry entry{*filename, *filepath, body.contains("category") ? body["category"] : Value(),
        body.contains("tags") ? body["tags"] : Value()};
    try {
        // Runs before the import, and inside the try block so that a CatalogValueError from it
        // becomes a 400 like one from the import itself.
        media::validate_catalog_filepath(*filepath, site);
        Value row;
        // The two kinds have their own record types, so each branch serializes its own record;
        // only the audio row takes a translator.
        if (kind == media::MediaKind::Audio) {
            auto record = media::import_audio_from_url(entry, site);
            row = media::serialize_file_metadata(record, translator.function());
            row["delete_url"] = "/audio_files/" + record.id + "/delete";
        } else {
            auto record = media::import_image_from_url(entry, site);
            row = media::serialize_file_metadata(record);
            row["delete_url"] = "/image_files/" + record.id + "/delete";
        }
        return web::api_response({.data = std::move(row), .error = std::nullopt});
    } catch (const media::CatalogExistsError& e) {
        return error_reply(e.what(), 409);
    } catch (const media::CatalogValueError& e) {
        return error_reply(e.what(), 400);
    } catch (const media::CatalogNetworkError& e) {
        core::get_logger("app")->warn("asset_catalog: download failed: {}", e.what());
        return error_reply(translator.gettext(N_("Download failed. Please try again.")), 502);
    }
}

} // namespace

web::Response asset_catalog_audio(web::Request& request, const CatalogViewConfig& config)
{
    return catalog_view(request, config, media::MediaKind::Audio, "audio");
}

web::Response asset_catalog_images(web::Request& request, const CatalogViewConfig& config)
{
    return catalog_view(request, config, media::MediaKind::Image, "img");
}

web::Response asset_catalog_audio_import(web::Request& request, const CatalogViewConfig& config)
{
    return import_view(request, config, media::MediaKind::Audio);
}

web::Response asset_catalog_images_import(web::Request& request, const CatalogViewConfig& config)
{
    return import_view(request, config, media::MediaKind::Image);
}

web::Response asset_catalog_preview(web::Request& request, const CatalogViewConfig& config)
{
    const std::string url = request.query.get("url").value_or("");
    if (url.empty())
        return web::Response::empty(400);
    media::CatalogAsset asset;
    try {
        asset = media::fetch_catalog_asset(url, site_of(config));
    } catch (const media::CatalogValueError&) {
        return web::Response::empty(400);
    } catch (const media::CatalogNetworkError& e) {
        core::get_logger("app")->warn("asset_catalog: preview fetch failed: {}", e.what());
        return web::Response::empty(502);
    }
    web::Response response;
    response.status = 200;
    response.body = std::move(asset.body);
    // Moving the body out leaves the asset's content type intact, so it can still be read here.
    response.headers.set("Content-Type", media::safe_preview_content_type(asset.content_type));
    // Keeps the browser from guessing another type from the bytes. The sandbox policy below stops
    // scripts from running if the reply is opened as a page of its own.
    response.headers.set("X-Content-Type-Options", "nosniff");
    response.headers.set("Content-Security-Policy", "sandbox");
    return response;
}

web::ViewMap catalog_views(CatalogViewConfig config)
{
    // The handlers outlive this call, so they own the configuration jointly instead of referring
    // to the parameter. It is const because requests only read it.
    auto shared = std::make_shared<const CatalogViewConfig>(std::move(config));
    web::ViewMap views;
    views["asset_catalog_audio"] = [shared](web::Request& request) { return asset_catalog_audio(request, *shared); };
    views["asset_catalog_images"] = [shared](web::Request& request) { return asset_catalog_images(request, *shared); };
    views["asset_catalog_audio_import"]
        = [shared](web::Request& request) { return asset_catalog_audio_import(request, *shared); };
    views["asset_catalog_images_import"]
        = [shared](web::Request& request) { return asset_catalog_images_import(request, *shared); };
    views["asset_catalog_preview"] = [shared](web::Request& request) { return asset_catalog_preview(request, *shared); };
    return views;
}

} // namespace corvanta::views
