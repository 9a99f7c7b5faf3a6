// The request chain over real sockets: the host check (400), the forgery
// check (403) and its exempt routes, the security headers, and error pages
// that show nothing of the failure.
#include <gtest/gtest.h>

#include "web/csrf.h"
#include "web/web_fixture.h"

using namespace corvanta;
namespace support = corvanta::testing;

namespace {

// Two tests loop over this table, so a row added here is checked in both. One of them searches the
// raw response for "name: value" followed by a line end, so the spelling must match what the
// server writes and a longer value does not pass.
const char* const SECURITY_HEADERS[][2] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "same-origin"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"X-Frame-Options", "DENY"},
};

// Each test begins with a running host that has no views. A request that passes every check then
// ends in the 501 of a route's stub, which cannot be mistaken for a refusal with 400 or 403.
// m_host is declared after m_rig and so is destroyed first, while the rig it was configured from
// still exists.
class Chain : public ::testing::Test {
protected:
    support::WebRig m_rig;
    std::unique_ptr<web::WebHost> m_host;

    void SetUp() override { start({}); }

    // Replaces the host that SetUp() started when a test needs views or debug mode. The new host
    // has its own port, so callers read m_host->port() after this call, and a LAN listener has to
    // be started again.
    void start(web::ViewMap views, bool debug = false)
    {
        auto config = m_rig.config();
        config.views = std::move(views);
        config.settings.debug = debug;
        // The old host must be gone before the new one is built. The assignment alone would
        // construct the second while the first was still running on the same rig.
        m_host.reset();
        m_host = std::make_unique<web::WebHost>(config);
        m_host->start();
    }

    // Goes through a raw socket because httplib fills in a Host header when none is given, and the
    // host tests need to send malformed names or no header at all. An empty host means the header
    // is left out.
    std::string get(const std::string& target, const std::string& host)
    {
        return support::raw_exchange(m_host->port(), support::raw_get(target, host));
    }

    // The method is a string, so PUT, DELETE and OPTIONS take the same path as GET and POST. The
    // result is empty when the exchange itself failed, so callers assert it before they read a
    // status from it.
    httplib::Result send(const std::string& method, const std::string& path, httplib::Headers headers,
        const std::string& body = "", const std::string& type = "application/x-www-form-urlencoded")
    {
        httplib::Client client("127.0.0.1", m_host->port());
        httplib::Request request;
        request.method = method;
        request.path = path;
        request.headers = std::move(headers);
        request.body = body;
        // A request without a body gets no Content-Type from here; the type argument then has no
        // effect.
        if (!body.empty())
            request.headers.emplace("Content-Type", type);
        return client.send(request);
    }
};

std::string cookie(const std::string& token)
{
    return std::string(web::CSRF_COOKIE_NAME) + "=" + token;
}

} // namespace

