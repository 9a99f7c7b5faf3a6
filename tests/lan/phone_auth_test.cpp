// The token check: where the token is taken from, the refusals, the trace
// (never a whole token) and the once-a-minute seen_last write.
#include <chrono>

#include <gtest/gtest.h>

#include "lan/lan_fixture.h"
#include "lan/lan_trace.h"
#include "lan/mobile_dashboard_page.h"
#include "lan/phone_auth.h"
#include "web/templating/escape.h"

using namespace corvanta;
using namespace std::chrono_literals;
using corvanta::testing::LanApiTest;

// Works on requests built by hand, so the rule for picking a token is tested apart from whether
// the token is valid.
TEST(TokenExtraction, header_then_query_both_trimmed)
{
    struct Case {
        const char* authorization; // nullptr: no header
        const char* query;
        const char* expected;
    };
    // A non-empty bearer token settles the matter: "Bearer wrong" wins over a query token, and the
    // query is used only when the header gives nothing. The query is decoded before trimming, so
    // "%20q%20" turns into " q " and then "q". Without any token the result is an empty string.
    const Case cases[] = {
        {"Bearer abc", "", "abc"},
        {"Bearer   abc  ", "", "abc"},
        {"bearer abc", "token=q", "q"},   // the scheme word is case-sensitive
        {"Bearer    ", "token=q", "q"},   // blanks only: no bearer token
        {"Bearer wrong", "token=q", "wrong"},
        {nullptr, "token=%20q%20", "q"},
        {nullptr, "token=a&token=b", "b"}, // the last value counts
        {"Basic xyz", "", ""},
        {nullptr, "", ""},
    };
    for (const auto& c : cases) {
        web::Request request;
        if (c.authorization)
            request.headers.set("authorization", c.authorization);
        request.query = web::parse_query(c.query);
        EXPECT_EQ(lan::extract_lan_token(request), c.expected) << (c.authorization ? c.authorization : "-") << " " << c.query;
    }
}

