#pragma once
// The maker's online catalog of sounds and pictures: the catalog document read
// through a cache file, the per-folder item lists the library pages show, the
// preview download and the import of one catalog file into the library.
//
// Stateless functions on the calling thread (request threads, and the one-off
// refresh thread at start-up); the cache file is the only state. Cache writes
// are serialised within the process and go through a unique temporary file,
// flushed and renamed over the cache, so a reader sees a whole old or a whole
// new cache. Requests go only to the site's own addresses; catalog files may
// redirect, but only within the origin of the requested address (or from http
// on port 80 to https on port 443 of the same host). Logger
// "baseapp.asset_catalog".
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data/media_records.h"
#include "media/media_kinds.h"
#include "util/value.h"

namespace corvanta::media {

// ---- failures, by kind ----

// Refused input (an address off the site, a disallowed extension, a document
// that is not a JSON object); what() is the user text.
class CatalogValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The catalog file is in the library already.
class CatalogExistsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connection or transfer failed, a redirect was refused, the reply was too
// large, or the reply status lies outside 200-299 (then status() holds it).
class CatalogNetworkError : public std::runtime_error {
public:
    explicit CatalogNetworkError(const std::string& what, std::optional<int> status = std::nullopt)
        : std::runtime_error(what)
        , m_status(status)
    {
    }
    std::optional<int> status() const { return m_status; }

private:
    std::optional<int> m_status;
};

// ---- where the catalog lives ----

// Gives the stored account token, or none.
using AccountTokenSource = std::function<std::optional<std::string>()>;

// Installs the process-wide account token source (empty: no token). Thread-safe.
void set_account_token_source(AccountTokenSource source);

inline constexpr std::size_t CATALOG_DOWNLOAD_LIMIT = 100 * 1024 * 1024;

struct CatalogSite {
    std::string base;                // the site's address, no trailing "/"
    std::filesystem::path cache_dir; // holds asset_catalog.json
    AccountTokenSource token;        // empty: the process-wide source
    bool system_trust = true;        // verify https peers against the system's authorities
    std::chrono::milliseconds catalog_timeout{std::chrono::seconds(15)};
    std::chrono::milliseconds download_timeout{std::chrono::seconds(60)};
    std::size_t download_limit = CATALOG_DOWNLOAD_LIMIT; // preview and import bodies
    std::size_t catalog_limit = 16 * 1024 * 1024;        // the catalog document

    // base + "/corvanta/asset-catalog/"
    std::string catalog_url() const;
    std::filesystem::path cache_file() const;

    // WEBSITE_URL and BACKEND_PATH/media/client_assets.
    static CatalogSite current();
};

// ---- catalog client and cache ----

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// {"Authorization": "Token <token>"} when a non-empty token is stored and the
// site may receive it (https with system trust, or a loopback host; see
// net::may_carry_account_token), else empty. Requests to an address that may
// not receive it never carry the header, whatever the caller hands over.
HeaderList auth_headers(const CatalogSite& site = CatalogSite::current());

// The parsed cache envelope; none when the file is missing, unreadable, not
// JSON or not a JSON object.
std::optional<util::Value> read_envelope(const CatalogSite& site = CatalogSite::current());

// Replaces the cache file with {"etag": etag, "catalog": catalog} on one ASCII
// line. Throws std::filesystem::filesystem_error; the old cache then stays.
void write_envelope(const std::string& etag, const util::Value& catalog, const CatalogSite& site = CatalogSite::current());

// The cached catalog document; none without a usable cache.
std::optional<util::Value> load_cached_catalog(const CatalogSite& site = CatalogSite::current());

// The start-up refresh: a conditional fetch of the catalog into the cache when
// an account token is stored. Logs every failure, never throws.
void sync_asset_catalog(const CatalogSite& site = CatalogSite::current());

// The catalog item records of `media_folder` ("audio" or "img"), in catalog
// order, from the cache; without one, from the site (then cached). Throws
// CatalogNetworkError or CatalogValueError only when there is no cache and the
// fetch fails.
std::vector<util::Value> fetch_remote_catalog(const std::string& media_folder, const CatalogSite& site = CatalogSite::current());

// "/api/asset_catalog/preview?url=<form-encoded remote_filepath>"
std::string catalog_preview_url(const std::string& remote_filepath);

// ---- preview and import ----

// Throws CatalogValueError("filepath must be on <base>") unless `filepath`
// is the base itself or continues it with "/".
void validate_catalog_filepath(const std::string& filepath, const CatalogSite& site = CatalogSite::current());

struct CatalogAsset {
    std::string body;
    std::string content_type; // as the site sent it; "application/octet-stream" when absent
};

// The bytes of a catalog file. Throws CatalogValueError or CatalogNetworkError.
CatalogAsset fetch_catalog_asset(const std::string& remote_filepath, const CatalogSite& site = CatalogSite::current());

// The content type under which a preview may be served on the local origin:
// audio/* and image/* types other than SVG pass unchanged, anything else is
// "application/octet-stream".
std::string safe_preview_content_type(const std::string& content_type);

// What the import request hands over.
struct CatalogImportEntry {
    std::string filename; // the catalog file name, not empty
    std::string filepath; // the file's address, not empty
    util::Value category;
    util::Value tags;
};

// Throws CatalogValueError("Extension <quoted> is not allowed.") unless `ext`
// (already lower-cased) is allowed for `kind`.
void assert_extension_allowed(MediaKind kind, const std::string& ext);

// Imports one catalog file as a new record (is_system_asset false,
// system_asset_name = the catalog file name). Checks the address, then whether
// it is installed, then the extension, before anything is downloaded.
// Throws CatalogValueError, CatalogExistsError, CatalogNetworkError, or what
// storing the file and saving the record throw.
data::AudioFile import_audio_from_url(const CatalogImportEntry& entry, const CatalogSite& site = CatalogSite::current());
data::ImageFile import_image_from_url(const CatalogImportEntry& entry, const CatalogSite& site = CatalogSite::current());

// Every system_asset_name of `kind` that is set.
std::set<std::string> installed_filenames(MediaKind kind);

} // namespace corvanta::media
