/*
 * Checks a release feed for a newer version and fetches its installer. get_app_update_info reads
 * the feed, compares versions number by number and hides failures behind a default result.
 * run_app_update takes one process-wide lock and calls ensure_installer, which checks the request,
 * clears old files, then reuses or downloads the installer. The file is written under a temporary
 * name first, and that suffix is also what the cleanup looks for.
 */
#include "cloud/app_update.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <system_error>

#include <spdlog/logger.h>

#include "core/app_info.h"
#include "core/logger.h"
#include "net/http_client.h"
#include "net/redirects.h"
#include "net/url_text.h"
#include "util/json_text.h"
#include "util/unicode.h"

namespace corvanta::cloud {

namespace fs = std::filesystem;
using util::Value;

namespace {

constexpr auto FEED_TIMEOUT = std::chrono::seconds(5);
constexpr auto DOWNLOAD_TIMEOUT = std::chrono::seconds(120);
constexpr int MAX_REDIRECTS = 20;
// The installer is held whole in memory before it is written.
constexpr std::size_t INSTALLER_LIMIT = 512 * 1024 * 1024;
// Shared by write_whole and cleanup_old_installers, so a part file left by a broken write is
// removed on a later run.
constexpr const char* PART_SUFFIX = ".part";

std::shared_ptr<spdlog::logger> logger() { return core::get_logger("app"); }

bool success(int status) { return status >= 200 && status <= 299; }

// The limit differs by use: 1 MiB for the feed, INSTALLER_LIMIT for the download.
net::ClientOptions client_options(const net::Url& url, std::size_t body_limit)
{
    net::ClientOptions options;
    // Public sites are checked against the system's certificate authorities.
    options.system_trust = url.scheme == "https";
    options.body_limit = body_limit;
    return options;
}

// A feed value in its text form, trimmed; null, false, 0 and empty values count as empty.
std::string feed_text(const Value& feed, const char* key)
{
    const auto found = feed.find(key);
    if (found == feed.end() || !util::truthy(*found))
        return "";
    return util::strip(found->is_string() ? found->get<std::string>() : util::to_str(*found));
}

std::string after_last_slash(const std::string& text)
{
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

AppUpdateInfo read_feed(const UpdateSite& site)
{
    const std::string& address = site.latest_release_url;
    const net::Url url = net::parse_url(address);
    net::BlockingHttpClient client(client_options(url, 1024 * 1024));
    net::Request request;
    request.url = url;
    request.timeouts = net::Timeouts::all(FEED_TIMEOUT);
    const net::Response reply = client.send(std::move(request));
    if (!success(reply.status))
        throw std::runtime_error("HTTP " + std::to_string(reply.status) + " from " + url.origin());
    const Value feed = util::parse_json(reply.body);
    if (!feed.is_object())
        throw std::runtime_error("latest.json is not a JSON object");

    const std::string version = feed_text(feed, "version");
    const std::string link = feed_text(feed, "url");
    std::string filename = feed_text(feed, "filename");
    if (version.empty() || link.empty())
        throw std::invalid_argument("latest.json missing version or url");
    // Without a filename the last part of the link serves: /files/setup.exe gives setup.exe.
    if (filename.empty())
        filename = after_last_slash(link);
    // A relative link is appended as it stands, so it needs its own leading slash to form a valid
    // address on the site.
    const std::string installer_url = link.starts_with("http") ? link : site.website_url + link;
    const bool newer = version_newer(version_tuple(version), version_tuple(core::VERSION));
    return AppUpdateInfo{version, installer_url, filename, newer, true};
}

// Redirects of an installer download stay on https, or on the first address's origin.
bool installer_redirect_allowed(const net::Url& first, const net::Url& next)
{
    return next.scheme == "https" || net::same_origin(first, next);
}

// Writes `body` to `path` through a temporary name beside it, renamed once whole.
void write_whole(const fs::path& path, const std::string& body)
{
    fs::path part = path;
    // Appends to the whole name instead of replacing the extension: setup.exe becomes
    // setup.exe.part.
    part += PART_SUFFIX;
    {
        // The inner block closes the stream before the rename, since Windows can refuse to rename
        // an open file.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        // Flushed before the test, so an error in writing buffered data, such as a full disk, is
        // noticed here.
        out.flush();
        if (!out)
            throw fs::filesystem_error("could not write the installer", part, std::make_error_code(std::errc::io_error));
    }
    // The final name appears only after a complete write. ensure_installer relies on this when it
    // reuses a file that is merely present and not empty.
    fs::rename(part, path);
}

std::mutex& update_mutex()
{
    // Never deleted on purpose, so the mutex is still usable while static objects are destroyed at
    // exit.
    static auto* mutex = new std::mutex;
    return *mutex;
}

} // namespace

UpdateSite UpdateSite::current()
{
    const auto& info = core::app_info();
    return UpdateSite{info.website_url, info.latest_release_url, info.backend_path / "temp_installers"};
}

std::vector<std::int64_t> version_tuple(std::string_view text)
{
    std::string trimmed = util::strip(text);
    std::size_t start = 0;
    // Every leading v is dropped, so v1.4.0 gives 1, 4, 0.
    while (start < trimmed.size() && trimmed[start] == 'v')
        ++start;
    std::vector<std::int64_t> numbers;
    std::string_view rest = std::string_view(trimmed).substr(start);
    for (;;) {
        const auto dot = rest.find('.');
        const std::string_view piece = rest.substr(0, dot);
        try {
            // An empty piece counts as 0: 1..2 gives 1, 0, 2, and an empty text gives a single 0.
            // A piece that is not a number ends in std::invalid_argument.
            numbers.push_back(piece.empty() ? 0 : util::parse_int(piece));
        } catch (const util::ValueError& e) {
            throw std::invalid_argument(e.what());
        }
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    return numbers;
}

bool version_newer(const std::vector<std::int64_t>& candidate, const std::vector<std::int64_t>& current)
{
    // Compares number by number, so 1.10 is newer than 1.9. When one is the start of the other,
    // the longer is newer: 1.2.0 beats 1.2. Equal versions give false.
    return std::lexicographical_compare(current.begin(), current.end(), candidate.begin(), candidate.end());
}

AppUpdateInfo get_app_update_info(const UpdateSite& site)
{
    // A failed check is no error for the caller: it is logged at debug level and answered with a
    // default result.
    try {
        return read_feed(site);
    } catch (const std::exception& error) {
        logger()->debug("App version check failed: {}", error.what());
    }
    return AppUpdateInfo{};
}

fs::path installer_path(std::string_view filename, const UpdateSite& site)
{
    // Joins the name as given; ensure_installer first reduces it with installer_file_name.
    return site.installers_dir / std::string(filename);
}

std::string installer_file_name(std::string_view filename)
{
    const std::string trimmed = util::strip(filename);
    std::string_view name = trimmed;
    // Works on the text, so Windows forms are handled on any system: C:setup.exe and
    // C:\tmp\setup.exe both give setup.exe. A name ending in a separator comes out empty.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        name.remove_prefix(2);
    if (const auto separator = name.find_last_of("/\\"); separator != std::string_view::npos)
        name.remove_prefix(separator + 1);
    if (name == "." || name == "..")
        return "";
    return std::string(name);
}

void cleanup_old_installers(std::string_view keep, const UpdateSite& site)
{
    const std::string name = installer_file_name(keep);
    // With no name to keep, every installer would count as old, so nothing is removed.
    if (name.empty())
        return;
    const fs::path& folder = site.installers_dir;
    // Created first because directory_iterator throws on a missing folder.
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string entry_name = entry.path().filename().string();
        // Removes .exe files other than the kept one, and all part files, even that of the kept
        // name. Other files stay.
        const bool installer = entry_name.ends_with(".exe") && entry_name != name;
        if (!installer && !entry_name.ends_with(PART_SUFFIX))
            continue;
        // With an error code, a file that is in use is logged and skipped instead of ending the
        // update.
        std::error_code error;
        fs::remove(entry.path(), error);
        if (error)
            logger()->debug("Could not remove old installer {}: {}", entry.path().string(), error.message());
    }
}

fs::path ensure_installer(std::string_view url_text, std::string_view filename, const UpdateSite& site)
{
    const std::string url = util::strip(url_text);
    const std::string name = installer_file_name(filename);
    if (url.empty() || name.empty())
        throw UpdateValueError("missing url or filename");
    // The slash is part of the test; without it, a longer host name that begins with the same text
    // would match.
    if (!url.starts_with(site.website_url + "/"))
        throw UpdateValueError("The installer address is not on the maker's web site");
    net::Url address;
    try {
        address = net::parse_url(url);
    } catch (const std::invalid_argument& e) {
        throw UpdateValueError(std::string("Invalid installer address: ") + e.what());
    }

    cleanup_old_installers(name, site);
    const fs::path destination = installer_path(name, site);
    fs::create_directories(destination.parent_path());
    std::error_code error;
    // On failure file_size returns a huge number, which would pass the size test, so the error has
    // to be checked after it.
    if (fs::is_regular_file(destination, error) && fs::file_size(destination, error) > 0 && !error)
        return destination;

    net::BlockingHttpClient client(client_options(address, INSTALLER_LIMIT));
    net::Request request;
    request.url = address;
    request.timeouts = net::Timeouts::all(DOWNLOAD_TIMEOUT);
    net::Response reply;
    try {
        // Transport and redirect failures are both turned into UpdateHttpError, the kind
        // run_app_update reports as a result.
        reply = net::send_following_redirects(client, request, MAX_REDIRECTS, installer_redirect_allowed);
    } catch (const net::HttpError& e) {
        throw UpdateHttpError(e.what());
    } catch (const net::RedirectError& e) {
        throw UpdateHttpError(e.what());
    }
    if (!success(reply.status))
        throw UpdateHttpError("HTTP " + std::to_string(reply.status) + " from " + address.origin());
    // An empty file would not pass the reuse test above, so it is refused before it is written.
    if (reply.body.empty())
        throw UpdateHttpError("The installer download from " + address.origin() + " was empty");
    write_whole(destination, reply.body);
    return destination;
}

Value run_app_update(std::string_view url, std::string_view filename, const UpdateSite& site)
{
    // Held through the whole download. A second call for the same installer waits, then finds the
    // finished file and returns it.
    std::lock_guard lock(update_mutex());
    fs::path path;
    // Only the two update errors become a result with success false. Others, such as a
    // filesystem_error from write_whole, go on to the caller.
    try {
        path = ensure_installer(url, filename, site);
    } catch (const UpdateValueError& error) {
        logger()->error("Update download failed: {}", error.what());
        return Value{{"success", false}, {"error", error.what()}};
    } catch (const UpdateHttpError& error) {
        logger()->error("Update download failed: {}", error.what());
        return Value{{"success", false}, {"error", error.what()}};
    }
    // Nothing downloaded is run here: the user installs it.
    return Value{{"success", true}, {"path", path.string()},
        {"message", "The installer was downloaded to " + path.string()
                + ". Updates are not installed automatically on this system: run the installer yourself."}};
}

} // namespace corvanta::cloud
