/*
 * Runs the asset catalog views behind a real HTTP listener and checks what a browser would get
 * back from listing, importing and previewing assets. Each test starts with a fake maker site that
 * serves a small catalog and a few files, and the views are pointed at it through a site
 * configuration. Requests travel from the HTTP client to the listener, from there to the fake
 * site, and the answers are compared with the stored records and the captured log. The listener
 * works on its own copy of the configuration, so a test that changes the site has to start the
 * listener again.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "fakes/fake_maker_site.h"
#include "support/log_capture.h"
#include "views/catalog_views.h"
#include "loopback_host.h"
#include "views_fixture.h"
#include "web/csrf.h"
#include "web/web_host.h"

namespace corvanta::views {
namespace {

using testing::json;
using testing::Value;

// The tests index into these lists, so the order matters: audio 0 is Rain and audio 1 is Bell.
// Paths are relative to the site's base address. Rain's display name differs from the file name in
// its path, which keeps the two from being mixed up unnoticed.
const std::string CATALOG = R"({"assets": {
  "audio": [{"filename": "Rain.mp3", "download_path": "/files/rain_01.mp3", "tags": ["wet"]},
            {"filename": "Bell", "download_path": "/files/bell.wav"}],
  "img": [{"filename": "Sun.png", "download_path": "/files/sun.png", "thumb_path": "/thumbs/sun.png"}]}})";

// The catalog views on a real listener on 127.0.0.1, against the fake maker site.
class CatalogViewsTest : public testing::ViewsTest {
protected:
    // The fake site's address and the media directory must be known before the configuration is
    // filled in, and the configuration must be complete before the listener starts, because it is
    // copied at that point.
    void SetUp() override
    {
        testing::ViewsTest::SetUp();
        m_log = testing::LogCapture::attach("app");
        m_site.base = m_fake.base_url();
        m_site.cache_dir = m_dir / "client_assets";
        m_site.token = [] { return std::optional<std::string>("tok"); };
        m_site.system_trust = false;
        m_site.catalog_timeout = std::chrono::seconds(2);
        m_site.download_timeout = std::chrono::seconds(2);
        // In bytes. The small files pass, while huge.png with its 8192 bytes is twice the limit
        // and makes both import and preview fail.
        m_site.download_limit = 4096;
        m_fake.set_catalog(CATALOG);
        m_fake.add_file("/files/rain_01.mp3", "rain bytes", "audio/mpeg");
        m_fake.add_file("/files/sun.png", "png bytes", "image/png");
        m_fake.add_file("/thumbs/sun.png", "thumb", "image/png");
        // Markup that a browser could run, served with its true type. The preview test uses this
        // page and the SVG to check that the type is replaced.
        m_fake.add_file("/files/page.html", "<script>alert(1)</script>", "text/html");
        m_fake.add_file("/files/pic.svg", "<svg/>", "image/svg+xml");
        m_fake.add_file("/files/huge.png", std::string(8192, 'x'), "image/png");

        start_host(m_site);
    }
    // Takes things down in the reverse order of SetUp: the client before the host it talks to, and
    // the log capture only after the host is gone. The base fixture goes last.
    void TearDown() override
    {
        m_client.reset();
        m_host.reset();
        m_log->detach("app");
        testing::ViewsTest::TearDown();
    }

    // (Re)starts the listener with views over `site`.
    void start_host(const media::CatalogSite& site)
    {
        // The old client holds the old port, so it is dropped together with the old host before a
        // new pair is made.
        m_client.reset();
        m_host.reset();
        // The lambda captures the site by value. Later changes to m_site do not reach the running
        // views until this method is called again.
        m_host = std::make_unique<web::WebHost>(testing::loopback_host_config(m_media, catalog_views(CatalogViewConfig{.site = [site] { return site; }})));
        m_host->start();
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_host->port());
        // Seconds, far above the two-second limits towards the maker site, so a slow site shows up
        // as the view's own error reply and not as a client timeout.
        m_client->set_read_timeout(30, 0);
    }

    // The same token goes out as cookie and as header, since the CSRF check compares the two.
    httplib::Headers post_headers() const
    {
        return {{"Cookie", std::string(web::CSRF_COOKIE_NAME) + "=" + m_token}, {"X-CSRFToken", m_token}};
    }
    // `kind` is the path segment, "audio" or "images". The body is sent as it stands, which lets
    // tests post text that is not JSON.
    httplib::Result import(const std::string& kind, const std::string& body)
    {
        return m_client->Post(("/api/asset_catalog/" + kind + "/import").c_str(), post_headers(), body, "application/json");
    }
    // Encoding keeps the address in one piece as a single query value, even if it contains
    // characters such as & or ?.
    httplib::Result preview(const std::string& url)
    {
        return m_client->Get(("/api/asset_catalog/preview?url=" + web::percent_encode(url)).c_str());
    }

    fakes::FakeMakerSite m_fake;
    media::CatalogSite m_site;
    std::shared_ptr<testing::LogCapture> m_log;
    std::unique_ptr<web::WebHost> m_host;
    std::unique_ptr<httplib::Client> m_client;
    // Google Test builds a new fixture object for each test, so the token is constant within a
    // test and differs between tests.
    std::string m_token = web::mint_csrf_token();
};

// Follows the installed flag from a record saved by hand to one created through the import view,
// then checks that images are judged separately.
TEST_F(CatalogViewsTest, list_marks_installed_items_and_follows_an_import)
{
    data::AudioFile shipped;
    shipped.name = "Bell";
    // This equals the catalog's filename for Bell, which is how the list can tell that the item is
    // already present.
    shipped.system_asset_name = "Bell";
    shipped.is_system_asset = true;
    shipped.store_file("wav", "bell.wav");
    shipped.save();

    auto reply = m_client->Get("/api/asset_catalog/audio");
    // The result is empty when the transport fails. Stopping here avoids dereferencing it below.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    Value body = json(reply->body);
    ASSERT_EQ(body["data"].size(), 2u);
    EXPECT_EQ(body["data"][0]["installed"], false);
    EXPECT_EQ(body["data"][1]["installed"], true);
    // The list hands out an absolute address: the base followed by the entry's download_path. The
    // import below posts that same address back.
    EXPECT_EQ(body["data"][0]["filepath"], m_site.base + "/files/rain_01.mp3");

    // Optional fields are sent as null and an unknown key is added. The import has to accept both.
    auto imported = import("audio", R"({"filename": "Rain.mp3", "filepath": ")" + m_site.base
            + R"(/files/rain_01.mp3", "category": null, "tags": null, "extra": 1})");
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->status, 200) << imported->body;
    Value row = json(imported->body)["data"];
    EXPECT_EQ(row["name"], "Rain.mp3");
    EXPECT_EQ(row["catalog_filename"], "Rain.mp3");
    // A null category comes back as an empty string and null tags as an empty array, so the page
    // never receives null for them.
    EXPECT_EQ(row["category"], "");
    EXPECT_EQ(row["tags"], Value::array());
    EXPECT_EQ(row["delete_url"], "/audio_files/" + row["id"].get<std::string>() + "/delete");
    auto record = data::AudioFile::find(row["id"].get<std::string>());
    ASSERT_TRUE(record);
    EXPECT_EQ(read_file(record->file_path()), "rain bytes");

    // A second request is needed because the flag is worked out from the stored records at the
    // time of listing.
    body = json(m_client->Get("/api/asset_catalog/audio")->body);
    EXPECT_EQ(body["data"][0]["installed"], true);
    // The pictures list is its own folder and model.
    body = json(m_client->Get("/api/asset_catalog/images")->body);
    ASSERT_EQ(body["data"].size(), 1u);
    EXPECT_EQ(body["data"][0]["installed"], false);
}

// No list succeeds before these failures, so there is no earlier catalog to fall back on and the
// error itself reaches the client.
TEST_F(CatalogViewsTest, list_failures_without_a_cache)
{
    struct Case {
        int site_status; // 0: site unreachable
        int status;
        std::string error;
        std::string log;
    };
    // A 403 from the site is reported as 401, just like a 401, while a server error and a dead
    // connection both become 502. The unreachable case must stay last: it leaves the listener
    // pointed at a dead address, where scripted replies of the fake site have no effect.
    const std::vector<Case> cases{
        {401, 401, "Log in to access the asset library.", "asset_catalog: remote auth failed: "},
        {403, 401, "Log in to access the asset library.", "asset_catalog: remote auth failed: "},
        {500, 502, "Could not reach the asset catalog. Check your internet connection.", "asset_catalog: remote fetch failed: "},
        {0, 502, "Could not reach the asset catalog. Check your internet connection.", "asset_catalog: remote fetch failed: "},
    };
    for (const auto& c : cases) {
        // Without this, a message logged by an earlier case could satisfy the check for the
        // current one.
        m_log->clear();
        if (c.site_status) {
            m_fake.script("GET", fakes::FakeMakerSite::CATALOG_PATH, c.site_status, "{}");
        } else {
            // Works on a copy so that m_site keeps the address of the fake site.
            media::CatalogSite down = m_site;
            down.base = "http://127.0.0.1:1";
            start_host(down);
        }
        auto reply = m_client->Get("/api/asset_catalog/audio");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(json(reply->body)["error"], c.error);
        EXPECT_TRUE(m_log->contains(c.log)) << c.log;
    }
}

// The reply is valid JSON but an array where an object is expected. That counts as a server error,
// not as an unreachable site, and the message names the type found.
TEST_F(CatalogViewsTest, list_of_a_non_object_catalog_is_a_server_error)
{
    m_fake.script("GET", fakes::FakeMakerSite::CATALOG_PATH, 200, "[]");
    auto reply = m_client->Get("/api/asset_catalog/images");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(json(reply->body)["error"], "Catalog returned non-object: array");
    EXPECT_TRUE(m_log->contains("asset_catalog: unexpected error: "));
}

TEST_F(CatalogViewsTest, import_refusals)
{
    const std::string base = m_site.base;
    // Occupies the name Sun.png so that the import of the same asset below is answered with 409.
    data::ImageFile taken;
    taken.name = "Sun.png";
    taken.system_asset_name = "Sun.png";
    taken.store_file("png", "sun.png");
    taken.save();
    struct Case {
        std::string kind;
        std::string body;
        int status;
        std::string error;
    };
    const std::vector<Case> cases{
        {"audio", "{not json", 400, "Invalid JSON body"},
        {"audio", "[1]", 400, "Invalid JSON body"},
        {"audio", R"({"filename": "A.mp3"})", 400, "filename and filepath are required"},
        {"audio", R"({"filename": 0, "filepath": ")" + base + R"(/a.mp3"})", 400, "filename and filepath are required"},
        {"audio", R"({"filename": "A.mp3", "filepath": 5})", 400, "filename and filepath are required"},
        {"audio", R"({"filename": "A.mp3", "filepath": "http://127.0.0.2/a.mp3"})", 400, "filepath must be on " + base},
        {"audio", R"({"filename": "A.mp3", "filepath": ")" + base + R"(.evil/a.mp3"})", 400, "filepath must be on " + base},
        {"audio", R"({"filename": "A.mp3", "filepath": ")" + base + R"(@127.0.0.2/a.mp3"})", 400, "filepath must be on " + base},
        {"audio", R"({"filename": "A.txt", "filepath": ")" + base + R"(/files/a.txt"})", 400, "Extension '.txt' is not allowed."},
        {"images", R"({"filename": "Sun.png", "filepath": ")" + base + R"(/files/sun.png"})", 409, "Asset 'Sun.png' is already installed."},
        {"images", R"({"filename": "Gone.png", "filepath": ")" + base + R"(/files/gone.png"})", 502, "Download failed. Please try again."},
        {"images", R"({"filename": "Huge.png", "filepath": ")" + base + R"(/files/huge.png"})", 502, "Download failed. Please try again."},
    };
    for (const auto& c : cases) {
        auto reply = import(c.kind, c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << c.body;
        EXPECT_EQ(json(reply->body)["error"], c.error) << c.body;
    }
    // No refused import may leave a record behind. The single image is the one saved at the top of
    // this test.
    EXPECT_EQ(data::AudioFile::all().size(), 0u);
    EXPECT_EQ(data::ImageFile::all().size(), 1u);
    EXPECT_TRUE(m_log->contains("asset_catalog: download failed: "));

    // The import route refuses GET with a JSON error, in the same form as the other refusals.
    auto get = m_client->Get("/api/asset_catalog/audio/import");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    EXPECT_EQ(json(get->body)["error"], "Method not allowed");
}

TEST_F(CatalogViewsTest, preview_passes_only_safe_types_under_a_sandbox)
{
    const std::string base = m_site.base;
    struct Case {
        std::string url;
        int status;
        std::string body;
        std::string content_type;
    };
    // Image and audio types pass through unchanged. HTML and SVG keep their bytes but are
    // relabelled as application/octet-stream, so a browser does not render them. A missing or
    // foreign address is the caller's error, 400; a failed or oversized fetch is the site's, 502.
    const std::vector<Case> cases{
        {base + "/files/sun.png", 200, "png bytes", "image/png"},
        {base + "/files/rain_01.mp3", 200, "rain bytes", "audio/mpeg"},
        {base + "/files/page.html", 200, "<script>alert(1)</script>", "application/octet-stream"},
        {base + "/files/pic.svg", 200, "<svg/>", "application/octet-stream"},
        {"", 400, "", ""},
        {"http://127.0.0.2/x.png", 400, "", ""},
        {base + "/files/missing.png", 502, "", ""},
        {base + "/files/huge.png", 502, "", ""},
    };
    for (const auto& c : cases) {
        // The empty case leaves out the url parameter altogether instead of sending it with an
        // empty value.
        auto reply = c.url.empty() ? m_client->Get("/api/asset_catalog/preview") : preview(c.url);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << c.url;
        EXPECT_EQ(reply->body, c.body) << c.url;
        // Failed previews have an empty body, so the type and the two protective headers are
        // checked just for delivered content.
        if (c.status == 200) {
            EXPECT_EQ(reply->get_header_value("Content-Type"), c.content_type) << c.url;
            EXPECT_EQ(reply->get_header_value("X-Content-Type-Options"), "nosniff") << c.url;
            EXPECT_EQ(reply->get_header_value("Content-Security-Policy"), "sandbox") << c.url;
        }
    }
    EXPECT_TRUE(m_log->contains("asset_catalog: preview fetch failed: "));
}

} // namespace
} // namespace corvanta::views
