// The LAN listener over real sockets: which paths it lets through with LAN
// access on and off, its console lines (control characters removed, tokens
// masked), its start and stop lines, and the access line of each response.
#include <regex>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "web/http_listener.h"
#include "web/web_fixture.h"

using namespace corvanta;
namespace support = corvanta::testing;

namespace {

// Fixture with one host that runs both the UI server and the LAN listener, so a test can send the
// same request to either and compare. The rig supplies the LAN switch and captures the console and
// access lines that the tests read back.
class Lan : public ::testing::Test {
protected:
    support::WebRig m_rig;
    std::unique_ptr<web::WebHost> m_host;

    void SetUp() override
    {
        support::write_file(m_rig.app_static / "app.css", "body{}");
        support::write_file(m_rig.media / "images" / "shot.png", "picture");
        m_host = std::make_unique<web::WebHost>(m_rig.config());
        m_host->start();
        m_host->start_lan();
        // Starting the LAN listener writes console lines of its own. They are dropped here so that
        // a test sees just the lines of its requests.
        m_rig.console->clear();
    }

    std::string lan_get(const std::string& target, const std::string& host = "127.0.0.1:8525")
    {
        return support::raw_exchange(m_host->lan_port(), support::raw_get(target, host));
    }

    // The console lines of one request, once its answer line is there.
    std::vector<std::string> console_lines()
    {
        return m_rig.console->all();
    }
};

} // namespace

TEST_F(Lan, paths_that_pass_with_lan_access_on_and_off)
{
    struct Case {
        std::string target;
        int when_on;
        int when_off;
        bool reaches_application;
    };
    // The prefix that passes is "/lan/" with its closing slash, so "/lan" and "/lanx/api/health"
    // are refused. With LAN access off, static files and media are cut off too.
    // "/media/../db.sqlite3" shows who answers: 400 from the application when on, 404 from the
    // filter when off.
    const Case cases[] = {
        {"/lan/api/health", 501, 501, true},
        {"/lan/mobile/dashboard?token=t", 501, 501, true},
        {"/lan/anything", 404, 404, true}, // the application's own 404 page
        {"/static/app.css", 200, 404, true},
        {"/media/images/shot.png", 200, 404, true},
        {"/media/../db.sqlite3", 400, 404, true},
        {"/settings_overview", 404, 404, false},
        {"/dashboard", 404, 404, false},
        {"/favicon.ico", 404, 404, false},
        {"/", 404, 404, false},
        {"/lan", 404, 404, false},
        {"/lanx/api/health", 404, 404, false},
    };
    for (const bool on : {true, false}) {
        // The switch is changed while the listener runs, so it has to be read for each request; no
        // restart takes place between the two rounds.
        m_rig.lan_enabled->store(on);
        for (const auto& c : cases) {
            const auto response = lan_get(c.target);
            const int expected = on ? c.when_on : c.when_off;
            EXPECT_EQ(support::raw_status(response), expected) << c.target << (on ? " on" : " off");
            // The filter and the application both answer 404, and the empty body tells them apart.
            // "/static/app.css" is filtered just when access is off. "/lan/anything" passes in
            // both states, and "/dashboard" is filtered in both.
            const bool filtered = !(c.reaches_application && (on || c.target.starts_with("/lan/")));
            if (filtered) {
                EXPECT_EQ(support::raw_body(response), "") << c.target << ": refused before the application";
            }
        }
    }
    // The UI server is not filtered.
    m_rig.lan_enabled->store(false);
    const auto ui = support::raw_exchange(m_host->port(), support::raw_get("/static/app.css", "127.0.0.1"));
    EXPECT_EQ(support::raw_status(ui), 200);
}

