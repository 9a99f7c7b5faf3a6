/*
 * Runs the asset catalog code against a fake site and checks listing with its disk cache, the
 * startup refresh, preview downloads and imports. Each test loads answers into the fake, calls a
 * media function with the shared m_site, then compares the result with the requests the fake
 * recorded, the cache file, the captured log or the stored records. Site settings are plain
 * members, so a test changes the base, a limit or the token before the call. The table tests reuse
 * one fixture for all their cases, so they clear the cache, requests or scripts between rounds
 * wherever a leftover would change the next outcome.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_maker_site.h"
#include "support/log_capture.h"
#include "media/asset_catalog.h"
#include "media/media_fixture.h"
#include "util/json_text.h"

namespace corvanta::testing {
namespace {

using media::CatalogExistsError;
using media::CatalogImportEntry;
using media::CatalogNetworkError;
using media::CatalogValueError;
using util::Value;
using namespace std::chrono_literals;

constexpr const char* CATALOG_LOGGER = "baseapp.asset_catalog";

class AssetCatalogTest : public MediaDatabaseTest {
protected:
    // The base SetUp runs first because the cache path below is built from its m_dir. The fake is
    // a member, so it already exists when base_url() is read.
    void SetUp() override
    {
        MediaDatabaseTest::SetUp();
        m_log = LogCapture::attach(CATALOG_LOGGER);
        m_site.base = m_fake.base_url();
        m_site.cache_dir = m_dir / "media" / "client_assets";
        // The callback reads m_token when it is called, not here, so a test can reset or replace
        // the token after SetUp. A copy of m_site keeps the same callback and still sees this
        // fixture's token.
        m_site.token = [this] { return m_token; };
        m_site.system_trust = false;
        m_site.catalog_timeout = 2s;
        m_site.download_timeout = 2s;
    }
    void TearDown() override
    {
        // Detaching uses the same logger name as attaching; the two must change together or the
        // capture stays registered after the test.
        m_log->detach(CATALOG_LOGGER);
        MediaDatabaseTest::TearDown();
    }

    std::string cache_text() const { return read_file(m_site.cache_file()); }
    bool has_cache() const { return std::filesystem::exists(m_site.cache_file()); }
    void write_cache(const std::string& text) const { write_file(m_site.cache_file(), text); }
    std::string header_of(std::size_t index, const std::string& name) const
    {
        auto requests = m_fake.requests();
        auto found = requests.at(index).headers.find(name);
        return found == requests.at(index).headers.end() ? "<none>" : found->second;
    }
    std::size_t catalog_requests() const { return m_fake.count("GET", fakes::FakeMakerSite::CATALOG_PATH); }

    fakes::FakeMakerSite m_fake;
    media::CatalogSite m_site;
    std::optional<std::string> m_token = "tok-123";
    std::shared_ptr<LogCapture> m_log;
};

// Each entry stands for one input rule: an element that isn't an object, an object without a
// required key, full entries, and optional fields that are missing, empty or of the wrong type.
// Changing an entry changes the counts in the listing test.
const std::string SAMPLE_CATALOG = R"({"version": 3, "assets": {"audio": [
    "stray text",
    {"filename": "Broken.mp3"},
    {"filename": "Rain.mp3", "download_path": "/files/rain_01.mp3", "thumb_path": "/t/rain.png", "category": "  Nature  ", "tags": ["wet", " wet "], "type": "loop"},
    {"filename": "Wind.ogg", "download_path": "/files/wind.ogg", "category": 5, "tags": "a, b"}],
  "img": [
    {"filename": "Sun.png", "download_path": "/files/sun.png", "thumb_path": "/thumbs/sun small.png"},
    {"filename": "Moon.png", "download_path": "/files/moon.png", "thumb_path": ""},
    {"filename": "Star.png", "download_path": "/files/star.png", "thumb_path": 7, "type": 0}]}})";

// ---- catalog client and cache ----

TEST_F(AssetCatalogTest, listing_builds_item_records_and_caches_the_document)
{
    m_fake.set_catalog(SAMPLE_CATALOG, "\"v1\"");
    // Of the four audio elements, the text and Broken.mp3 are dropped, which leaves Rain.mp3 and
    // Wind.ogg.
    auto audio = media::fetch_remote_catalog("audio", m_site);
    const std::string base = m_site.base;
    ASSERT_EQ(audio.size(), 2u);
    // Comparing the dumped text fixes the key order as well as the values. A sound's preview is
    // the sound itself although Rain has a thumb_path, the category loses its outer spaces, and
    // "wet" and " wet " become one tag.
    EXPECT_EQ(audio[0].dump(), Value({{"filename", "Rain.mp3"}, {"filepath", base + "/files/rain_01.mp3"},
        {"preview_url", media::catalog_preview_url(base + "/files/rain_01.mp3")}, {"category", "Nature"},
        {"tags", Value::array({"wet"})}, {"type", "loop"}}).dump());
    // Optional fields of the wrong type become empty instead of being converted: the category 5
    // doesn't turn into "5", and the tags text "a, b" isn't split at the comma.
    EXPECT_EQ(audio[1]["category"], "");
    EXPECT_EQ(audio[1]["tags"], Value::array());
    EXPECT_EQ(audio[1]["type"], "");
    // One warning for the object without download_path, none for the text.
    std::size_t warnings = 0;
    for (const auto& line : m_log->lines())
        warnings += line.message.starts_with("asset_catalog: skipping item missing required keys: ") ? 1 : 0;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(m_log->contains("{'filename': 'Broken.mp3'}"));

    auto images = media::fetch_remote_catalog("img", m_site);
    ASSERT_EQ(images.size(), 3u);
    // Pictures are previewed by their thumb_path when it is a non-empty string. Moon has an empty
    // one and Star has the number 7, so both fall back to the full picture.
    EXPECT_EQ(images[0]["preview_url"], media::catalog_preview_url(base + "/thumbs/sun small.png"));
    EXPECT_EQ(images[1]["preview_url"], media::catalog_preview_url(base + "/files/moon.png"));
    EXPECT_EQ(images[2]["preview_url"], media::catalog_preview_url(base + "/files/star.png"));
    EXPECT_EQ(images[2]["type"], "");

    // The first listing fetched once (with the token) and cached; the second read the cache.
    EXPECT_EQ(catalog_requests(), 1u);
    EXPECT_EQ(header_of(0, "authorization"), "Token tok-123");
    auto envelope = util::parse_json(cache_text());
    EXPECT_EQ(envelope["etag"], "\"v1\"");
    // The cache holds the whole document as received, including the entries the listing skipped.
    // Filtering therefore happens on each listing, not when the cache is written.
    EXPECT_EQ(envelope["catalog"], util::parse_json(SAMPLE_CATALOG));
    EXPECT_EQ(cache_text().find('\n'), std::string::npos);
}

TEST_F(AssetCatalogTest, cache_file_is_one_ascii_line_in_key_order)
{
    media::write_envelope("e", util::parse_json(R"({"b": 1, "a": ["\u00e9\ud83d\ude00", true]})"), m_site);
    EXPECT_EQ(cache_text(), R"({"etag": "e", "catalog": {"b": 1, "a": ["\u00e9\ud83d\ude00", true]}})");
}

TEST_F(AssetCatalogTest, a_cache_is_used_without_any_request_whatever_it_holds)
{
    struct Case {
        std::string cache;
        std::size_t audio_items;
    };
    // A cache is usable as soon as its "catalog" is an object, even without an etag. Badly shaped
    // "assets" inside it mean an empty listing, not an error and not a new download.
    const std::vector<Case> cases{
        {R"({"etag": "x", "catalog": {}})", 0},
        {R"({"etag": "x", "catalog": {"assets": {"audio": [{"filename": "A.wav", "download_path": "/a.wav"}]}}})", 1},
        {R"({"etag": "x", "catalog": {"assets": []}})", 0},
        {R"({"etag": "x", "catalog": {"assets": {"audio": "nope"}}})", 0},
        {R"({"catalog": {"assets": {"audio": null}}})", 0},
    };
    // The site is set to fail, so a listing that ignored the cache would throw here instead of
    // quietly getting a good answer.
    m_fake.script("GET", fakes::FakeMakerSite::CATALOG_PATH, 500, "down");
    for (const auto& c : cases) {
        write_cache(c.cache);
        EXPECT_EQ(media::fetch_remote_catalog("audio", m_site).size(), c.audio_items) << c.cache;
    }
    EXPECT_EQ(catalog_requests(), 0u);
}

TEST_F(AssetCatalogTest, an_unusable_cache_counts_as_none_and_is_rewritten)
{
    // These cover an empty file, broken JSON, roots that aren't objects, a missing or null
    // catalog, and bytes that aren't UTF-8. Each must behave as if there were no file, without an
    // exception reaching the caller.
    const std::vector<std::string> unusable{
        "", "{not json", "[1, 2]", "\"text\"", "null", R"({"etag": "x"})", R"({"etag": "x", "catalog": null})",
        "\xff\xfe{}"};
    m_fake.set_catalog(R"({"assets": {"audio": [{"filename": "A.wav", "download_path": "/a.wav"}]}})", "\"v2\"");
    for (const auto& text : unusable) {
        write_cache(text);
        EXPECT_FALSE(media::load_cached_catalog(m_site).has_value()) << text;
        EXPECT_EQ(media::fetch_remote_catalog("audio", m_site).size(), 1u) << text;
        EXPECT_EQ(util::parse_json(cache_text())["etag"], "\"v2\"") << text;
    }
    // Requests aren't cleared in the loop, so the total proves one download for each of the eight
    // texts.
    EXPECT_EQ(catalog_requests(), unusable.size());
}

TEST_F(AssetCatalogTest, listing_without_cache_fails_by_kind_and_caches_nothing)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<int> network_status; // network error with this status; none: value error
        std::string message_start;
    };
    // Any status other than success is a network error that carries the status, and a redirect
    // counts as one too. A successful answer that isn't a JSON object is a value error. An empty
    // message_start matches any text, so for "not json" only the kind of error is checked.
    const std::vector<Case> cases{
        {"refused", 401, "{}", 401, "HTTP 401 from "},
        {"server error", 503, "{}", 503, "HTTP 503 from "},
        {"redirect is not followed", 302, "", 302, "HTTP 302 from "},
        {"not json", 200, "<html>", std::nullopt, ""},
        {"array", 200, "[]", std::nullopt, "Catalog returned non-object: array"},
        {"text", 200, "\"x\"", std::nullopt, "Catalog returned non-object: text"},
    };
    for (const auto& c : cases) {
        m_fake.script("GET", fakes::FakeMakerSite::CATALOG_PATH, c.status, c.body);
        // An exception of another type isn't caught and fails the test, while ADD_FAILURE lets the
        // remaining cases run when nothing is thrown.
        try {
            media::fetch_remote_catalog("audio", m_site);
            ADD_FAILURE() << c.name;
        } catch (const CatalogNetworkError& e) {
            EXPECT_EQ(e.status(), c.network_status) << c.name;
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message_start)) << c.name << ": " << e.what();
        } catch (const CatalogValueError& e) {
            EXPECT_FALSE(c.network_status) << c.name;
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message_start)) << c.name << ": " << e.what();
        }
        // The 401 and 503 bodies are "{}", a valid catalog object. If one were cached, later
        // listings would be empty and would never ask the site again.
        EXPECT_FALSE(has_cache()) << c.name;
    }
}

TEST_F(AssetCatalogTest, listing_without_token_sends_no_authorization)
{
    m_token.reset();
    m_fake.set_catalog("{}");
    // A document without "assets" is a valid, empty listing, so this call must not throw; only the
    // header matters here.
    media::fetch_remote_catalog("audio", m_site);
    EXPECT_EQ(header_of(0, "authorization"), "<none>");
}

TEST_F(AssetCatalogTest, the_token_goes_only_to_verified_https_or_this_machine)
{
    // Only the headers are built here: nothing is sent to these addresses.
    struct Case {
        const char* base;
        bool system_trust;
        bool carries_token;
    };
    // Plain http gets the token only for a loopback host, where system_trust makes no difference;
    // https also needs system_trust. A private network address doesn't count as this machine,
    // "localhost.example.com" shows that the whole host name is compared, and text that can't be
    // read as an address gets no token.
    const Case cases[] = {
        {"http://example.com", true, false},
        {"http://192.168.1.20:8000", true, false},
        {"http://localhost.example.com", true, false},
        {"https://example.com", false, false}, // a peer nobody verifies
        {"https://example.com", true, true},
        {"http://127.0.0.1:8000", false, true},
        {"http://localhost:8000", false, true},
        {"http://[::1]:8000", false, true},
        {"not an address", true, false},
    };
    for (const auto& c : cases) {
        media::CatalogSite site = m_site;
        site.base = c.base;
        site.system_trust = c.system_trust;
        // Without permission the list has no Authorization entry at all, not one with an empty
        // value.
        const media::HeaderList expected = c.carries_token
            ? media::HeaderList{{"Authorization", "Token tok-123"}}
            : media::HeaderList{};
        EXPECT_EQ(media::auth_headers(site), expected) << c.base << " " << c.system_trust;
    }
}

TEST_F(AssetCatalogTest, unreachable_site_is_a_network_error_without_status)
{
    // Nothing is expected to listen on port 1, so the connection fails before any HTTP answer
    // exists. That is why the error has no status, unlike the 401 or 503 cases above.
    m_site.base = "http://127.0.0.1:1";
    try {
        media::fetch_remote_catalog("audio", m_site);
        FAIL();
    } catch (const CatalogNetworkError& e) {
        EXPECT_FALSE(e.status().has_value());
    }
}

TEST_F(AssetCatalogTest, entity_tag_is_the_header_or_the_body_digest)
{
    // sha256("{}")
    const std::string digest = "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";
    // A header value is stored exactly as sent, with its W/ prefix and quotes, so it can be
    // returned unchanged as If-None-Match. A missing header and an empty one both fall back to the
    // SHA-256 of the body in hex.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"W/\"weak\"", "W/\"weak\""}, {std::nullopt, digest}, {"", digest}};
    for (const auto& [etag, stored] : cases) {
        // Without this removal the second round would be answered from the first round's cache and
        // the new entity tag would never be seen.
        std::filesystem::remove(m_site.cache_file());
        m_fake.set_catalog("{}", etag);
        media::fetch_remote_catalog("audio", m_site);
        EXPECT_EQ(util::parse_json(cache_text())["etag"], stored);
    }
}

TEST_F(AssetCatalogTest, write_failure_after_a_fetch_still_lists_and_fetches_again)
{
    m_fake.set_catalog(R"({"assets": {"img": [{"filename": "S.png", "download_path": "/s.png"}]}})");
    // A file where the cache folder should be.
    write_file(m_site.cache_dir, "in the way");
    EXPECT_EQ(media::fetch_remote_catalog("img", m_site).size(), 1u);
    EXPECT_EQ(media::fetch_remote_catalog("img", m_site).size(), 1u);
    // The blocked folder means that neither call can leave a cache, so the second one has to go to
    // the site again. The failed write costs a request but not the listing.
    EXPECT_EQ(catalog_requests(), 2u);
    EXPECT_TRUE(m_log->contains("asset_catalog: failed to write cache after fetch: "));
}

TEST_F(AssetCatalogTest, startup_refresh_table)
{
    // Once the JSON escapes are decoded the stored tag is W/"old", the same tag the fake is given
    // below, so a conditional request can be answered with 304.
    const std::string cached = R"({"etag": "W/\"old\"", "catalog": {"assets": {}}})";
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::string cache;              // "" : none
        int status;                     // 0: the fake's catalog answer
        std::string body;
        std::string expected_if_none_match; // "<none>" when absent; "" when no request
        std::string log;
        bool cache_replaced;
    };
    // A refresh always asks the site when there is a token, even with a usable cache, unlike a
    // listing. A stored etag that isn't text can't serve as a condition, so the number 5 leads to
    // a full download. Every failure leaves the old cache in place.
    const std::vector<Case> cases{
        {"no token", std::nullopt, cached, 0, "", "", "asset_catalog: no stored token yet, skipping startup sync", false},
        {"unchanged", "t", cached, 0, "", "W/\"old\"", "asset_catalog: startup sync \u2014 catalog unchanged (304)", false},
        {"numeric etag sends no condition", "t", R"({"etag": 5, "catalog": {}})", 0, "", "<none>",
            "asset_catalog: startup sync \u2014 catalog updated and cached", true},
        {"no cache", "t", "", 0, "", "<none>", "asset_catalog: startup sync \u2014 catalog updated and cached", true},
        {"redirect", "t", cached, 302, "", "W/\"old\"", "asset_catalog: startup sync failed (HTTP 302): ", false},
        {"server error", "t", cached, 500, "x", "W/\"old\"", "asset_catalog: startup sync failed (HTTP 500): ", false},
        {"not json", "t", cached, 200, "{oops", "W/\"old\"", "asset_catalog: startup sync \u2014 invalid JSON: ", false},
        {"array", "t", cached, 200, "[]", "W/\"old\"", "asset_catalog: startup sync \u2014 expected object, got array",
            false},
    };
    for (const auto& c : cases) {
        // All state from the round before goes away here: an old script would answer this case,
        // and an old log line could satisfy the check on its own.
        std::filesystem::remove(m_site.cache_file());
        if (!c.cache.empty())
            write_cache(c.cache);
        m_fake.clear_requests();
        m_fake.clear_scripts();
        m_log->clear();
        // The "new" key marks the document served now, so a replaced cache can be told from the
        // old one.
        m_fake.set_catalog(R"({"assets": {"audio": []}, "new": true})", "W/\"old\"");
        // With status 0 the fake answers by itself and compares If-None-Match with its tag; any
        // other status forces a scripted answer.
        if (c.status)
            m_fake.script("GET", fakes::FakeMakerSite::CATALOG_PATH, c.status, c.body);
        m_token = c.token;

        // No exception is caught here, so each failure case also proves that the refresh reports
        // problems only through the log.
        media::sync_asset_catalog(m_site);

        EXPECT_TRUE(m_log->contains(c.log)) << c.name;
        if (c.expected_if_none_match.empty()) {
            EXPECT_EQ(catalog_requests(), 0u) << c.name;
        } else {
            // ASSERT stops before header_of(0) would look for a request that was never made.
            ASSERT_EQ(catalog_requests(), 1u) << c.name;
            EXPECT_EQ(header_of(0, "if-none-match"), c.expected_if_none_match) << c.name;
            EXPECT_EQ(header_of(0, "authorization"), "Token t") << c.name;
        }
        if (c.cache_replaced) {
            EXPECT_EQ(util::parse_json(cache_text())["catalog"]["new"], true) << c.name;
        } else if (!c.cache.empty()) {
            EXPECT_EQ(cache_text(), c.cache) << c.name;
        }
    }
}

TEST_F(AssetCatalogTest, startup_refresh_survives_an_unreachable_site)
{
    m_site.base = "http://127.0.0.1:1";
    media::sync_asset_catalog(m_site);
    EXPECT_TRUE(m_log->contains("asset_catalog: startup sync failed (network): "));
    EXPECT_FALSE(has_cache());
}

TEST_F(AssetCatalogTest, concurrent_cache_writers_each_leave_a_whole_file)
{
    std::vector<std::thread> writers;
    // Eight writers save 20 times each, 160 writes in all, and every writer repeats its own letter
    // 2000 times so that a file is large enough to be caught half written.
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([this, i] {
            for (int round = 0; round < 20; ++round)
                media::write_envelope("w" + std::to_string(i), Value{{"n", std::string(2000, 'a' + i)}}, m_site);
        });
    std::vector<std::thread> readers;
    std::atomic<int> torn{0};
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([this, &torn] {
            // The cache is never removed in this test, so once it exists each read must find a
            // complete envelope. A missing file before the first write isn't counted as torn.
            for (int round = 0; round < 50; ++round)
                if (has_cache() && !media::load_cached_catalog(m_site))
                    ++torn;
        });
    for (auto& t : writers)
        t.join();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(media::load_cached_catalog(m_site).has_value());
    // No temporary files are left beside the cache.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_site.cache_dir))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST(AssetCatalogPreviewUrl, form_encodes_the_source)
{
    // This is form encoding, not path encoding: the space becomes "+", "~" stays, and "é" becomes
    // its two UTF-8 bytes %C3%A9. The reader of the query has to decode it the same way.
    EXPECT_EQ(media::catalog_preview_url("http://h:1/a b&c~é"),
        "/api/asset_catalog/preview?url=http%3A%2F%2Fh%3A1%2Fa+b%26c~%C3%A9");
}

// ---- preview and import ----

TEST_F(AssetCatalogTest, address_rule)
{
    const std::string base = m_site.base;
    // The third and fourth addresses start with the base text but continue it, one with another
    // digit and one with more host name, so a plain prefix test would wrongly accept them. The
    // base must be followed by its end or by a path. The comparison is case-sensitive, so "HTTP"
    // is refused.
    const std::vector<std::pair<std::string, bool>> cases{
        {base + "/files/a.mp3", true},
        {base, true},
        {base + "0/files/a.mp3", false},
        {base + ".evil.example/a.mp3", false},
        {"HTTP" + base.substr(4) + "/a.mp3", false},
        {"https://elsewhere.example/a.mp3", false},
        {"", false},
    };
    for (const auto& [address, accepted] : cases) {
        if (accepted) {
            EXPECT_NO_THROW(media::validate_catalog_filepath(address, m_site)) << address;
            continue;
        }
        try {
            media::validate_catalog_filepath(address, m_site);
            ADD_FAILURE() << address;
        } catch (const CatalogValueError& e) {
            EXPECT_EQ(std::string(e.what()), "filepath must be on " + base);
        }
    }
}

TEST_F(AssetCatalogTest, preview_download_table)
{
    const std::string base = m_site.base;
    m_fake.add_file("/files/a.mp3", "ID3 sound", "audio/mpeg");
    m_fake.add_file("/files/plain", "", "");
    m_fake.add_file("/files/big.png", std::string(4096, 'x'), "image/png");
    m_fake.add_slow_file("/files/slow.wav", std::string(4096, 's'), 1500ms);
    m_fake.add_redirect("/r/same", 302, "/files/a.mp3");
    m_fake.add_redirect("/r/absolute", 301, base + "/r/same");
    // Port and path are those of a file that exists, so only the different host can be the reason
    // for the refusal.
    m_fake.add_redirect("/r/away", 302, "http://127.0.0.2:" + std::to_string(m_fake.port()) + "/files/a.mp3");
    // This redirect points to itself and would never end without a limit on the number of hops.
    m_fake.add_redirect("/r/loop", 307, "/r/loop");
    // The two bounds are set against the files above: a body of 4096 bytes against a limit of
    // 2048, and a delay of 1500 ms against a timeout of 300 ms.
    m_site.download_limit = 2048;
    m_site.download_timeout = 300ms;

    struct Case {
        std::string path;
        std::string body;          // expected on success
        std::string content_type;  // expected on success
        std::optional<int> status; // network error with a status
        bool network_error;
    };
    // Only an HTTP error answer carries a status. Leaving the site, looping, exceeding the size
    // and running out of time are network errors without one. A file without a content type is
    // reported as application/octet-stream.
    const std::vector<Case> cases{
        {"/files/a.mp3", "ID3 sound", "audio/mpeg", {}, false},
        {"/files/plain", "", "application/octet-stream", {}, false},
        {"/r/same", "ID3 sound", "audio/mpeg", {}, false},
        {"/r/absolute", "ID3 sound", "audio/mpeg", {}, false},
        {"/files/missing.mp3", "", "", 404, true},
        {"/r/away", "", "", {}, true},
        {"/r/loop", "", "", {}, true},
        {"/files/big.png", "", "", {}, true},
        {"/files/slow.wav", "", "", {}, true},
    };
    for (const auto& c : cases) {
        m_fake.clear_requests();
        try {
            auto asset = media::fetch_catalog_asset(base + c.path, m_site);
            EXPECT_FALSE(c.network_error) << c.path;
            EXPECT_EQ(asset.body, c.body) << c.path;
            EXPECT_EQ(asset.content_type, c.content_type) << c.path;
            // Every hop on the site needs the token, not just the first: /r/absolute leads to
            // /r/same and then to /files/a.mp3, so three requests are checked.
            for (std::size_t i = 0; i < m_fake.requests().size(); ++i)
                EXPECT_EQ(header_of(i, "authorization"), "Token tok-123") << c.path;
        } catch (const CatalogNetworkError& e) {
            EXPECT_TRUE(c.network_error) << c.path << ": " << e.what();
            EXPECT_EQ(e.status(), c.status) << c.path;
            // The message must not reveal the requested path; a 404 names only the site, as the
            // import test below shows.
            EXPECT_EQ(std::string(e.what()).find(c.path), std::string::npos) << "no path in the text: " << e.what();
        }
    }
    // An address given off the site is refused as a value error, whereas a redirect that leaves
    // the site is a network error. Callers can tell bad input from a bad answer.
    EXPECT_THROW(media::fetch_catalog_asset("http://127.0.0.2:1/x.mp3", m_site), CatalogValueError);
}

TEST(AssetCatalogPreview, only_sound_and_picture_types_pass)
{
    // Allowed types are returned unchanged, including their case and parameters. SVG is an image
    // type but can carry script, so it's served as plain bytes like HTML. A missing subtype or a
    // second slash also fails.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"audio/mpeg", "audio/mpeg"},
        {"image/png", "image/png"},
        {"Image/JPEG; charset=x", "Image/JPEG; charset=x"},
        {"image/svg+xml", "application/octet-stream"},
        {"text/html", "application/octet-stream"},
        {"application/javascript", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"audio/", "application/octet-stream"},
        {"image/png/../x", "application/octet-stream"},
    };
    for (const auto& [given, served] : cases)
        EXPECT_EQ(media::safe_preview_content_type(given), served) << given;
}

TEST_F(AssetCatalogTest, import_stores_the_file_and_the_record)
{
    m_fake.add_file("/files/rain_01.mp3", "sound bytes", "audio/mpeg");
    // Category and tags go through the same rules as a listing: the spaces are trimmed, and a tags
    // text gives an empty list.
    CatalogImportEntry entry{"Rain.mp3", m_site.base + "/files/rain_01.mp3", Value("  Nature  "), Value("a, b")};
    auto record = media::import_audio_from_url(entry, m_site);

    auto stored = data::AudioFile::find(record.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "Rain.mp3");
    EXPECT_EQ(stored->system_asset_name, "Rain.mp3");
    // An import isn't a system asset even though system_asset_name is set. That flag keeps the
    // bundled asset sync from replacing or deleting it.
    EXPECT_FALSE(stored->is_system_asset);
    EXPECT_EQ(stored->category, "Nature");
    EXPECT_EQ(stored->tags, Value::array());
    EXPECT_EQ(stored->file, "audio/" + record.id + ".mp3");
    EXPECT_EQ(read_file(stored->file_path()), "sound bytes");
    EXPECT_EQ(media::installed_filenames(media::MediaKind::Audio), std::set<std::string>{"Rain.mp3"});
    EXPECT_TRUE(media::installed_filenames(media::MediaKind::Image).empty());
}

TEST_F(AssetCatalogTest, import_name_and_extension_table)
{
    const std::string base = m_site.base;
    m_fake.add_file("/files/LOUD.MP3", "a", "audio/mpeg");
    m_fake.add_file("/files/", "b", "audio/mpeg");
    m_fake.add_file("/files/pic.img", "c", "image/x");
    m_fake.add_file("/files/q.wav", "d", "audio/wav");
    struct Case {
        media::MediaKind kind;
        std::string filename;
        std::string path;
        std::string stored_ext; // "" : refused with `error`
        std::string error;
    };
    // The extension comes from the address path in lower case, ignoring query and fragment, so
    // q.wav?x=1.png#y.gif gives .wav. "/files/" has no file name, so the catalog filename supplies
    // .flac. A leading dot doesn't start an extension, which leaves ".hidden" with none. The
    // allowed set depends on the kind: .png is refused for sounds.
    const std::vector<Case> cases{
        {media::MediaKind::Audio, "Loud", "/files/LOUD.MP3", ".mp3", ""},
        {media::MediaKind::Audio, "Dir.flac", "/files/", ".flac", ""},
        {media::MediaKind::Image, "Pic", "/files/pic.img", ".img", ""},
        {media::MediaKind::Audio, "Query", "/files/q.wav?x=1.png#y.gif", ".wav", ""},
        {media::MediaKind::Audio, "P", "/files/p.png", "", "Extension '.png' is not allowed."},
        {media::MediaKind::Audio, "N", "/files/none", "", "Extension '' is not allowed."},
        {media::MediaKind::Image, ".hidden", "/files/", "", "Extension '' is not allowed."},
    };
    for (const auto& c : cases) {
        m_fake.clear_requests();
        CatalogImportEntry entry{c.filename, base + c.path, Value(), Value()};
        try {
            std::string file = c.kind == media::MediaKind::Audio ? media::import_audio_from_url(entry, m_site).file
                                                                 : media::import_image_from_url(entry, m_site).file;
            EXPECT_TRUE(file.ends_with(c.stored_ext)) << c.path << " " << file;
            // Every string ends with "", so the line above can't notice a refused case that was
            // imported; this one does.
            EXPECT_FALSE(c.stored_ext.empty()) << c.path;
        } catch (const CatalogValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.path;
            // The extension is checked before the download, so a refusal must cost no request.
            // That is also why p.png and none don't exist on the fake.
            EXPECT_TRUE(m_fake.requests().empty()) << c.path;
        }
    }
}

TEST_F(AssetCatalogTest, import_refusals_store_nothing)
{
    const std::string base = m_site.base;
    m_fake.add_file("/files/big.wav", std::string(4096, 'x'), "audio/wav");
    m_fake.add_file("/files/ok.wav", "ok", "audio/wav");
    m_fake.add_redirect("/r/away.wav", 302, "http://127.0.0.2:" + std::to_string(m_fake.port()) + "/files/ok.wav");
    m_site.download_limit = 1024;

    // This record shares its name with a sound imported at the end, to show that names are
    // compared within one kind only.
    data::ImageFile picture;
    picture.name = "Taken.wav";
    picture.system_asset_name = "Taken.wav";
    picture.store_file("png", "x.png");
    picture.save();
    data::AudioFile installed;
    installed.name = "Bell.wav";
    installed.system_asset_name = "Bell.wav";
    installed.store_file("wav", "x.wav");
    installed.save();

    struct Case {
        const char* name;
        std::string filename;
        std::string address;
        std::string error; // what() of the refusal
        bool sends_request;
    };
    // The order matters: the third case really imports "it's.wav" and the fourth needs that
    // record. The expected texts also show that the quotes switch to double when the name contains
    // an apostrophe.
    const std::vector<Case> cases{
        {"off site", "X.wav", "http://127.0.0.2:1/x.wav", "filepath must be on " + base, false},
        {"installed", "Bell.wav", base + "/files/ok.wav", "Asset 'Bell.wav' is already installed.", false},
        {"quoted name", "it's.wav", base + "/files/ok.wav", "", true}, // passes, installed next round
        {"installed quoted", "it's.wav", base + "/files/ok.wav", "Asset \"it's.wav\" is already installed.", false},
        {"missing file", "M.wav", base + "/files/m.wav", "HTTP 404 from " + base, true},
        {"oversized", "Big.wav", base + "/files/big.wav", "", true},
        {"redirect away", "Away.wav", base + "/r/away.wav", "", true},
    };
    for (const auto& c : cases) {
        m_fake.clear_requests();
        auto before = data::AudioFile::all().size();
        try {
            media::import_audio_from_url({c.filename, c.address, Value(), Value()}, m_site);
            // Only the quoted name may be imported; any other case that gets this far fails here.
            // The continue skips the count check because a success adds one record.
            EXPECT_STREQ(c.name, "quoted name");
            continue;
        } catch (const CatalogValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.name;
        } catch (const CatalogExistsError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.name;
        } catch (const CatalogNetworkError& e) {
            // The oversized and redirected cases leave the text open and rely on the request and
            // record checks below.
            if (!c.error.empty()) {
                EXPECT_EQ(std::string(e.what()), c.error) << c.name;
            }
        }
        EXPECT_EQ(m_fake.requests().empty(), !c.sends_request) << c.name;
        EXPECT_EQ(data::AudioFile::all().size(), before) << c.name;
    }
    // A picture of the same name does not block a sound.
    m_fake.clear_requests();
    EXPECT_NO_THROW(media::import_audio_from_url({"Taken.wav", base + "/files/ok.wav", Value(), Value()}, m_site));
    // Only the records made above hold files.
    std::size_t stored = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_media / "audio"))
        stored += entry.is_regular_file() ? 1 : 0;
    // Bell.wav, it's.wav and Taken.wav make three records and three files. A partial file left by
    // the oversized or redirected download would raise only the file count.
    EXPECT_EQ(stored, data::AudioFile::all().size());
}

} // namespace
} // namespace corvanta::testing