TEST_F(Chain, host_header_must_name_a_served_host)
{
    const std::string port = std::to_string(m_host->port());
    struct Case {
        std::string host;
        int status; // 501: reached the route's stub
    };
    // The whole host is compared, not its beginning: "127.0.0.1.nip.io" starts with a served
    // address and is still refused. Letter case and one trailing dot make no difference, and the
    // port may be left out, but a port that is not a number spoils the header.
    const Case cases[] = {
        {"127.0.0.1:" + port, 501},
        {"127.0.0.1", 501},
        {"localhost:" + port, 501},
        {"LocalHost", 501},
        {"localhost.", 501},
        {"192.168.7.20:8525", 501}, // an interface address of this machine
        {"", 400},                  // no Host header
        {"evil.example", 400},
        {"evil.example:" + port, 400},
        {"tarnwick-pc", 400}, // this machine's own name is still a name
        {"127.0.0.1.nip.io", 400},
        {"192.168.7.21", 400},    // an address this machine does not have
        {"192.168.007.020", 400}, // only the canonical form of an address
        {"[::1]:" + port, 400},   // not an interface address here
        {"localhost:80x", 400},
        {"local host", 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(support::raw_status(get("/dashboard", c.host)), c.status) << c.host;
}

TEST_F(Chain, interface_addresses_are_read_at_each_request)
{
    // The phone was given the address of a network the machine has just joined.
    EXPECT_EQ(support::raw_status(get("/lan/api/health", "10.0.0.9:8525")), 400);
    m_rig.interfaces->set({"127.0.0.1", "10.0.0.9", "fe80::1"});
    EXPECT_EQ(support::raw_status(get("/lan/api/health", "10.0.0.9:8525")), 501);
    EXPECT_EQ(support::raw_status(get("/lan/api/health", "[fe80::1]:8525")), 501);
    // The old address is gone with its network.
    EXPECT_EQ(support::raw_status(get("/lan/api/health", "192.168.7.20")), 400);
}

TEST_F(Chain, unsafe_methods_need_the_forgery_token)
{
    // The host runs in the test's own process, so a token minted here is one that it accepts.
    const std::string token = web::mint_csrf_token();
    // Has the 64 characters of a real token, so its refusal cannot be put down to a wrong length.
    const std::string foreign(64, 'a'); // well-formed, but not made by this process
    const std::string origin = "http://127.0.0.1:" + std::to_string(m_host->port());
    struct Case {
        const char* what;
        std::string method;
        httplib::Headers headers;
        std::string body;
        int status;
    };
    // A request passes when its cookie holds a token made by this process and the header or the
    // POST form repeats it. Two valid tokens that differ fail, and so do two equal ones that were
    // not minted here. The Origin is a further condition: the last three origin cases carry the
    // same matching pair, and only the page's own origin gets through.
    const Case cases[] = {
        {"no cookie", "POST", {}, "", 403},
        {"cookie, no token", "POST", {{"Cookie", cookie(token)}}, "", 403},
        {"token in the header", "POST", {{"Cookie", cookie(token)}, {"X-CSRFToken", token}}, "", 501},
        {"token in the form", "POST", {{"Cookie", cookie(token)}}, "a=1&csrfmiddlewaretoken=" + token, 501},
        {"another token", "POST", {{"Cookie", cookie(token)}, {"X-CSRFToken", web::mint_csrf_token()}}, "", 403},
        {"planted cookie", "POST", {{"Cookie", cookie(foreign)}, {"X-CSRFToken", foreign}}, "", 403},
        {"same origin", "POST", {{"Cookie", cookie(token)}, {"X-CSRFToken", token}, {"Origin", origin}}, "", 501},
        {"other origin", "POST", {{"Cookie", cookie(token)}, {"X-CSRFToken", token}, {"Origin", "http://evil.example"}}, "", 403},
        {"null origin", "POST", {{"Cookie", cookie(token)}, {"X-CSRFToken", token}, {"Origin", "null"}}, "", 403},
        {"PUT without token", "PUT", {}, "", 403},
        {"DELETE with token", "DELETE", {{"Cookie", cookie(token)}, {"X-CSRFToken", token}}, "", 501},
        {"form token only for POST", "PUT", {{"Cookie", cookie(token)}}, "csrfmiddlewaretoken=" + token, 403},
        {"GET is never checked", "GET", {}, "", 501},
        {"OPTIONS is never checked", "OPTIONS", {}, "", 501},
    };
    for (const auto& c : cases) {
        // This route has no view here, so 501 shows that the request got past the forgery check.
        // The default form type is what lets the token in the body be found.
        auto response = send(c.method, "/settings_overview", c.headers, c.body);
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
        // The refusal page may give its status but not which check failed, so the word "CSRF" must
        // not appear in it.
        if (c.status == 403) {
            EXPECT_EQ(response->body.find("CSRF"), std::string::npos) << "the page names no reason: " << c.what;
            EXPECT_NE(response->body.find("403 Forbidden"), std::string::npos) << c.what;
        }
    }
}

TEST_F(Chain, exempt_phone_routes_take_no_token)
{
    // Opens the second listener, which the loop below needs before it can ask for lan_port().
    m_host->start_lan();
    for (const char* path : {"/lan/api/pair/redeem", "/lan/api/toggle_item", "/lan/api/dashboard/toggle_audio",
             "/lan/api/virtual_screens/0c4d3e2a-1b2c-4d5e-8f90-a1b2c3d4e5f6/power"}) {
        // Sent with neither cookie nor token, so reaching the stub proves the exemption on the UI
        // listener.
        auto response = send("POST", path, {}, "{}", "application/json");
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 501) << path;
        httplib::Client lan("127.0.0.1", m_host->lan_port());
        // On the LAN listener even a foreign Origin is let through, so these routes are exempt
        // from the origin comparison there as well as from the token.
        response = lan.Post(path, {{"Origin", "http://evil.example"}}, "{}", "application/json");
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 501) << path;
    }
    // Every other route is checked, the page routes that act on POST included.
    for (const char* path : {"/settings_overview", "/audio_files", "/rules/import_pack", "/keypad_stickers/projects"}) {
        // The request has the same shape as the exempt ones above: JSON, no cookie, no token. Only
        // the path can account for 403 instead of 501.
        auto response = send("POST", path, {}, "{}", "application/json");
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 403) << path;
    }
}