TEST_F(Lan, a_control_byte_in_a_field_value_is_refused)
{
    // Built by count and character, because a string literal holding the NUL would be cut off
    // there when turned into a std::string.
    const std::string nul(1, '\0');
    // The literal "a\x01" "b" is split on purpose: a hex escape takes as many hex digits as
    // follow, so "\x01b" would be one other character.
    for (const std::string& field : {"User-Agent: x" + nul + "y", "Cookie: a=1" + nul + "b", std::string("X-A: a\x01" "b")}) {
        const auto response = support::raw_exchange(
            m_host->lan_port(), "GET /lan/api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + field + "\r\n\r\n");
        EXPECT_EQ(support::raw_status(response), 400) << field;
    }
}

TEST_F(Lan, console_lines_for_a_request_and_its_answer)
{
    const std::string port = std::to_string(m_host->lan_port());
    struct Case {
        std::string request;
        std::string in;
        std::string out;
    };
    // The arriving line shows the query with token values masked, the answer line leaves the query
    // out. "tok%65n" decodes to "token", so its value is masked although the name is printed as
    // sent. An empty token value becomes *** as well, and a lone "?" disappears. Requests refused
    // by the filter or for their Host still get both lines.
    const Case cases[] = {
        {support::raw_get("/lan/mobile/dashboard?token=s3cret&theme=dark", "192.168.7.20:8525"),
            "[django_manager] LAN -> GET /lan/mobile/dashboard?token=***&theme=dark from 127.0.0.1 Host='192.168.7.20:8525'",
            "[django_manager] LAN <- GET /lan/mobile/dashboard 501 to 127.0.0.1"},
        {support::raw_get("/lan/api/me?a=1&tok%65n=s3cret&token=&b", "127.0.0.1"),
            "[django_manager] LAN -> GET /lan/api/me?a=1&tok%65n=***&token=***&b from 127.0.0.1 Host='127.0.0.1'",
            "[django_manager] LAN <- GET /lan/api/me 501 to 127.0.0.1"},
        {support::raw_get("/lan/api/health?", "127.0.0.1"),
            "[django_manager] LAN -> GET /lan/api/health from 127.0.0.1 Host='127.0.0.1'",
            "[django_manager] LAN <- GET /lan/api/health 501 to 127.0.0.1"},
        {support::raw_get("/settings_overview", ""),
            "[django_manager] LAN -> GET /settings_overview from 127.0.0.1 Host='?'",
            "[django_manager] LAN <- GET /settings_overview 404 to 127.0.0.1"},
        {support::raw_get("/lan/api/health", "evil.example"),
            "[django_manager] LAN -> GET /lan/api/health from 127.0.0.1 Host='evil.example'",
            "[django_manager] LAN <- GET /lan/api/health 400 to 127.0.0.1"},
        // Control characters in path and host cannot colour, clear or forge
        // lines (an ASCII control byte in a Host is refused before any line).
        {"GET /lan/%1b[31mred%0a[django_manager]%20forged%c2%9bx%9by HTTP/1.1\r\nHost: 127.0.0.1\xc2\x9b[2J\r\n\r\n",
            "[django_manager] LAN -> GET /lan/[31mred[django_manager] forgedxy from 127.0.0.1 Host='127.0.0.1[2J'",
            "[django_manager] LAN <- GET /lan/[31mred[django_manager] forgedxy 400 to 127.0.0.1"},
    };
    for (const auto& c : cases) {
        m_rig.console->clear();
        support::raw_exchange(m_host->lan_port(), c.request);
        const auto lines = console_lines();
        // Must stop the test when the count is wrong, since the next lines index into the list.
        ASSERT_EQ(lines.size(), 2u) << c.in;
        EXPECT_EQ(lines[0], c.in);
        EXPECT_EQ(lines[1], c.out);
    }
    // The access log is not cleared between the cases, so this covers the requests of the whole
    // table. The console is cleared before each case, but its lines were compared in full above.
    EXPECT_FALSE(m_rig.access->contains("s3cret"));
    EXPECT_FALSE(m_rig.console->contains("s3cret"));
}

TEST_F(Lan, access_lines_mask_tokens_and_show_status_and_size)
{
    m_rig.access->clear();
    // One request goes to each listener, and both lines must arrive in the same log in the order
    // of the requests.
    support::raw_exchange(m_host->lan_port(), support::raw_get("/static/app.css?token=s3cret&v=2", "127.0.0.1"));
    support::raw_exchange(m_host->port(), support::raw_get("/lan/api/health?token=s3cret", "127.0.0.1"));
    const auto lines = m_rig.access->all();
    ASSERT_EQ(lines.size(), 2u);
    // The three groups are the request line, the status and the body size. The raw string uses the
    // delimiter "re" so that the quotes and brackets in the pattern need no further escaping. For
    // app.css the size is 6, the length of "body{}".
    const std::regex shape(R"re(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4} \d\d:\d\d:\d\d\] "(.*)" (\d+) (\d+))re");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(lines[0], parts, shape)) << lines[0];
    EXPECT_EQ(parts[1], "GET /static/app.css?token=***&v=2 HTTP/1.1");
    EXPECT_EQ(parts[2], "200");
    EXPECT_EQ(parts[3], "6");
    ASSERT_TRUE(std::regex_match(lines[1], parts, shape)) << lines[1];
    EXPECT_EQ(parts[1], "GET /lan/api/health?token=*** HTTP/1.1");
    EXPECT_EQ(parts[2], "501");
}

