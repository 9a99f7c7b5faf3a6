/*
 * Checks the two steps of pairing with a Hue Bridge: finding its address through a discovery
 * service and asking the bridge for an API key. Fake bridges on the loopback address play the
 * service, a listed bridge and the bridge that grants keys, while the views run on a real listener
 * configured with their ports. A test prepares the fakes' replies, sends a request and compares
 * status and JSON body; several also count what reached the bridge, to show that bad input stops
 * earlier. Neither step writes to the settings. The splitting of a waiting time into minutes and
 * seconds is tested on its own, without a listener.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "data/app_settings.h"
#include "fakes/fake_hue_bridge.h"
#include "loopback_views_test.h"
#include "views/hue_search_views.h"
#include "views_fixture.h"
#include "web/csrf.h"
#include "web/web_host.h"

namespace corvanta::views {
namespace {

using fakes::FakeHueBridge;
using testing::json;
using testing::Value;

// Options for a fake that speaks HTTP without TLS, as the discovery requests in these tests do.
FakeHueBridge::Options plain_http()
{
    FakeHueBridge::Options options;
    options.tls = false;
    return options;
}

int port_of(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

const std::string TIMED_429 = "You can only search for the Hue Bridge every 15 minutes, please try again in "
                              "%(minutes)d minutes and %(seconds)d seconds.";
// Expected when the service refuses but its waiting time is absent or not a whole number of
// seconds.
const std::string LATER_429 = "You can only search for the Hue Bridge every 15 minutes, please try again later.";
// Covers three situations: nothing listed, a listed bridge that does not answer, and a discovery
// service that cannot be reached.
const std::string NO_BRIDGE = "No Hue Bridge found. Are you on the same WiFi?";
const std::string BAD_ADDRESS = "Please enter a valid IP address";
const std::string PRESS_LINK = "Please press the link button on your Hue Bridge first";
const std::string NO_CONNECTION =
    "Could not connect to Hue Bridge. Check you are on the same network and the IP address is correct.";
const std::string OTHER_BRIDGE_ERROR = "An error occurred with your Hue Bridge while registering the API key";

// Builds the expected English text. The plural stays whatever the number is, so timed(1, 30) says
// "1 minutes and 30 seconds".
std::string timed(int minutes, int seconds)
{
    return "You can only search for the Hue Bridge every 15 minutes, please try again in " + std::to_string(minutes)
        + " minutes and " + std::to_string(seconds) + " seconds.";
}

// Minutes and seconds are either both present or both absent; text that is not a whole number
// gives neither.
TEST(FormatRetryAfter, splits_whole_seconds_and_refuses_other_text)
{
    struct Case {
        std::optional<std::string> text;
        std::optional<std::int64_t> minutes;
        std::optional<std::int64_t> seconds;
    };
    // Division rounds down, so seconds stay between 0 and 59 even for negative input: -30 is -1
    // minute plus 30 seconds, and -61 is -2 minutes plus 59. Blanks around the number, a single
    // sign and leading zeros are accepted. Blanks inside it, fractions, exponents, dates and
    // numbers too large for 64 bits are not.
    const Case cases[] = {
        {"900", 15, 0},
        {"90", 1, 30},
        {"59", 0, 59},
        {"0", 0, 0},
        {"-30", -1, 30},
        {"-60", -1, 0},
        {"-61", -2, 59},
        {" \t61 \n", 1, 1},
        {"+120", 2, 0},
        {"0090", 1, 30},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"  ", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"90.5", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"9 0", std::nullopt, std::nullopt},
        {"+-5", std::nullopt, std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<none>"));
        // The missing value is passed as nullopt, which keeps it apart from an empty string. The
        // view points into c.text, which outlives the call.
        const auto split = c.text ? format_retry_after(std::string_view(*c.text)) : format_retry_after(std::nullopt);
        EXPECT_EQ(split.minutes, c.minutes);
        EXPECT_EQ(split.seconds, c.seconds);
    }
}

// Both views on a real listener on 127.0.0.1; the cloud discovery and the
// bridge are fake bridges there.
class HueSearchViewsTest : public testing::LoopbackViewsTest {
protected:
    // The default setup sends key requests to m_bridge. Tests that need another bridge call start
    // again with its port.
    void SetUp() override
    {
        testing::LoopbackViewsTest::SetUp();
        start(m_bridge.port());
    }

    // (Re)starts the listener; key requests go to `bridge_port`.
    void start(int bridge_port)
    {
        HueSearchConfig config;
        config.discovery.endpoint = net::make_url("http", m_cloud.address(), {});
        // The fakes listen on ports of their own, so the addresses listed by the discovery service
        // carry a port that has to be accepted.
        config.discovery.allow_port = true;
        // The port is configured separately because the key request takes a bare IP address; one
        // with ":80" appended is refused.
        config.bridge_port = bridge_port;
        serve(hue_search_views(config));
    }

    // Sends the body unchanged, so tests can post malformed JSON. The language goes into the
    // headers and selects the language of the messages.
    httplib::Result ask_key(const std::string& body, const std::string& language = "en")
    {
        return m_client->Post("/api/search_for_hue_api_key", headers(language), body, "application/json");
    }
    // Builds the body with the JSON writer, so any text given as the address is quoted correctly
    // and arrives exactly as written.
    httplib::Result ask_key_for(const std::string& address)
    {
        return ask_key(util::dump_json(Value{{"hue_ip", address}}));
    }
    httplib::Result search(const std::string& language = "en")
    {
        return m_client->Get("/api/search_for_hue_ip", headers(language));
    }

    // Plays the discovery service: its reply lists bridge addresses or refuses with a waiting
    // time.
    FakeHueBridge m_cloud{plain_http()};
    FakeHueBridge m_bridge; // keys are asked for over HTTPS
    FakeHueBridge m_listed{plain_http()}; // answers the plain discovery probe
};

TEST_F(HueSearchViewsTest, discovery_outcomes_become_statuses_and_messages)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string retry_after;
        int expected_status;
        Value expected;
    };
    const std::string bridge = m_listed.address();
    // Only a refusal keeps its status of 429. An empty list and a bridge that does not answer both
    // arrive with 200 from the service but leave the view as 400. A listed address is therefore
    // probed before it is reported, and the refused address in the last case fails that probe.
    const Case cases[] = {
        {"a bridge answers", 200, R"([{"internalipaddress": ")" + bridge + R"("}])", "", 200,
            Value{{"success", true}, {"data", {{"hue_ip", bridge}}}}},
        {"refused for 900 seconds", 429, "[]", "900", 429, Value{{"success", false}, {"error", timed(15, 0)}}},
        {"refused for 90 seconds keeps the plural", 429, "[]", "90", 429,
            Value{{"success", false}, {"error", timed(1, 30)}}},
        {"refused for minus 30 seconds", 429, "[]", "-30", 429, Value{{"success", false}, {"error", timed(-1, 30)}}},
        {"refused without a waiting time", 429, "[]", "", 429, Value{{"success", false}, {"error", LATER_429}}},
        {"refused until a date", 429, "[]", "Wed, 21 Oct 2015 07:28:00 GMT", 429,
            Value{{"success", false}, {"error", LATER_429}}},
        {"no bridge listed", 200, "[]", "", 400, Value{{"success", false}, {"error", NO_BRIDGE}}},
        {"listed bridge does not answer", 200,
            R"([{"internalipaddress": ")" + FakeHueBridge::refused_address() + R"("}])", "", 400,
            Value{{"success", false}, {"error", NO_BRIDGE}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_cloud.set_discovery_reply(c.status, c.body, c.retry_after);
        auto reply = search();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.expected_status);
        // Compares the whole body, so an additional field would fail the test as well.
        EXPECT_EQ(json(reply->body), c.expected);
    }
    // Searching stores nothing.
    EXPECT_FALSE(data::AppSettings::load().hue_ip.has_value());
}

TEST_F(HueSearchViewsTest, discovery_service_unreachable_or_garbled)
{
    // Calls the view function directly with its own configuration, because the running listener is
    // set up for m_cloud, which does answer.
    HueSearchConfig unreachable;
    unreachable.discovery.endpoint = net::make_url("http", FakeHueBridge::refused_address(), {});
    web::Request request;
    request.method = "GET";
    web::Response response = search_for_hue_ip(request, unreachable);
    EXPECT_EQ(response.status, 400);
    // The extra parentheses are needed: the macro would otherwise split its arguments at the
    // commas inside the braces.
    EXPECT_EQ(json(response.body), (Value{{"success", false}, {"error", NO_BRIDGE}}));

    // A discovery reply that is not JSON fails the search: 500 with the failure's text.
    m_cloud.set_discovery_reply(200, "<html>");
    auto reply = search();
    ASSERT_TRUE(reply);
    // Unlike the unreachable service above, which is reported as 400 with the usual message, an
    // unreadable answer counts as an internal failure.
    EXPECT_EQ(reply->status, 500);
    const Value body = json(reply->body);
    EXPECT_EQ(body["success"], false);
    EXPECT_FALSE(body["error"].get<std::string>().empty());
}

TEST_F(HueSearchViewsTest, messages_follow_the_request_language)
{
    m_cloud.set_discovery_reply(429, "[]", "90");
    auto reply = search("de");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 429);
    const std::string text = json(reply->body)["error"];
    // The wording of the translation is left open. What is checked is that the 1 minute and 30
    // seconds made from "90" appear, that no placeholder is left over, and that the text is not
    // the English one.
    EXPECT_NE(text.find("1"), std::string::npos);
    EXPECT_NE(text.find("30"), std::string::npos);
    EXPECT_EQ(text.find("%("), std::string::npos);
    EXPECT_NE(text, timed(1, 30));

    // Three groups are not a full address, so this reaches the second translated message without
    // involving a bridge.
    reply = ask_key(R"({"hue_ip": "1.2.3"})", "de");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_NE(json(reply->body)["error"], BAD_ADDRESS);
}

// Each other method gets a 405 with a JSON body, and the bridge must not have been asked for a
// key.
TEST_F(HueSearchViewsTest, key_request_only_by_post)
{
    for (const char* method : {"GET", "PUT", "DELETE"}) {
        SCOPED_TRACE(method);
        auto reply = send_with_method(method, "/api/search_for_hue_api_key");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 405);
        EXPECT_EQ(json(reply->body), (Value{{"success", false}, {"error", "Method not allowed"}}));
    }
    EXPECT_TRUE(m_bridge.registration_bodies().empty());
}

TEST_F(HueSearchViewsTest, malformed_addresses_never_reach_a_bridge)
{
    // The address needs exactly four groups of digits, each at most 255, with nothing before or
    // after. Host names and ports are refused too. An empty string is a bad address with status
    // 400, whereas a missing hue_ip is a malformed body with status 500.
    for (const char* address : {"192.168.1.256", "192.168.1.2999", "192.168.1.20x", "", "192.168.1", "1.2.3.4.5",
             " 192.168.1.20", "192.168.1.20:80", "bridge.local"}) {
        SCOPED_TRACE(address);
        auto reply = ask_key_for(address);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400);
        EXPECT_EQ(json(reply->body), (Value{{"success", false}, {"error", BAD_ADDRESS}}));
    }
    // Nothing arrived at the bridge, so the check runs before the request is sent.
    EXPECT_TRUE(m_bridge.registration_bodies().empty());
}

TEST_F(HueSearchViewsTest, bridge_replies_become_statuses_and_messages)
{
    struct Case {
        const char* name;
        std::optional<std::string> scripted; // the bridge's reply; none: its own behaviour
        bool pressed;
        int expected_status;
        std::optional<Value> expected; // none: a 500 with a description
    };
    // Error type 101 asks the user to press the button, 102 is treated like a failed connection,
    // and other types give the general message. Only the first entry is read, and within it an
    // error outweighs a success. Replies without the expected structure become 500.
    const Case cases[] = {
        {"link button not pressed", std::nullopt, false, 400, Value{{"success", false}, {"error", PRESS_LINK}}},
        {"key granted", std::nullopt, true, 200,
            Value{{"success", true}, {"data", {{"hue_api_key", m_bridge.options().app_key}}}}},
        {"unreachable error type", R"([{"error": {"type": 102}}])", true, 400,
            Value{{"success", false}, {"error", NO_CONNECTION}}},
        {"another error type", R"([{"error": {"type": 7, "description": "invalid value"}}])", true, 400,
            Value{{"success", false}, {"error", OTHER_BRIDGE_ERROR}}},
        {"error and success in one entry count as error", R"([{"error": {"type": 101}, "success": {"username": "k"}}])",
            true, 400, Value{{"success", false}, {"error", PRESS_LINK}}},
        {"only the first entry counts", R"([{"success": {"username": "first"}}, {"error": {"type": 101}}])", true, 200,
            Value{{"success", true}, {"data", {{"hue_api_key", "first"}}}}},
        {"error without type", R"([{"error": {"description": "x"}}])", true, 500, std::nullopt},
        {"success without username", R"([{"success": {}}])", true, 500, std::nullopt},
        {"empty list", "[]", true, 500, std::nullopt},
        {"not a list", R"({"success": {"username": "k"}})", true, 500, std::nullopt},
        {"entry of neither kind", R"([{"other": 1}])", true, 500, std::nullopt},
        {"not JSON", "<html>", true, 500, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bridge for each case starts with no recorded requests and no scripted reply, which
        // the count at the end of the loop relies on.
        FakeHueBridge bridge;
        if (c.scripted)
            bridge.script("POST", "/api", 200, *c.scripted);
        bridge.press_link_button(c.pressed);
        // The new bridge has its own port, so the listener must be started again before the key is
        // requested.
        start(bridge.port());
        auto reply = ask_key_for("127.0.0.1");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.expected_status);
        const Value body = json(reply->body);
        if (c.expected) {
            EXPECT_EQ(body, *c.expected);
        } else {
            // The text of such a failure is not fixed; the page just needs some description to
            // show.
            EXPECT_EQ(body["success"], false);
            EXPECT_FALSE(body["error"].get<std::string>().empty());
        }
        // One request per attempt, whatever the reply: a failed registration is not repeated.
        EXPECT_EQ(bridge.requests().size(), 1u);
    }
    // A granted key is handed to the page, not stored.
    const auto stored = data::AppSettings::load();
    EXPECT_TRUE(stored.hue_api_key.value().empty());
}

TEST_F(HueSearchViewsTest, unreachable_bridge_and_zero_padded_address)
{
    // Nothing accepts connections on this port, so the key request fails at the connection and
    // gives the same message as error type 102.
    start(port_of(FakeHueBridge::refused_address()));
    auto reply = ask_key_for("127.0.0.1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(json(reply->body), (Value{{"success", false}, {"error", NO_CONNECTION}}));

    // Leading zeros pass the address check; the request reaches the bridge.
    start(m_bridge.port());
    // Without the button pressed, the bridge would answer with a 400 and the test could not show a
    // granted key.
    m_bridge.press_link_button(true);
    reply = ask_key_for("127.000.000.001");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(m_bridge.registration_bodies().size(), 1u);
}

TEST_F(HueSearchViewsTest, malformed_bodies_fail_with_a_description)
{
    // Covers an object without the address, an address that is a number or null, JSON that is not
    // an object, and text that is not JSON at all. They give 500 with a description, not the 400
    // used for a badly written address.
    for (const char* body : {"{}", R"({"hue_ip": 5})", R"({"hue_ip": null})", "[]", R"("127.0.0.1")", "not json", ""}) {
        SCOPED_TRACE(body);
        auto reply = ask_key(body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 500);
        const Value parsed = json(reply->body);
        EXPECT_EQ(parsed["success"], false);
        EXPECT_FALSE(parsed["error"].get<std::string>().empty());
    }
    EXPECT_TRUE(m_bridge.registration_bodies().empty());
}

} // namespace
} // namespace corvanta::views