TEST_F(Chain, a_page_that_asks_for_a_token_sets_its_cookie)
{
    // Calling csrf_token() is what makes the response set the cookie. The view writes the token
    // into the page so that the test can compare the two.
    start({{"settings_overview", [](web::Request& request) {
                return web::Response::html(200, "<input value=\"" + request.csrf_token() + "\">");
            }}});
    httplib::Client client("127.0.0.1", m_host->port());
    auto page = client.Get("/settings_overview");
    ASSERT_TRUE(page);
    const std::string set_cookie = page->get_header_value("Set-Cookie");
    ASSERT_TRUE(set_cookie.starts_with("csrftoken=")) << set_cookie;
    EXPECT_NE(set_cookie.find("; Path=/; SameSite=Lax"), std::string::npos);
    // "csrftoken=" is 10 characters long, so the token starts at index 10 and runs for 64
    // characters, up to the "; Path=/" that follows it.
    const std::string token = set_cookie.substr(10, 64);
    EXPECT_NE(page->body.find(token), std::string::npos);

    // The page's form comes back with the token: accepted.
    auto saved = send("POST", "/settings_overview", {{"Cookie", cookie(token)}}, "csrfmiddlewaretoken=" + token);
    ASSERT_TRUE(saved);
    // The status is 200 rather than 501 because this test installed a view for the route, so the
    // POST got as far as the view.
    EXPECT_EQ(saved->status, 200);
    // A valid cookie is kept: no new one.
    auto again = send("GET", "/settings_overview", {{"Cookie", cookie(token)}});
    ASSERT_TRUE(again);
    // The view asked for a token on this request too, so the missing Set-Cookie is due to the
    // valid cookie that came in, not to a page that needed none.
    EXPECT_FALSE(again->has_header("Set-Cookie"));
}

TEST_F(Chain, security_headers_on_every_answer_of_the_application)
{
    support::write_file(m_rig.app_static / "app.css", "body{}");
    struct Case {
        std::string target;
        std::string host;
        int status;
    };
    // The rows reach their answers in different ways: a route's stub, an unknown path, a refused
    // host, a redirect and a fixed reply. The headers must be on all of them, so they cannot
    // depend on a view having run or on the host check having passed.
    const Case cases[] = {
        {"/dashboard", "127.0.0.1", 501},
        {"/nowhere", "127.0.0.1", 404},
        {"/dashboard", "evil.example", 400},
        {"/favicon.ico", "127.0.0.1", 302},
        {"/.well-known/appspecific/com.chrome.devtools.json", "localhost", 200},
    };
    for (const auto& c : cases) {
        const auto response = get(c.target, c.host);
        EXPECT_EQ(support::raw_status(response), c.status) << c.target;
        for (const auto& [name, value] : SECURITY_HEADERS)
            EXPECT_NE(response.find(std::string(name) + ": " + value + "\r\n"), std::string::npos) << c.target << " " << name;
    }
    // Static files are answered before the chain.
    const auto css = get("/static/app.css", "127.0.0.1");
    EXPECT_EQ(support::raw_status(css), 200);
    EXPECT_EQ(css.find("X-Frame-Options"), std::string::npos);
}

