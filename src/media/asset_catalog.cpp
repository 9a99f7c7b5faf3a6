/*
 * Keeps a website's media catalog in a local cache file, lists its entries for display and
 * downloads single files for preview or import. sync_asset_catalog refreshes the cache with a
 * conditional request, while fetch_remote_catalog reads the cache and goes to the network only
 * when it holds no catalog. Downloads pass validate_catalog_filepath first and then http_get,
 * which decides whether the account token may travel. The process-wide token source and the cache
 * file's writers each have a mutex. The sync logs a failed exchange and returns, whereas the fetch
 * and import functions throw Catalog errors.
 */
#include "media/asset_catalog.h"

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "core/app_info.h"
#include "core/logger.h"
#include "data/database.h"
#include "data/media_storage.h"
#include "media/asset_metadata.h"
#include "net/http_client.h"
#include "net/redirects.h"
#include "net/token_transport.h"
#include "net/url_text.h"
#include "util/atomic_file.h"
#include "util/json_text.h"
#include "util/sha256.h"

namespace corvanta::media {

namespace fs = std::filesystem;
using util::Value;

namespace {

constexpr const char* LOGGER = "baseapp.asset_catalog";
constexpr const char* PREVIEW_ROUTE = "/api/asset_catalog/preview";
constexpr int MAX_REDIRECTS = 20;

std::shared_ptr<spdlog::logger> logger() { return core::get_logger(LOGGER); }

// Changes A to Z alone, whatever the locale, so the bytes of UTF-8 text pass through untouched.
std::string ascii_lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::mutex& token_mutex()
{
    // Allocated once and deliberately not destroyed, so threads still running while the process
    // exits find a live mutex.
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Read or replace the returned reference only while holding token_mutex().
AccountTokenSource& token_source()
{
    static auto* source = new AccountTokenSource;
    return *source;
}

// The stored account token: the site's own source, else the process-wide one.
std::optional<std::string> stored_token(const CatalogSite& site)
{
    // A site with its own source does not fall back to the process-wide one, even when its source
    // gives no token.
    if (site.token)
        return site.token();
    AccountTokenSource source;
    {
        // The function is copied under the lock and called after release, so a slow source does
        // not hold up others, and one that calls set_account_token_source does not deadlock.
        std::lock_guard lock(token_mutex());
        source = token_source();
    }
    if (source)
        return source();
    return std::nullopt;
}

// Whether a request to `url` may carry the account token: https verified
// against the system's authorities, or this machine.
bool may_carry_token(const CatalogSite& site, const net::Url& url)
{
    // With system_trust off, an https address counts as unverified, and the decision then rests on
    // the host.
    return net::may_carry_account_token(url.scheme == "https" && site.system_trust, url.host);
}

bool site_may_carry_token(const CatalogSite& site)
{
    try {
        return may_carry_token(site, net::parse_url(site.catalog_url()));
    } catch (const std::invalid_argument&) {
        // A base address that does not parse counts as one that may not carry the token.
        return false;
    }
}

// One writer of the cache file at a time in this process.
std::mutex& cache_write_mutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The reply's ETag when present and not empty, else the SHA-256 of its body.
std::string entity_tag(const net::Response& reply)
{
    std::string etag = reply.header("ETag");
    // The hash gives the envelope a text tag even when the server sends none; the next sync offers
    // it as If-None-Match like any other.
    return etag.empty() ? util::sha256_hex(reply.body) : etag;
}

// 304 and other redirect statuses are outside this range, so a caller that expects 304 has to test
// for it first.
bool success(int status) { return status >= 200 && status <= 299; }

// A redirect stays within the first address's origin, or upgrades http on
// port 80 to https on port 443 of the same host.
bool redirect_allowed(const net::Url& first, const net::Url& next)
{
    if (net::same_origin(first, next))
        return true;
    // Port 80 http to port 443 https passes when the host differs in letter case alone. The way
    // back from https to http is refused, as is http on port 8080 to https.
    return first.scheme == "http" && first.port == 80 && next.scheme == "https" && next.port == 443
        && ascii_lower(first.host) == ascii_lower(next.host);
}

// Callers fill this by position, so the order of timeout, limit and follow_redirects is part of
// its use.
struct GetOptions {
    std::chrono::milliseconds timeout;
    std::size_t limit;
    bool follow_redirects;
};

// One GET (and its redirects when asked). Throws CatalogNetworkError for
// transport failures, refused or too many redirects and bad addresses; the
// status is the caller's to judge.
net::Response http_get(const CatalogSite& site, const std::string& address, const HeaderList& headers,
    const GetOptions& options)
{
    net::ClientOptions client_options;
    client_options.system_trust = site.system_trust;
    client_options.body_limit = options.limit;
    net::BlockingHttpClient client(client_options);

    net::Url first;
    try {
        // Parsing comes before sending, so a bad address surfaces as CatalogNetworkError without
        // any traffic.
        first = net::parse_url(address);
    } catch (const std::invalid_argument& e) {
        throw CatalogNetworkError(std::string("Invalid address: ") + e.what());
    }
    net::Request request;
    request.url = first;
    request.timeouts = net::Timeouts::all(options.timeout);
    // Redirects stay within the origin or move up to https, so the first
    // address decides for the whole exchange.
    const bool token_allowed = may_carry_token(site, first);
    for (const auto& [name, value] : headers)
        if (token_allowed || ascii_lower(name) != "authorization")
            request.headers.push_back({name, value});
    try {
        // Without following, a 301 comes back as an ordinary reply, which the callers' success()
        // test then rejects.
        if (!options.follow_redirects)
            return client.send(std::move(request));
        return net::send_following_redirects(client, request, MAX_REDIRECTS, redirect_allowed);
    } catch (const net::HttpError& e) {
        throw CatalogNetworkError(e.what());
    } catch (const net::RedirectError& e) {
        throw CatalogNetworkError(e.what());
    }
}

net::Response catalog_get(const CatalogSite& site, const HeaderList& headers)
{
    // Redirects are off for the catalog itself, so a moved catalog shows up as an HTTP failure
    // with its 3xx status.
    return http_get(site, site.catalog_url(), headers, {site.catalog_timeout, site.catalog_limit, false});
}

// The text of a reply status outside 200-299; names the site, never the path.
std::string http_failure(const net::Response& reply, const std::string& address)
{
    std::string origin = address;
    try {
        origin = net::parse_url(address).origin();
    } catch (const std::invalid_argument&) {
    }
    return "HTTP " + std::to_string(reply.status) + " from " + origin;
}

std::string kind_name(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::array:
        return "array";
    case Value::value_t::string:
        return "text";
    case Value::value_t::boolean:
        return "boolean";
    case Value::value_t::null:
        return "null";
    case Value::value_t::object:
        return "object";
    // The kinds not named above are the numeric ones, and they share one word.
    default:
        return "number";
    }
}

bool empty_value(const Value& value) { return !util::truthy(value); }

// The item must hold "filename" and "download_path"; fetch_remote_catalog checks both before
// calling. Every other key is optional and is tested with contains() before it is read.
Value item_record(const Value& item, const std::string& media_folder, const std::string& base)
{
    const Value& download_path = item["download_path"];
    // Plain joining with no slash added: the path has to bring its own leading "/", as in base +
    // "/a.png". A path that is not text leaves the bare base.
    std::string file_address = base + (download_path.is_string() ? download_path.get<std::string>() : std::string());
    std::string preview_source = file_address;
    // A thumbnail is used for the "img" folder alone, and only when it is non-empty text.
    // Otherwise the preview points at the file itself.
    if (media_folder == "img" && item.contains("thumb_path") && item["thumb_path"].is_string()
        && !item["thumb_path"].get<std::string>().empty())
        preview_source = base + item["thumb_path"].get<std::string>();

    Value record = Value::object();
    record["filename"] = item["filename"];
    record["filepath"] = file_address;
    record["preview_url"] = catalog_preview_url(preview_source);
    record["category"] = normalize_category(item.contains("category") ? item["category"] : Value());
    record["tags"] = normalize_tags(item.contains("tags") ? item["tags"] : Value());
    Value type = item.contains("type") ? item["type"] : Value();
    record["type"] = empty_value(type) ? Value("") : type;
    return record;
}

// The path of an address without scheme, authority, query and fragment.
std::string address_path(const std::string& address)
{
    auto scheme = address.find("://");
    std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    auto slash = address.find('/', start);
    if (slash == std::string::npos)
        return "";
    std::string path = address.substr(slash);
    return path.substr(0, path.find_first_of("?#"));
}

// The cheap refusals come first: address, then duplicate name, then extension. Only an entry that
// passes all three is downloaded. R is the record type and must match kind, since kind picks the
// extension list and R decides where the record is stored.
template <class R>
R import_from_url(MediaKind kind, const CatalogImportEntry& entry, const CatalogSite& site)
{
    validate_catalog_filepath(entry.filepath, site);
    if (R::system_asset_name_exists(entry.filename))
        throw CatalogExistsError("Asset " + util::repr_string(entry.filename) + " is already installed.");

    std::string path = address_path(entry.filepath);
    // Keeps what follows the last "/" or "\", so "/media/a.png" gives "a.png". A path ending in a
    // slash leaves nothing, and the entry's own name steps in.
    std::string remote_name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    if (remote_name.empty())
        remote_name = entry.filename;
    // Lowercased because assert_extension_allowed compares exactly; "PNG" and "png" are then
    // treated alike.
    std::string ext = ascii_lower(data::upload_extension(remote_name));
    assert_extension_allowed(kind, ext);

    net::Response reply = http_get(site, entry.filepath, auth_headers(site), {site.download_timeout, site.download_limit, true});
    if (!success(reply.status))
        throw CatalogNetworkError(http_failure(reply, entry.filepath), reply.status);

    R record;
    record.name = entry.filename;
    record.is_system_asset = false;
    // The catalog name is kept here as well as in name, since installed items are recognised by
    // their system asset names.
    record.system_asset_name = entry.filename;
    record.category = normalize_category(empty_value(entry.category) ? Value("") : entry.category);
    record.tags = normalize_tags(empty_value(entry.tags) ? Value::array() : entry.tags);
    // Opened after the download, so no transaction waits on the network. The commit comes last: if
    // store_file or save throws, the step is left uncommitted.
    data::MediaFileTransaction step;
    record.store_file(reply.body, remote_name);
    record.save();
    step.commit();
    return record;
}

} // namespace

// May be called while requests run: stored_token works on its own copy, so a call in progress
// finishes with the old source. An empty function takes the source away.
void set_account_token_source(AccountTokenSource source)
{
    std::lock_guard lock(token_mutex());
    token_source() = std::move(source);
}

std::string CatalogSite::catalog_url() const { return base + "/corvanta/asset-catalog/"; }

fs::path CatalogSite::cache_file() const { return cache_dir / "asset_catalog.json"; }

CatalogSite CatalogSite::current()
{
    CatalogSite site;
    site.base = core::WEBSITE_URL();
    site.cache_dir = core::BACKEND_PATH() / "media" / "client_assets";
    return site;
}

HeaderList auth_headers(const CatalogSite& site)
{
    const auto token = stored_token(site);
    // An empty list means either that there is no token or that the catalog address may not carry
    // one. http_get repeats the transport test for the address it really requests, so this result
    // alone does not release the token.
    if (token && !token->empty() && site_may_carry_token(site))
        return {{"Authorization", "Token " + *token}};
    return {};
}

// A missing file, invalid JSON and a non-object all give no value, so callers treat a damaged
// cache like an absent one and fetch again.
std::optional<Value> read_envelope(const CatalogSite& site)
{
    std::string text;
    try {
        std::ifstream in(site.cache_file(), std::ios::binary);
        if (!in)
            return std::nullopt;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            return std::nullopt;
        Value envelope = util::parse_json(text);
        if (!envelope.is_object())
            return std::nullopt;
        return envelope;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void write_envelope(const std::string& etag, const Value& catalog, const CatalogSite& site)
{
    Value envelope = Value::object();
    envelope["etag"] = etag;
    envelope["catalog"] = catalog;
    // The text is built before the lock is taken, which keeps the locked part down to the file
    // work.
    std::string text = util::dump_json(envelope);
    std::lock_guard lock(cache_write_mutex());
    // The folder may not exist on a first run; an existing one is no error. A failure here is a
    // filesystem_error, which both callers catch and log.
    fs::create_directories(site.cache_dir);
    util::write_file_atomically(site.cache_file(), text);
}

std::optional<Value> load_cached_catalog(const CatalogSite& site)
{
    auto envelope = read_envelope(site);
    // A null catalog counts as no cache. Other kinds are returned as they are, and
    // fetch_remote_catalog checks the shape.
    if (!envelope || !envelope->contains("catalog") || (*envelope)["catalog"].is_null())
        return std::nullopt;
    return (*envelope)["catalog"];
}

void sync_asset_catalog(const CatalogSite& site)
{
    auto log = logger();
    HeaderList headers = auth_headers(site);
    // Empty headers have two causes, so the token is asked for again: one that exists but may not
    // travel earns a warning, while none at all is a normal state and is logged at debug level.
    if (headers.empty()) {
        const auto token = stored_token(site);
        if (token && !token->empty())
            log->warn("asset_catalog: the account token is sent only over verified https or to this machine, "
                      "skipping startup sync with {}", site.base);
        else
            log->debug("asset_catalog: no stored token yet, skipping startup sync");
        return;
    }
    // Without a usable text etag the header is left out and the server is asked for the whole
    // catalog.
    if (auto envelope = read_envelope(site); envelope && !envelope->empty() && envelope->contains("etag")
        && (*envelope)["etag"].is_string())
        headers.emplace_back("If-None-Match", (*envelope)["etag"].get<std::string>());

    net::Response reply;
    try {
        reply = catalog_get(site, headers);
    } catch (const CatalogNetworkError& e) {
        log->warn("asset_catalog: startup sync failed (network): {}", e.what());
        return;
    }
    // Has to come before the success() test, which would report 304 as a failure. The cached file
    // stays as it is.
    if (reply.status == 304) {
        log->debug("asset_catalog: startup sync \u2014 catalog unchanged (304)");
        return;
    }
    if (!success(reply.status)) {
        log->warn("asset_catalog: startup sync failed (HTTP {}): {}", reply.status, http_failure(reply, site.catalog_url()));
        return;
    }
    Value document;
    try {
        document = util::parse_json(reply.body);
    } catch (const util::JsonParseError& e) {
        log->warn("asset_catalog: startup sync \u2014 invalid JSON: {}", e.what());
        return;
    }
    // Rejected before writing, so a reply of the wrong kind does not replace a good cached
    // catalog.
    if (!document.is_object()) {
        log->warn("asset_catalog: startup sync \u2014 expected object, got {}", kind_name(document));
        return;
    }
    try {
        write_envelope(entity_tag(reply), document, site);
    } catch (const fs::filesystem_error& e) {
        log->warn("asset_catalog: startup sync \u2014 failed to write cache: {}", e.what());
        return;
    }
    log->debug("asset_catalog: startup sync \u2014 catalog updated and cached");
}

std::vector<Value> fetch_remote_catalog(const std::string& media_folder, const CatalogSite& site)
{
    auto log = logger();
    // The cache is taken whatever its age; bringing it up to date is the work of
    // sync_asset_catalog.
    std::optional<Value> document = load_cached_catalog(site);
    if (!document) {
        log->debug("asset_catalog: no local cache, falling back to direct fetch");
        // Unlike the startup sync, this goes ahead without a token when auth_headers gives none.
        net::Response reply = catalog_get(site, auth_headers(site));
        if (!success(reply.status))
            throw CatalogNetworkError(http_failure(reply, site.catalog_url()), reply.status);
        Value fetched;
        try {
            fetched = util::parse_json(reply.body);
        } catch (const util::JsonParseError& e) {
            // A reply that arrived but cannot be used is a CatalogValueError, which lets callers
            // tell it from a network failure.
            throw CatalogValueError(e.what());
        }
        if (!fetched.is_object())
            throw CatalogValueError("Catalog returned non-object: " + kind_name(fetched));
        try {
            write_envelope(entity_tag(reply), fetched, site);
        } catch (const fs::filesystem_error& e) {
            // Losing the cache is not fatal: the list is built from the document in memory, and
            // the next call finds no cache and fetches again.
            log->warn("asset_catalog: failed to write cache after fetch: {}", e.what());
        }
        document = std::move(fetched);
    }

    std::vector<Value> items;
    // From here on an unexpected shape means an empty list, not an error. The path is "assets",
    // then media_folder, then an array: for "img" the items come from assets.img.
    if (!document->is_object())
        return items;
    const Value assets = document->contains("assets") ? (*document)["assets"] : Value();
    if (!assets.is_object())
        return items;
    const Value folder = assets.contains(media_folder) ? assets[media_folder] : Value();
    if (!folder.is_array())
        return items;
    for (const Value& item : folder) {
        // Entries that are not objects are passed over silently, while objects lacking a required
        // key are logged; one bad entry does not cost the rest of the list.
        if (!item.is_object())
            continue;
        if (!item.contains("filename") || !item.contains("download_path")) {
            log->warn("asset_catalog: skipping item missing required keys: {}", util::repr(item));
            continue;
        }
        items.push_back(item_record(item, media_folder, site.base));
    }
    return items;
}

std::string catalog_preview_url(const std::string& remote_filepath)
{
    // Form encoding: the path-segment encoding, with "+" for a blank.
    std::string encoded = net::encode_path_segment(remote_filepath);
    std::string out = std::string(PREVIEW_ROUTE) + "?url=";
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded.compare(i, 3, "%20") == 0) {
            // "a%20b" becomes "a+b": i moves on by two here and by one in the loop, past all three
            // characters.
            out.push_back('+');
            i += 2;
        } else {
            out.push_back(encoded[i]);
        }
    }
    return out;
}

void validate_catalog_filepath(const std::string& filepath, const CatalogSite& site)
{
    std::string base = site.base;
    // Trailing slashes are cut so that the character after the prefix can be tested the same way
    // for either spelling of the base.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    // The prefix alone is not enough: base + ".other/x" starts with the base too, but its next
    // character is not "/", so it is refused. The size test comes first, so that an address equal
    // to the base is not indexed past its text. Letter case has to match exactly.
    if (filepath.starts_with(base) && (filepath.size() == base.size() || filepath[base.size()] == '/'))
        return;
    throw CatalogValueError("filepath must be on " + base);
}

CatalogAsset fetch_catalog_asset(const std::string& remote_filepath, const CatalogSite& site)
{
    validate_catalog_filepath(remote_filepath, site);
    net::Response reply
        = http_get(site, remote_filepath, auth_headers(site), {site.download_timeout, site.download_limit, true});
    if (!success(reply.status))
        throw CatalogNetworkError(http_failure(reply, remote_filepath), reply.status);
    CatalogAsset asset;
    asset.body = std::move(reply.body);
    bool has_type = false;
    for (const auto& header : reply.headers) {
        // The first Content-Type wins. The flag, not the text, records that one was found, so a
        // header with an empty value is kept empty and not replaced by the default.
        if (ascii_lower(header.name) == "content-type") {
            asset.content_type = header.value;
            has_type = true;
            break;
        }
    }
    if (!has_type)
        asset.content_type = "application/octet-stream";
    return asset;
}

// The test looks at the media type alone, trimmed and lowercased, but an accepted value is
// returned as received: "Image/PNG; q=1" comes back unchanged.
std::string safe_preview_content_type(const std::string& content_type)
{
    std::string media_type = content_type.substr(0, content_type.find(';'));
    while (!media_type.empty() && (media_type.back() == ' ' || media_type.back() == '\t'))
        media_type.pop_back();
    while (!media_type.empty() && (media_type.front() == ' ' || media_type.front() == '\t'))
        media_type.erase(media_type.begin());
    media_type = ascii_lower(media_type);
    auto slash = media_type.find('/');
    // Demands exactly one slash with something after it, and only characters from the list, so
    // "image/" and "image/a/b" both end as application/octet-stream.
    bool token_chars = slash != std::string::npos && slash + 1 < media_type.size()
        && media_type.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789!#$&-^_.+/") == std::string::npos
        && media_type.find('/', slash + 1) == std::string::npos;
    bool audio = media_type.starts_with("audio/");
    // SVG is left out because such a document can contain script; "image/svg+xml" is therefore
    // served as plain bytes.
    bool image = media_type.starts_with("image/") && media_type.find("svg") == std::string::npos;
    if (token_chars && (audio || image))
        return content_type;
    return "application/octet-stream";
}

// The comparison is exact, so callers pass the extension in lower case, in the form used by the
// lists.
void assert_extension_allowed(MediaKind kind, const std::string& ext)
{
    const auto& allowed = kind == MediaKind::Audio ? ALLOWED_AUDIO_EXTENSIONS : ALLOWED_IMAGE_EXTENSIONS;
    for (const auto& candidate : allowed)
        if (candidate == ext)
            return;
    throw CatalogValueError("Extension " + util::repr_string(ext) + " is not allowed.");
}

data::AudioFile import_audio_from_url(const CatalogImportEntry& entry, const CatalogSite& site)
{
    // The record type and the kind are paired here, as in the image version below; a mismatch
    // would check one list and store the other type.
    return import_from_url<data::AudioFile>(MediaKind::Audio, entry, site);
}

data::ImageFile import_image_from_url(const CatalogImportEntry& entry, const CatalogSite& site)
{
    return import_from_url<data::ImageFile>(MediaKind::Image, entry, site);
}

std::set<std::string> installed_filenames(MediaKind kind)
{
    auto names = kind == MediaKind::Audio ? data::AudioFile::system_asset_names() : data::ImageFile::system_asset_names();
    // Copied into an ordered set, which drops repeated names and gives callers quick lookups.
    return {names.begin(), names.end()};
}

} // namespace corvanta::media