TEST(LanLifecycle, start_and_stop_lines)
{
    support::WebRig rig;
    auto log = support::LogCapture::attach("app");
    struct Case {
        web::FirewallStatus firewall;
        std::string line; // "" when none
    };
    // A rule that already exists is not worth a line, a new one is announced, and a failure names
    // the program and the port but does not keep the listener from starting.
    const Case cases[] = {
        {{.ok = true, .created = false, .rule = "", .program = ""}, ""},
        {{.ok = true, .created = true, .rule = "Corvanta LAN", .program = ""},
            "[django_manager] LAN firewall rule created: Corvanta LAN"},
        {{.ok = false, .created = false, .rule = "Corvanta LAN", .program = "/opt/corvanta/corvanta"},
            "[django_manager] LAN firewall not configured; phones may not connect (run once as admin or allow port "
            "PORT): /opt/corvanta/corvanta"},
    };
    for (const auto& c : cases) {
        rig.console->clear();
        log->clear();
        auto config = rig.config();
        // Both callbacks are replaced, so the expected lines depend neither on the network of the
        // machine nor on its firewall.
        config.lan_address = [] { return std::string("192.168.7.20"); };
        config.ensure_firewall = [firewall = c.firewall] { return firewall; };
        web::WebHost host(config);
        host.stop_lan(); // nothing to stop: silent
        EXPECT_TRUE(rig.console->all().empty());

        host.start_lan();
        ASSERT_TRUE(host.lan_listening());
        const std::string port = std::to_string(host.lan_port());
        std::vector<std::string> expected;
        // The port is known once the listener is bound, so the table holds the word PORT and it is
        // filled in here. The firewall line, if there is one, must come before the listening line.
        if (!c.line.empty())
            expected.push_back(std::regex_replace(c.line, std::regex("PORT"), port));
        expected.push_back("[django_manager] start_lan listening on http://127.0.0.1:" + port
            + " (reachable at http://192.168.7.20:" + port + ", bind=127.0.0.1)");
        EXPECT_EQ(rig.console->all(), expected);
        EXPECT_TRUE(log->contains("LAN server listening on http://127.0.0.1:" + port));

        rig.console->clear();
        // A second start must leave the running listener as it is. The exact comparison also shows
        // that the firewall line is not written again.
        host.start_lan();
        EXPECT_EQ(rig.console->all(),
            std::vector<std::string>{"[django_manager] start_lan skipped: already listening on port " + port});

        rig.console->clear();
        host.stop_lan();
        EXPECT_FALSE(host.lan_listening());
        EXPECT_EQ(rig.console->all(), std::vector<std::string>{"[django_manager] stop_lan: LAN server stopped"});
        EXPECT_TRUE(log->contains("LAN server stopped"));
    }
    log->detach("app");
}

TEST(LanLifecycle, a_taken_lan_port_is_an_error_for_the_caller)
{
    support::WebRig rig;
    support::HeldPort held;
    auto config = rig.config();
    config.lan_port = held.port();
    web::WebHost host(config);
    // The failure must reach the caller as an exception and leave the host not listening. `held`
    // stays in scope until the end, so the port is not released before the attempt.
    EXPECT_THROW(host.start_lan(), web::BindError);
    EXPECT_FALSE(host.lan_listening());
}