TEST_F(Chain, error_pages_show_nothing_of_the_failure)
{
    // Holds a path and a key, so a leak of either half is caught by the searches below.
    const std::string secret = "db at /home/user/.config with key hunter2";
    const web::View failing = [secret](web::Request&) -> web::Response { throw std::runtime_error(secret); };
    // Debug mode must change nothing in what the client sees, so both passes expect the same page.
    for (const bool debug : {false, true}) {
        start({{"about", failing}, {"lan_me", failing}}, debug);
        // start() has just built a new host, so the LAN listener has to be opened again in each
        // pass.
        m_host->start_lan();
        struct Case {
            int port;
            const char* target;
        };
        // Both listeners are tried, each with a token in the query, because the requested URL must
        // stay out of the page just as the exception text must.
        const Case cases[] = {{m_host->port(), "/about?token=abc"}, {m_host->lan_port(), "/lan/api/me?token=abc"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.target) + (debug ? " debug" : ""));
            httplib::Client client("127.0.0.1", c.port);
            auto response = client.Get(c.target);
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, 500);
            EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
            EXPECT_NE(response->body.find("Server Error (500)"), std::string::npos);
            // Headers are searched as well as the body: the values for the secret, the names for
            // any that announces an exception.
            for (const auto& [name, value] : response->headers) {
                EXPECT_EQ(value.find("hunter2"), std::string::npos) << name;
                EXPECT_EQ(name.find("EXCEPTION"), std::string::npos) << name;
            }
            // Beyond the secret, the list covers the view name, pieces of the path and query, and
            // the type of the exception thrown.
            for (const char* leak : {"hunter2", "/home/", "about", "api/me", "token", "abc", "runtime_error"})
                EXPECT_EQ(response->body.find(leak), std::string::npos) << leak;
            for (const auto& [name, value] : SECURITY_HEADERS)
                EXPECT_EQ(response->get_header_value(name), value);

            // The 404 page of a missing path does not echo it either.
            response = client.Get("/lan/%3Cscript%3Enowhere");
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, 404);
            // The escaped path decodes to "<script>nowhere". Searching for the bare word finds an
            // echo in either form, escaped or decoded.
            EXPECT_EQ(response->body.find("script"), std::string::npos);
        }
    }
}

TEST_F(Chain, every_request_runs_in_its_language_and_says_so)
{
    // The view writes this through a reference and the loop reads it once the response is back.
    // m_host outlives the locals of this test, so no request may reach the view after the body
    // ends.
    std::string seen;
    const web::View about = [&seen](web::Request& request) {
        seen = request.language_code;
        return web::Response::html(200, "ok");
    };
    std::string stored;
    // Built here and not through start(), which has no parameter for the stored language.
    auto config = m_rig.config();
    config.views = {{"about", about}};
    // Reads the variable through a reference, so each case can change the stored language without
    // building a new host.
    config.settings.stored_language = [&stored] { return stored; };
    m_host.reset();
    m_host = std::make_unique<web::WebHost>(config);
    m_host->start();

    struct Case {
        std::string stored;
        httplib::Headers headers;
        std::string language;
    };
    // The rows show the order of precedence: the stored language, then the cookie, then
    // Accept-Language, then the project default. A regional tag falls back to its base language,
    // so "de-AT" gives "de".
    const Case cases[] = {
        {"", {}, "en"}, // the project default "en-us", as an interface language
        {"", {{"Accept-Language", "de-AT,de;q=0.9,en;q=0.5"}}, "de"},
        {"", {{"Cookie", "django_language=fr"}, {"Accept-Language", "de"}}, "fr"},
        {"it", {{"Accept-Language", "de"}}, "it"}, // the stored interface language wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        stored = c.stored;
        httplib::Client client("127.0.0.1", m_host->port());
        auto response = client.Get("/about", c.headers);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(seen, c.language);
        EXPECT_EQ(response->get_header_value("Content-Language"), c.language);
        // Vary is expected in every case, also when the cookie or the stored language decided.
        EXPECT_EQ(response->get_header_value("Vary"), "Accept-Language");
    }
}

