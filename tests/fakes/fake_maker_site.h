#pragma once
// A fake of the maker's web site on 127.0.0.1 (plain HTTP): the asset catalog
// document at /corvanta/asset-catalog/, catalog files (and the release feed and
// installers) at any path, and the usage report endpoint, which takes POSTs to
// /api/usage/report/ and answers the set status and headers (200 unless set).
//
// The catalog answers 304 when If-None-Match equals the set entity tag, else
// 200 with the document (and the ETag header when one is set). Files answer
// their bytes with the given content type (the server's default when it is
// empty; an empty body then goes without one). Redirects
// answer their status with a Location. A slow file sends its first half, then
// stalls for the given time before the rest. Everything else is 404. The
// scripts, request log and hold of ScriptedHttpServer apply on top.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "fakes/fake_awair.h"

namespace corvanta::fakes {

class FakeMakerSite : public ScriptedHttpServer {
public:
    FakeMakerSite();
    ~FakeMakerSite() override;

    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    static constexpr const char* CATALOG_PATH = "/corvanta/asset-catalog/";

    void set_catalog(std::string json, std::optional<std::string> etag = std::nullopt);
    void add_file(const std::string& path, std::string body, std::string content_type);
    void add_redirect(const std::string& path, int status, std::string location);
    void add_slow_file(const std::string& path, std::string body, std::chrono::milliseconds stall);
    static constexpr const char* USAGE_PATH = "/api/usage/report/";
    void set_usage_reply(int status, std::multimap<std::string, std::string> headers = {});

private:
    void answer(const httplib::Request& request, httplib::Response& response) override;

    struct File {
        std::string body;
        std::string content_type;
        std::chrono::milliseconds stall{0};
    };
    std::string m_catalog = "{}";
    std::optional<std::string> m_etag;
    std::map<std::string, File> m_files;
    std::map<std::string, std::pair<int, std::string>> m_redirects;
    int m_usage_status = 200;
    std::multimap<std::string, std::string> m_usage_headers;
};

} // namespace corvanta::fakes
