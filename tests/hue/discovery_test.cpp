/*
 * Exercises the search for a Hue bridge and the registration for an application key against local
 * fake servers. In the search tests one fake plays the discovery endpoint and another the bridge
 * it lists, so control runs from the endpoint's reply through the address check to a probe of each
 * candidate. In the registration tests the fake's link button decides the outcome, and a pin store
 * on disk keeps the certificate seen. Expected failures come back as values with an error code,
 * while malformed replies, a missing address and TLS trouble raise.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_hue_bridge.h"
#include "hue/discovery.h"
#include "support/log_capture.h"
#include "util/json_text.h"

using namespace corvanta;
using corvanta::fakes::FakeHueBridge;
using util::Value;

namespace {

// Makes a fake that speaks clear HTTP, which suits the discovery endpoint and the probe.
// Registration needs the default options with TLS.
FakeHueBridge::Options plain()
{
    FakeHueBridge::Options options;
    options.tls = false;
    return options;
}

// Points the search at a fake endpoint. Fakes listen on a port of their own and list it in their
// addresses, so allow_port has to be set or each listed fake would be turned away.
hue::DiscoveryOptions through(const FakeHueBridge& cloud)
{
    hue::DiscoveryOptions options;
    options.endpoint = net::make_url("http", cloud.address(), {});
    options.allow_port = true;
    return options;
}

// Registration options whose pin store lives in a fresh file under HOME.
hue::DiscoveryOptions with_pins(const std::string& name)
{
    // HOME must be set in the test's environment, because a path cannot be built from a null
    // pointer.
    auto folder = std::filesystem::path(std::getenv("HOME")) / "discovery_pins";
    std::filesystem::create_directories(folder);
    // Removes a pin left by an earlier run, which would not match the certificate of a new fake. A
    // file that does not exist is no error here.
    std::filesystem::remove(folder / name);
    hue::DiscoveryOptions options;
    options.pins = std::make_shared<hue::BridgePinStore>(folder / name);
    return options;
}

// Captures what the shared logger writes for as long as the object lives. Detaching in the
// destructor keeps one case's capture from collecting the lines of the next.
struct HueLog {
    std::shared_ptr<corvanta::testing::LogCapture> capture = corvanta::testing::LogCapture::attach("hue_logger");
    ~HueLog() { capture->detach("hue_logger"); }
};

} // namespace

TEST(DiscoveryTest, only_ip_literals_count_as_addresses)
{
    struct Case {
        const char* text;
        bool without_port;
        bool with_port;
    };
    // A port has to lie between 1 and 65535, so 0 and 99999 fail even where ports are allowed.
    // Nothing is trimmed or repaired: a trailing blank, a path, a zone suffix or an unclosed
    // bracket makes the text invalid. An IPv6 address needs brackets only when a port follows.
    const Case cases[] = {
        {"192.168.1.20", true, true},
        {"fe80::1", true, true},
        {"[fe80::1]", true, true},
        {"192.168.1.20:8080", false, true},
        {"[fe80::1]:8080", false, true},
        {"192.168.1.20:0", false, false},
        {"192.168.1.20:99999", false, false},
        {"bridge.local", false, false},
        {"bridge.local:80", false, false},
        {"192.168.1", false, false},
        {"192.168.1.20/evil", false, false},
        {"192.168.1.20 ", false, false},
        {"fe80::1%eth0", false, false},
        {"[fe80::1", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both settings are checked on the same text. Allowing a port only adds forms, so a row
        // accepted without one is accepted with one too.
        EXPECT_EQ(hue::is_ip_literal_address(c.text, false), c.without_port);
        EXPECT_EQ(hue::is_ip_literal_address(c.text, true), c.with_port);
    }
}

TEST(DiscoveryTest, find_hue_ip_outcomes)
{
    FakeHueBridge bridge(plain()); // answers the probe (with 404: any reply counts)
    const std::string live = bridge.address();
    // Nothing accepts connections at this address, so a probe of it fails and the search has to
    // move on to the next entry.
    const std::string dead = FakeHueBridge::refused_address();
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string retry_after;
        Value expected;
        const char* logged;
    };
    const Value not_found = Value{{"success", false}, {"error", "No Hue Bridge found"}, {"error_code", 103}};
    // Two kinds of unusable entry are treated differently. An address that is a name is skipped
    // and the search goes on, but an entry with no address at all ends the search, even though a
    // live bridge follows it. For status 429 the reply's retry hint is passed on as text, or as
    // null when there is none.
    const Case cases[] = {
        {"first listed bridge answers", 200, R"([{"internalipaddress": ")" + live + R"("}])", "",
            Value{{"success", true}, {"hue_ip", live}}, "New HUE IP found and successfully pinged"},
        {"second answers when the first does not", 200,
            R"([{"internalipaddress": ")" + dead + R"("}, {"internalipaddress": ")" + live + R"("}])", "",
            Value{{"success", true}, {"hue_ip", live}}, "New HUE IP found but could not connect (old IP?)"},
        {"a single mapping is a list of one", 200, R"({"internalipaddress": ")" + live + R"("})", "",
            Value{{"success", true}, {"hue_ip", live}}, ""},
        {"a name is skipped, never resolved", 200,
            R"([{"internalipaddress": "bridge.example"}, {"internalipaddress": ")" + live + R"("}])", "",
            Value{{"success", true}, {"hue_ip", live}},
            "Skipping a listed bridge whose address is not an IP address: 'bridge.example'"},
        {"no usable bridge", 200, R"([{"internalipaddress": ")" + dead + R"("}, {"internalipaddress": 5}])", "",
            not_found, ""},
        {"an entry without address ends the search", 200,
            R"([{"id": "x"}, {"internalipaddress": ")" + live + R"("}])", "", not_found, ""},
        {"empty list", 200, "[]", "", not_found, ""},
        {"mapping without address", 200, R"({"id": "x"})", "", not_found, ""},
        {"a number", 200, "5", "", not_found, ""},
        {"too many requests", 429, "[]", "900",
            Value{{"success", false}, {"error", "Too many requests. Please try again in +15 minutes"},
                {"error_code", 429}, {"retry_after", "900"}},
            "Error while trying to find the Hue Bridge IP via 127.0.0.1, Too many requests"},
        {"too many requests without a hint", 429, "[]", "",
            Value{{"success", false}, {"error", "Too many requests. Please try again in +15 minutes"},
                {"error_code", 429}, {"retry_after", nullptr}},
            ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, so that a message logged by an earlier row cannot satisfy
        // this one.
        HueLog log;
        FakeHueBridge cloud(plain());
        cloud.set_discovery_reply(c.status, c.body, c.retry_after);
        EXPECT_EQ(hue::find_hue_ip(through(cloud)), c.expected);
        // Rows that give no text skip the log check and are judged by the returned value alone.
        if (*c.logged)
            EXPECT_TRUE(log.capture->contains(c.logged)) << c.logged;
    }
}

TEST(DiscoveryTest, a_port_is_taken_only_where_the_seam_allows_it)
{
    FakeHueBridge bridge(plain());
    FakeHueBridge cloud(plain());
    cloud.set_discovery_reply(200, R"([{"internalipaddress": ")" + bridge.address() + R"("}])");
    auto options = through(cloud);
    // The only change from the working setup, so the refusal must come from the port in the listed
    // address.
    options.allow_port = false;
    EXPECT_EQ(hue::find_hue_ip(options)["error_code"], 103);
    // The bridge must not have been contacted at all. Any request it did receive is reported with
    // its path.
    for (const auto& request : bridge.requests())
        ADD_FAILURE() << "probed " << request.path;
}

TEST(DiscoveryTest, unreachable_endpoint_is_102_and_a_reply_that_is_not_json_raises)
{
    HueLog log;
    hue::DiscoveryOptions options;
    // The endpoint itself refuses the connection here. That gives code 102 as a value, unlike 103
    // for an endpoint that answers but lists no usable bridge.
    options.endpoint = net::make_url("http", FakeHueBridge::refused_address(), {});
    EXPECT_EQ(hue::find_hue_ip(options),
        (Value{{"success", false}, {"error", "Could not connect to Hue Bridge. Please check if you are on the same network"},
            {"error_code", 102}}));
    EXPECT_TRUE(log.capture->contains("Connection error while trying to find the Hue IP: "));

    FakeHueBridge cloud(plain());
    cloud.set_discovery_reply(200, "<html>");
    EXPECT_ANY_THROW(hue::find_hue_ip(through(cloud)));
    // This parses as JSON, but the list holds a number where a mapping belongs, and that raises. A
    // bare 5 in the table above is merely "not found".
    cloud.set_discovery_reply(200, "[5]");
    EXPECT_THROW(hue::find_hue_ip(through(cloud)), std::runtime_error);
}

TEST(DiscoveryTest, registration_outcomes)
{
    FakeHueBridge bridge;
    // One pin store serves all rows, so the second registration meets whatever the first one left
    // in it.
    const auto options = with_pins("outcomes.json");
    struct Case {
        const char* name;
        bool pressed;
        std::string address;
        Value expected;
    };
    // The first two rows return the bridge's own reply. The unreachable row has no reply, so the
    // function builds an error in the same list shape, and callers can read all three alike.
    const Case cases[] = {
        {"link button not pressed", false, bridge.address(),
            util::parse_json(R"([{"error": {"type": 101, "address": "", "description": "link button not pressed"}}])")},
        {"link button pressed", true, bridge.address(),
            util::parse_json(R"([{"success": {"username": "fake-app-key_01"}}])")},
        {"bridge unreachable", true, FakeHueBridge::refused_address(),
            util::parse_json(R"([{"error": {"type": 102, "description": "Could not connect to Hue Bridge. )"
                             R"(Please check if you are on the same network and the IP address is correct."}}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.press_link_button(c.pressed);
        EXPECT_EQ(hue::register_hue_api_key_on_hub(c.address, options), c.expected);
    }
    auto bodies = bridge.registration_bodies();
    // Three rows but two bodies: the refused address never reaches this bridge. The second body
    // belongs to the row with the button pressed.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(util::parse_json(bodies[1]), (Value{{"devicetype", "Tarnwick Corvanta"}}));
}

TEST(DiscoveryTest, the_key_is_asked_for_over_tls_and_the_first_certificate_is_pinned)
{
    FakeHueBridge bridge; // serves the API over HTTPS only
    bridge.press_link_button(true);
    const auto options = with_pins("tls.json");
    EXPECT_EQ(hue::register_hue_api_key_on_hub(bridge.address(), options),
        util::parse_json(R"([{"success": {"username": "fake-app-key_01"}}])"));
    ASSERT_EQ(bridge.registration_bodies().size(), 1u);
    auto pin = options.pins->load(bridge.address());
    // The pin is optional, so its presence is asserted before the lines below read it.
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->sha256, bridge.certificate().sha256);
    EXPECT_EQ(pin->bridge_id, "001788fffe0c0de1");

    // A bridge that answers only in clear text gets no registration from us.
    FakeHueBridge clear(plain());
    clear.press_link_button(true);
    // Uses an empty pin store of its own, so the failure comes from the missing TLS and not from a
    // pin that does not match.
    EXPECT_ANY_THROW(hue::register_hue_api_key_on_hub(clear.address(), with_pins("clear.json")));
    EXPECT_TRUE(clear.registration_bodies().empty());
}

TEST(DiscoveryTest, a_stored_pin_is_replaced_only_when_the_bridge_hands_out_a_key)
{
    FakeHueBridge bridge;
    const auto options = with_pins("repair.json");
    // 64 characters is the length of a SHA-256 in hex, so the pin has the right form but cannot
    // match the fake's certificate. The bridge id is the real one of the fake.
    const hue::BridgePinStore::Pin old_pin{bridge.address(), "001788fffe0c0de1", std::string(64, 'a')};
    options.pins->save(old_pin);

    bridge.press_link_button(false); // no proof that the user is at the bridge
    hue::register_hue_api_key_on_hub(bridge.address(), options);
    // The refused registration must leave the stored pin as it was. Otherwise a changed
    // certificate could be accepted without anyone pressing the button.
    EXPECT_EQ(options.pins->load(bridge.address())->sha256, old_pin.sha256);

    bridge.press_link_button(true); // paired again
    hue::register_hue_api_key_on_hub(bridge.address(), options);
    EXPECT_EQ(options.pins->load(bridge.address())->sha256, bridge.certificate().sha256);
}

TEST(DiscoveryTest, registration_without_an_address_raises_before_any_traffic)
{
    try {
        // Passes no options, which is enough because the missing address is noticed first. The try
        // block is there so that the message can be compared as well as the type.
        hue::register_hue_api_key_on_hub("");
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "hue_ip is not set");
    }
}

TEST(DiscoveryTest, the_endpoint_certificate_is_checked_against_the_system_trust_store)
{
    FakeHueBridge cloud; // HTTPS with a self-signed certificate
    cloud.set_discovery_reply(200, "[]");
    hue::DiscoveryOptions options;
    options.endpoint = net::make_url("https", cloud.address(), {});
    try {
        hue::find_hue_ip(options);
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const net::HttpError& e) {
        // The phase shows that the connection was made and failed in the handshake. An unreachable
        // server would not prove that the certificate was examined.
        EXPECT_EQ(e.phase(), net::Phase::Tls);
    }
    // No request may have been sent, since the handshake has to succeed before HTTP begins.
    EXPECT_TRUE(cloud.requests().empty());
}
