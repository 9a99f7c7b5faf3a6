/*
 * Setters store replies under m_mutex, and answer() picks one by method and path. The order of its
 * tests settles conflicts: usage POSTs come before the GET-only check, then the catalog, then
 * redirects, then files. A redirect therefore hides a file stored at the same path, and neither
 * can replace the catalog.
 */
#include "fakes/fake_maker_site.h"

#include <algorithm>
#include <memory>
#include <thread>

#include <httplib.h>

namespace corvanta::fakes {

FakeMakerSite::FakeMakerSite() { listen_on("127.0.0.1", 0, nullptr); }

// Stops serving while the members answer() reads still exist; by the time the base destructor runs
// they are gone.
FakeMakerSite::~FakeMakerSite() { stop(); }

std::string FakeMakerSite::base_url() const { return "http://" + address(); }

// Leaving out the tag clears an earlier one, so every catalog request then gets the full document.
void FakeMakerSite::set_catalog(std::string json, std::optional<std::string> etag)
{
    std::lock_guard lock(m_mutex);
    m_catalog = std::move(json);
    m_etag = std::move(etag);
}

void FakeMakerSite::add_file(const std::string& path, std::string body, std::string content_type)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = File{std::move(body), std::move(content_type), {}};
}

void FakeMakerSite::add_redirect(const std::string& path, int status, std::string location)
{
    std::lock_guard lock(m_mutex);
    m_redirects[path] = {status, std::move(location)};
}

void FakeMakerSite::add_slow_file(const std::string& path, std::string body, std::chrono::milliseconds stall)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = File{std::move(body), "application/octet-stream", stall};
}

void FakeMakerSite::set_usage_reply(int status, std::multimap<std::string, std::string> headers)
{
    std::lock_guard lock(m_mutex);
    m_usage_status = status;
    m_usage_headers = std::move(headers);
}

void FakeMakerSite::answer(const httplib::Request& request, httplib::Response& response)
{
    if (request.method == "POST" && request.path == USAGE_PATH) {
        response.status = m_usage_status;
        for (const auto& [name, value] : m_usage_headers)
            response.set_header(name, value);
        return;
    }
    if (request.method != "GET") {
        response.status = 405;
        return;
    }
    if (request.path == CATALOG_PATH) {
        // The header is compared as one whole string, so a list of several tags does not match
        // even if it contains the set one.
        if (m_etag && request.has_header("If-None-Match") && request.get_header_value("If-None-Match") == *m_etag) {
            response.status = 304;
            return;
        }
        if (m_etag)
            response.set_header("ETag", *m_etag);
        response.status = 200;
        response.set_content(m_catalog, "application/json");
        return;
    }
    if (auto redirect = m_redirects.find(request.path); redirect != m_redirects.end()) {
        response.status = redirect->second.first;
        response.set_header("Location", redirect->second.second);
        return;
    }
    auto file = m_files.find(request.path);
    if (file == m_files.end()) {
        response.status = 404;
        response.set_content("not found", "text/plain");
        return;
    }
    response.status = 200;
    if (file->second.stall.count() == 0) {
        // The body is assigned directly because set_content() would set a Content-Type as well.
        response.body = file->second.body;
        if (!file->second.content_type.empty())
            response.set_header("Content-Type", file->second.content_type);
        return;
    }
    // Runs after the handler, outside the server's lock.
    auto body = std::make_shared<std::string>(file->second.body);
    auto stall = file->second.stall;
    // The provider shares ownership of a copy of the body, so replacing the entry in m_files
    // cannot disturb a transfer under way.
    response.set_content_provider(body->size(), file->second.content_type,
        [body, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // With 5 bytes, the call at offset 0 writes 2, and the call at offset 2 sleeps and
            // writes the other 3. A 1-byte body has a half of 0, so it stalls before anything is
            // sent.
            std::size_t half = body->size() / 2;
            if (offset < half) {
                sink.write(body->data(), half);
                return true;
            }
            std::this_thread::sleep_for(stall);
            sink.write(body->data() + offset, body->size() - offset);
            return true;
        });
}

} // namespace corvanta::fakes