TEST_F(Chain, the_ui_listener_refuses_another_host_or_site_before_reading_a_body)
{
    const std::string token = web::mint_csrf_token();
    const std::string own = "127.0.0.1:" + std::to_string(m_host->port());
    struct Case {
        const char* what;
        std::string fields;
        int status;
    };
    // The requests carry a matching cookie and token, so a 403 can only come from the Origin or
    // Sec-Fetch-Site field. The second row has the right address with another port, which is
    // already a different origin.
    const Case cases[] = {
        {"another site's page", "Host: " + own + "\r\nOrigin: http://evil.example\r\n", 403},
        {"a page on another port of this machine", "Host: " + own + "\r\nOrigin: http://127.0.0.1:3000\r\n", 403},
        {"an opaque origin", "Host: " + own + "\r\nOrigin: null\r\n", 403},
        {"marked cross-site by the browser", "Host: " + own + "\r\nSec-Fetch-Site: cross-site\r\n", 403},
        {"a host that is not served", "Host: evil.example\r\n", 400},
    };
    for (const auto& c : cases) {
        // 100 MiB announced, none sent: the answer comes without waiting for any of it.
        const std::string head = "POST /audio_files HTTP/1.1\r\n" + c.fields + "Cookie: " + cookie(token)
            + "\r\nX-CSRFToken: " + token + "\r\nExpect: 100-continue\r\nContent-Length: 104857600\r\n\r\n";
        // The announced length is 104857600, which is 100 × 1024 × 1024. A server that waited for
        // the body would have sent no status by the end of the two seconds.
        const auto response = support::raw_exchange(m_host->port(), head, std::chrono::seconds(2));
        EXPECT_EQ(support::raw_status(response), c.status) << c.what;
        // An interim 100 would invite the client to send its body, so its absence shows that the
        // refusal came first.
        EXPECT_FALSE(response.starts_with("HTTP/1.1 100")) << c.what;
    }
    // The page's own origin goes on to read the body (then the forgery check).
    const std::string head = "POST /audio_files HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://" + own
        + "\r\nSec-Fetch-Site: same-origin\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n";
    // Only the head is sent here, so the 100 is the server asking for the ten bytes.
    EXPECT_TRUE(support::raw_exchange(m_host->port(), head, std::chrono::milliseconds(500)).starts_with("HTTP/1.1 100 Continue"));
    // Now the body comes along, matching Content-Length: 10. There is no cookie or token in the
    // head, so once it is read the forgery check refuses the request.
    const auto answered = support::raw_exchange(m_host->port(), head + "0123456789");
    EXPECT_NE(answered.find("\r\n\r\nHTTP/1.1 403 Forbidden\r\n"), std::string::npos) << answered; // after its 100
    // The access log must record the final status, not the interim 100.
    EXPECT_TRUE(m_rig.access->contains("\"POST /audio_files HTTP/1.1\" 403"));
}