// Hints are meant for the trace, so they may show enough to tell tokens apart but not enough to
// use one.
TEST(TokenHint, never_the_whole_token)
{
    struct Case {
        const char* token;
        const char* hint;
    };
    const Case cases[] = {
        {"", "none"},
        {"   ", "none"},
        {"12345678", "*"},
        {"  abc  ", "*"},
        {"123456789", "1234\u20266789"},
        {"abcdefghijklmnopqrstuvwxyz", "abcd\u2026wxyz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lan::lan_token_hint(c.token), c.hint) << c.token;
}

TEST_F(LanApiTest, me_answers_the_caller_found_by_its_token)
{
    const std::string token = pair("Pixel");
    ASSERT_EQ(token.size(), 43u);
    // The stored record supplies the id that the replies are compared with, so the test shows that
    // the token leads to this very phone.
    const auto phone = data::MobileDevice::find_by_token(token);
    ASSERT_TRUE(phone);

    struct Case {
        const char* what;
        std::string target;
        httplib::Headers headers;
        int status;
    };
    // A copy differing from the token only in letter case. The cast to unsigned char is needed
    // because toupper is undefined for negative values other than EOF.
    std::string upper = token;
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A wrong bearer token is not rescued by a good one in the query, whereas a header with a
    // lower-case scheme is ignored and the query decides.
    const Case cases[] = {
        {"bearer header", "/lan/api/me", bearer(token), 200},
        {"blanks around the bearer token", "/lan/api/me", {{"Authorization", "Bearer  " + token + " "}}, 200},
        {"query token", "/lan/api/me?token=" + token, {}, 200},
        {"lower-case scheme falls back to the query", "/lan/api/me?token=" + token,
            {{"Authorization", "bearer nonsense"}}, 200},
        {"last query value counts", "/lan/api/me?token=x&token=" + token, {}, 200},
        {"the header wins over a good query token", "/lan/api/me?token=" + token, bearer("unknown-token"), 401},
        {"letter case matters", "/lan/api/me", bearer(upper), 401},
        {"no token", "/lan/api/me", {}, 401},
    };
    for (const auto& c : cases) {
        const auto reply = get(c.target, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status == 200) {
            // Comparing the dumped text also fixes the order of the keys, so a reply with the same
            // fields in another order would fail.
            EXPECT_EQ(reply.json.dump(),
                (util::Value{{"success", true}, {"device_id", phone->id}, {"name", "Pixel"}}).dump())
                << c.what;
        } else {
            EXPECT_EQ(reply.json, error_body("unauthorized")) << c.what;
        }
    }
}

TEST_F(LanApiTest, refusals_of_the_token_check_and_their_trace)
{
    const std::string token = pair("Pixel");
    // Drops what pairing may have traced, so the four requests below account for exactly four
    // lines.
    m_trace->clear();

    get("/lan/api/me?token=" + token);
    get("/lan/api/me", bearer("short"));
    get("/lan/api/me", bearer("0123456789abcdef"));
    get("/lan/api/me");
    const auto lines = m_trace->all();
    ASSERT_EQ(lines.size(), 4u);
    // The first request carried its token in the query, yet the trace shows the bare path. Logging
    // the full target here would put the token into the trace.
    EXPECT_EQ(lines[0], "[lan] auth: /lan/api/me from 127.0.0.1 -> ok device=Pixel");
    EXPECT_EQ(lines[1], "[lan] auth: /lan/api/me from 127.0.0.1 -> unauthorized (provided=*, expected=*)");
    // The sixteen characters sent are cut to the first four and last four. The expected side stays
    // "*" whatever was provided, so a refusal tells nothing about stored tokens.
    EXPECT_EQ(lines[2], "[lan] auth: /lan/api/me from 127.0.0.1 -> unauthorized (provided=0123\u2026cdef, expected=*)");
    EXPECT_EQ(lines[3], "[lan] auth: /lan/api/me from 127.0.0.1 -> unauthorized (provided=none, expected=*)");
    for (const auto& line : lines)
        EXPECT_EQ(line.find(token), std::string::npos);

    // With mobile access off every protected route refuses, token or not,
    // and nothing is written.
    const auto before = data::MobileDevice::find_by_token(token)->seen_last;
    // Five minutes are well past the one-minute limit on writing seen_last. If the stored time is
    // still the old one afterwards, it is because refused calls do not write, not because the
    // limit held the write back.
    m_time.advance(5min);
    set_lan_enabled(false);
    m_trace->clear();
    for (const char* target : {"/lan/api/me", "/lan/mobile/dashboard"}) {
        const auto reply = get(target, bearer(token));
        EXPECT_EQ(reply.status, 403) << target;
        EXPECT_EQ(reply.json, error_body("lan_disabled")) << target;
    }
    EXPECT_EQ(m_trace->all().front(), "[lan] auth: /lan/api/me from 127.0.0.1 -> lan_disabled");
    EXPECT_EQ(data::MobileDevice::find_by_token(token)->seen_last, before);
    set_lan_enabled(true);
    // Switching access off only suspends the phones: the same token works again without a new
    // pairing.
    EXPECT_EQ(get("/lan/api/me", bearer(token)).status, 200);

    // The method check comes first: no trace, no token looked at.
    m_trace->clear();
    // The token is valid and access is on, so the 405 and the empty trace show that the request
    // was turned away before the token check ran.
    EXPECT_EQ(post("/lan/api/me", "", bearer(token)).status, 405);
    EXPECT_TRUE(m_trace->all().empty());
}

TEST_F(LanApiTest, the_trace_prints_a_stored_name_on_one_line)
{
    // A row stored before names were checked may still hold control characters.
    const std::string token = pair("Pixel");
    auto phone = *data::MobileDevice::find_by_token(token);
    // The name holds a line break followed by a forged success line, and an escape sequence that
    // would clear a terminal. It is written through the record, not the pairing route.
    phone.name = "Evil\r\n[lan] auth: /lan/api/me from 10.0.0.9 -> ok device=Pixel\x1b[2J";
    phone.save({"name"});
    m_trace->clear();

    ASSERT_EQ(get("/lan/api/me", bearer(token)).status, 200);
    const auto lines = m_trace->all();
    ASSERT_EQ(lines.size(), 1u);
    // The control characters are dropped and the printable rest stays: carriage return, line feed
    // and escape vanish, which leaves "[2J" as plain text. The forged entry thus ends up inside
    // the one real line.
    EXPECT_EQ(lines[0],
        "[lan] auth: /lan/api/me from 127.0.0.1 -> ok device=Evil[lan] auth: /lan/api/me from 10.0.0.9 -> ok "
        "device=Pixel[2J");
}

TEST_F(LanApiTest, seen_last_is_written_at_most_once_a_minute_per_phone)
{
    const std::string first = pair("One");
    const std::string second = pair("Two");
    // Pairing itself stamps the time, so a phone that has made no further call already has a
    // seen_last.
    EXPECT_EQ(data::MobileDevice::find_by_token(first)->seen_last, m_time.utc_now()) << "seen when paired";

    const auto seen = [&](const std::string& token) { return data::MobileDevice::find_by_token(token)->seen_last; };
    ASSERT_EQ(get("/lan/api/me", bearer(first)).status, 200);
    const auto written = seen(first);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, m_time.utc_now());

    // The first phone's call at 59 seconds is inside the minute that began with its write at 0, so
    // the stored time stays. The second phone's call at the same moment is written although it
    // paired only 59 seconds ago: the stamp from pairing does not start the minute.
    m_time.advance(59s);
    get("/lan/api/me", bearer(first));
    EXPECT_EQ(seen(first), written) << "59 s later: no second write";
    get("/lan/api/me", bearer(second));
    EXPECT_EQ(seen(second), m_time.utc_now()) << "each phone has its own throttle";

    // Now exactly 60 seconds after the first write, and that is enough. The unwritten call at 59
    // seconds did not start the minute anew, otherwise this one would be held back too.
    m_time.advance(1s);
    get("/lan/api/me", bearer(first));
    EXPECT_EQ(seen(first), m_time.utc_now()) << "60 s after the first write: written again";
}

TEST_F(LanApiTest, the_dashboard_page_speaks_the_hub_language_and_lists_no_phone)
{
    struct Case {
        const char* language;
        const char* turn_on;
    };
    // The page is rendered directly, without a request. Language tag and button text are both
    // checked, since a page could carry the right tag and still show untranslated words.
    for (const Case& c : {Case{"en", "\"Turn on\""}, Case{"de", "\"Einschalten\""}}) {
        const std::string page = lan::render_mobile_dashboard("tok3n", c.language);
        EXPECT_NE(page.find(std::string("<html lang=\"") + c.language + "\""), std::string::npos) << c.language;
        EXPECT_NE(page.find(c.turn_on), std::string::npos) << c.language;
        EXPECT_NE(page.find("\"tok3n\""), std::string::npos);
        // Phones are items of the dashboard too; the page leaves them out.
        EXPECT_NE(page.find("mobile: true"), std::string::npos);
    }
    // Guards against an English button label left in the markup of the German page.
    EXPECT_EQ(lan::render_mobile_dashboard("t", "de").find(">Toggle<"), std::string::npos);
}

TEST_F(LanApiTest, a_renamed_phone_keeps_its_token)
{
    const std::string token = pair("Old name");
    // The rename goes straight to the stored record, so the new name in the reply shows that each
    // call reads the record and does not reuse the name given at pairing.
    auto phone = *data::MobileDevice::find_by_token(token);
    phone.name = "New name";
    phone.save({"name"});
    EXPECT_EQ(get("/lan/api/me", bearer(token)).json.value("name", ""), "New name");
}

TEST_F(LanApiTest, the_dashboard_page_carries_the_token_but_never_leaks_it)
{
    const std::string token = pair("Pixel");
    // Clears the access log after pairing, so its lines below come from the page request, whose
    // address contains the token.
    m_rig.access->clear();
    const auto reply = get("/lan/mobile/dashboard?token=" + token);
    ASSERT_EQ(reply.status, 200);
    // The page embeds the token inside a script, so the escaped form is the one to look for.
    EXPECT_NE(reply.body.find(web::escape_js(token)), std::string::npos) << "the page calls the API with it";
    // The page's own address may contain the token. With no-referrer the browser does not pass
    // that address on to other servers, and with no-store it keeps no copy of the page, which has
    // the token in its text as well.
    EXPECT_EQ(reply.headers.find("Referrer-Policy")->second, "no-referrer");
    EXPECT_EQ(reply.headers.find("Cache-Control")->second, "no-store");
    EXPECT_NE(reply.headers.find("Content-Type")->second.find("text/html"), std::string::npos);
    for (const auto& line : m_rig.access->all())
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    // The console was not cleared, so this covers the lines printed while pairing too.
    for (const auto& line : m_rig.console->all())
        EXPECT_EQ(line.find(token), std::string::npos) << line;
}