TEST_F(Chain, a_form_is_read_only_for_the_routes_whose_views_take_one)
{
    std::vector<std::string> seen;
    // Records field "a", or "-" when it is missing, and the number of files. "1 1" is a parsed
    // form with one file; "- 0" means that nothing was parsed.
    const auto recording = [&seen](web::Request& request) {
        seen.push_back(request.form.get("a").value_or("-") + " " + std::to_string(request.files.size()));
        return web::Response::html(200, "ok");
    };
    start({{"settings_overview", recording}, {"audio_file_list", recording}, {"create_rule", recording}});
    const std::string token = web::mint_csrf_token();
    // The token travels in the header, so the forgery check passes without any help from the form.
    const httplib::Headers headers{{"Cookie", cookie(token)}, {"X-CSRFToken", token}};
    const std::string multipart = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                                  "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.wav\"\r\n\r\nRIFF\r\n--B--\r\n";
    struct Case {
        const char* path;
        std::string body;
        std::string type;
        int status;
        std::string seen;
    };
    // The same broken multipart body gives 200 on /rules/create, where it is not parsed, and 400
    // on /audio_files, where it is. In the second case the view never runs, hence the empty
    // record.
    const Case cases[] = {
        {"/settings_overview", "a=1&b=2", "application/x-www-form-urlencoded", 200, "1 0"},
        {"/audio_files", multipart, "multipart/form-data; boundary=B", 200, "1 1"},
        // A view that reads its own body: the form is never parsed.
        {"/rules/create", "a=1", "application/x-www-form-urlencoded", 200, "- 0"},
        {"/rules/create", "--B\r\n\r\nbroken", "multipart/form-data; boundary=B", 200, "- 0"},
        {"/audio_files", "--B\r\n\r\nbroken", "multipart/form-data; boundary=B", 400, ""},
    };
    for (const auto& c : cases) {
        seen.clear();
        auto response = send("POST", c.path, headers, c.body, c.type);
        ASSERT_TRUE(response) << c.path;
        EXPECT_EQ(response->status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(seen.empty() ? "" : seen.front(), c.seen) << c.path << " " << c.body;
    }
}

TEST_F(Chain, a_token_in_a_posted_form_counts_on_routes_whose_views_read_no_form)
{
    std::vector<std::string> seen;
    start({{"create_rule", [&seen](web::Request& request) {
        seen.push_back(request.form.get("a").value_or("-") + " " + std::to_string(request.files.size()));
        return web::Response::html(200, "ok");
    }}});
    const std::string token = web::mint_csrf_token();
    // Only the cookie is sent here, so the repeated token has to be found in the body.
    const httplib::Headers headers{{"Cookie", cookie(token)}};
    const auto multipart = [](const std::string& value) {
        return "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
               "--B\r\nContent-Disposition: form-data; name=\"csrfmiddlewaretoken\"\r\n\r\n" + value + "\r\n--B--\r\n";
    };
    struct Case {
        const char* what;
        std::string body;
        std::string type;
        int status;
    };
    // With "x" first and the real token second the request passes, so the later value is used. The
    // text/plain row has the same bytes as a valid form and fails on its type alone. A broken
    // multipart body counts as having no token and gives 403, not the 400 of a route whose view
    // takes a form.
    const Case cases[] = {
        {"urlencoded", "a=1&csrfmiddlewaretoken=" + token, "application/x-www-form-urlencoded", 200},
        {"the last value counts", "csrfmiddlewaretoken=x&csrfmiddlewaretoken=" + token, "application/x-www-form-urlencoded", 200},
        {"multipart", multipart(token), "multipart/form-data; boundary=B", 200},
        {"a wrong token", "csrfmiddlewaretoken=" + web::mint_csrf_token(), "application/x-www-form-urlencoded", 403},
        {"a field of another name", "csrftoken=" + token, "application/x-www-form-urlencoded", 403},
        {"not a form", "csrfmiddlewaretoken=" + token, "text/plain", 403},
        {"a broken multipart body", "--B\r\n\r\ncsrfmiddlewaretoken", "multipart/form-data; boundary=B", 403},
    };
    for (const auto& c : cases) {
        seen.clear();
        auto response = send("POST", "/rules/create", headers, c.body, c.type);
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, c.status) << c.what;
        // The view still reads its own body: no form was made for it.
        if (c.status == 200)
            EXPECT_EQ(seen, std::vector<std::string>{"- 0"}) << c.what;
    }
}
