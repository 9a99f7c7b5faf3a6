/*
 * Drives the Awair client against a fake cloud and a fake monitor and checks the requests they
 * receive, the values the client returns and the lines it logs. core::run_sync runs each
 * asynchronous call to its end, so the tests read as plain sequences. Monitor reads go to a local
 * address without the token, while cloud calls carry it and are all stopped by one shared pause
 * after a 429. The fixture's peers and log keep their state for the whole test, so cases that run
 * in a loop clear or replace what they depend on.
 */
#include <gtest/gtest.h>

#include "awair/awair_api.h"
#include "awair_fixture.h"
#include "core/async_loop.h"
#include "util/json_text.h"

using namespace corvanta;
using namespace std::chrono_literals;
using awair::AwairApi;
using awair_tests::AwairPeers;
using awair_tests::Logged;

namespace {

class AwairApiTest : public ::testing::Test {
protected:
    // Uses the token the fake cloud expects. Tests that wait for a time-out pass 300 ms to stay
    // quick; the default leaves room for a normal reply.
    std::shared_ptr<AwairApi> make_api(std::chrono::milliseconds timeouts = 2000ms)
    {
        return AwairApi::create(peers.cloud.token(), log.logger, peers.options(timeouts));
    }

    // Readings are compared as text, so the order of keys and the form of numbers count too: 20
    // must not turn into 20.0.
    static std::string text(const util::Value& value) { return util::dump_json(value); }

    AwairPeers peers;
    Logged log;
};

TEST_F(AwairApiTest, local_read_maps_the_six_readings_and_ignores_other_keys)
{
    struct Case {
        const char* reply;
        const char* reading; // "" for no reading
    };
    // The result has a fixed key order whatever the reply's order: voc comes before pm25 in the
    // first reply and after it in the reading. Missing readings become null, but a reply with none
    // of them, or one that is not an object, gives no reading at all.
    const Case cases[] = {
        {R"({"timestamp": "x", "score": 91, "dew_point": 9.1, "temp": 21.5, "humid": 40.25, "co2": 612, "voc": 150, "pm25": 3})",
            R"({"temperature": 21.5, "humidity": 40.25, "co2": 612, "pm25": 3, "voc": 150, "score": 91})"},
        {R"({"temp": 20, "co2": 500})",
            R"({"temperature": 20, "humidity": null, "co2": 500, "pm25": null, "voc": null, "score": null})"},
        {"{}", ""},
        {"[1, 2]", ""},
    };
    auto api = make_api();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        peers.monitor.set_reading(c.reply);
        auto reading = core::run_sync(api->get_current_data("awair-elem-1a2b3c", "127.0.0.1"));
        if (*c.reading == '\0') {
            EXPECT_FALSE(reading);
        } else {
            EXPECT_EQ(reading ? text(*reading) : "none", c.reading);
        }
    }
    auto requests = peers.monitor.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/air-data/latest");
    // The monitor is reached over plain HTTP, so the cloud token must not be sent to it.
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
}

TEST_F(AwairApiTest, local_address_is_the_stored_ip_or_the_announced_name)
{
    auto options = peers.options();
    options.local_name = {};
    options.local_port = 80;
    auto api = AwairApi::create("t", log.logger, options);
    EXPECT_EQ(api->local_address("awair-elem-1a2b3c", "192.168.1.20"), "192.168.1.20");
    EXPECT_EQ(api->local_address("awair-elem-1a2b3c", ""), "awair-elem-1a2b3c.local");
    EXPECT_EQ(api->local_address("awair-elem-1a2b3c", std::nullopt), "awair-elem-1a2b3c.local");
}

TEST_F(AwairApiTest, read_failures_are_logged_once_and_give_nothing)
{
    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* content_type;
        const char* line;
    };
    // The 404 and 500 rows carry a valid JSON body, which shows that the status is judged before
    // the body. A redirect is reported as an error too.
    const Case cases[] = {
        {"html page", 200, "<html>router</html>", "text/html", "ERROR Invalid JSON received: "},
        {"not found", 404, "{}", "application/json", "ERROR HTTP error while getting data: status 404"},
        {"redirect", 302, "", "text/plain", "ERROR HTTP error while getting data: status 302"},
        {"server error", 500, "{}", "application/json", "ERROR HTTP error while getting data: status 500"},
    };
    auto api = make_api();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        peers.monitor.script("GET", "/air-data/latest", c.status, c.body, c.content_type);
        EXPECT_FALSE(core::run_sync(api->get_current_data("h", "127.0.0.1")));
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        // Only the start is compared, because the JSON case ends with text from the parser.
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    }
    // Ordinary failures must not stop cloud calls; only a 429 does that.
    EXPECT_FALSE(api->cloud_paused());
}

TEST_F(AwairApiTest, refused_connection_names_the_url_and_a_hang_only_the_timeout)
{
    auto api = make_api(300ms);
    EXPECT_FALSE(core::run_sync(api->get_current_data("h"))); // the fixture's LAN name leads to port 9
    ASSERT_EQ(log.lines().size(), 1u);
    // The text after the URL comes from the system and is left open. The URL is there to show
    // which address was tried.
    EXPECT_EQ(log.lines()[0].rfind("ERROR Error while getting data from http://127.0.0.1:9/air-data/latest: ", 0), 0u);

    log.clear();
    // A held monitor accepts the request but does not answer, so the client must give up by itself
    // after 300 ms.
    peers.monitor.hold(true);
    EXPECT_FALSE(core::run_sync(api->get_current_data("h", "127.0.0.1")));
    peers.monitor.hold(false);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR Timeout while getting data"});
}

TEST_F(AwairApiTest, device_list_keeps_local_api_monitors_and_skips_bad_entries)
{
    // Office and Office 2 share a deviceUUID: the later entry wins but keeps the earlier one's
    // place. The Omni entry is dropped without a log line, while the two monitors that lack an
    // address or an identifier are named in the log. The bare string is passed over.
    peers.cloud.set_devices(R"([
        {"deviceType": "awair-element", "macAddress": "AA:BB:CC:1A:2B:3C", "deviceUUID": "awair-element_7", "name": "Office"},
        {"deviceType": "awair-omni", "macAddress": "AA:BB:CC:00:00:01", "deviceUUID": "awair-omni_8", "name": "Omni"},
        {"deviceType": "awair-r2", "macAddress": "", "deviceUUID": "awair-r2_9", "name": "Hall"},
        {"deviceType": "awair-r2", "macAddress": "aabbcc0d0e0f", "name": "Nameless"},
        "not an entry",
        {"deviceType": "awair-r2", "macAddress": "aa-bb-cc-0d-0e-0f", "deviceUUID": "awair-r2_3", "name": "Bedroom"},
        {"deviceType": "awair-element", "macAddress": "AA:BB:CC:1A:2B:3D", "deviceUUID": "awair-element_7", "name": "Office 2"}
    ])");
    auto api = make_api();
    auto items = core::run_sync(api->get_device_items("awair"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->id, "awair-element_7");
    EXPECT_EQ(items[0]->name, "Office 2");
    // The address is reduced to its last six hex digits in lower case, without separators:
    // "AA:BB:CC:1A:2B:3D" becomes "1a2b3d". The monitor's host name is built from these digits.
    EXPECT_EQ(items[0]->mac_address, "1a2b3d");
    EXPECT_EQ(items[1]->id, "awair-r2_3");
    EXPECT_EQ(items[1]->mac_address, "0d0e0f");
    EXPECT_EQ(items[1]->get_local_host(), "awair-r2-0d0e0f");
    for (const auto& item : items) {
        EXPECT_FALSE(item->is_connected);
        // The device id is the argument of the call and does not come from the cloud's reply.
        EXPECT_EQ(item->device_id, "awair");
    }
    EXPECT_TRUE(log.has("Skipping Hall: no macAddress"));
    EXPECT_TRUE(log.has("Skipping Nameless: no deviceUUID"));
    EXPECT_TRUE(log.has("Awair local host for Bedroom: awair-r2-0d0e0f.local"));
    EXPECT_FALSE(log.has("Omni"));

    auto requests = peers.cloud.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/users/self/devices");
    EXPECT_EQ(requests[0].headers.find("authorization")->second, "Bearer " + peers.cloud.token());
}

TEST_F(AwairApiTest, device_list_is_empty_when_the_cloud_gives_nothing_usable)
{
    auto api = make_api();
    // Three shapes of valid JSON that hold no list: the key is missing, its value is an object, or
    // the top level is an array. None of them may throw.
    for (const char* body : {R"({"other": []})", R"({"devices": {}})", "[]"}) {
        SCOPED_TRACE(body);
        peers.cloud.script("GET", "/v1/users/self/devices", 200, body);
        EXPECT_TRUE(core::run_sync(api->get_device_items("awair")).empty());
    }
    peers.cloud.script("GET", "/v1/users/self/devices", 500, "{}");
    EXPECT_TRUE(core::run_sync(api->get_device_items("awair")).empty());
}

TEST_F(AwairApiTest, the_token_never_reaches_a_log_line)
{
    auto api = make_api(300ms);
    // The three calls fail in different ways, by an unreadable body, a refused status and a
    // time-out, because each path builds its own message.
    peers.cloud.script("GET", "/v1/users/self/devices", 200, "not json");
    core::run_sync(api->get_device_items("awair"));
    peers.cloud.script("GET", "/v1/users/self/devices", 403, "{}");
    core::run_sync(api->get_device_items("awair"));
    peers.cloud.hold(true);
    core::run_sync(api->get_device_items("awair"));
    peers.cloud.hold(false);
    // Proves that every failure did log something; without this, the check for the token could
    // pass on an empty log.
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_FALSE(log.has(peers.cloud.token()));
}

TEST_F(AwairApiTest, cloud_calls_go_only_to_the_pinned_https_host)
{
    // A cloud whose certificate is not the pinned one gets no request at all.
    fakes::FakeAwairCloud impostor(peers.cloud.token());
    auto options = peers.options();
    options.cloud_address = impostor.address();
    auto api = AwairApi::create(peers.cloud.token(), log.logger, options);
    EXPECT_TRUE(core::run_sync(api->get_device_items("awair")).empty());
    // The refusal must come during the TLS handshake, before the request and its token are sent.
    EXPECT_TRUE(impostor.requests().empty());
    EXPECT_TRUE(log.has("not the test certificate"));

    // Without a pinned policy the system's authorities decide: a self-signed
    // host is refused before anything is sent.
    options.cloud_certificate_policy = nullptr;
    // Back to the genuine fake cloud, so that only the missing policy can explain the refusal.
    options.cloud_address = peers.cloud.address();
    api = AwairApi::create(peers.cloud.token(), log.logger, options);
    EXPECT_TRUE(core::run_sync(api->get_device_items("awair")).empty());
    EXPECT_TRUE(peers.cloud.requests().empty());
}

TEST_F(AwairApiTest, led_state_is_lower_cased_and_normalised)
{
    struct Case {
        const char* reply;
        std::optional<std::string> mode;
        std::optional<int> brightness;
        bool present;
    };
    // Values up to 100 are taken as percent, larger ones as parts of 255 and rounded: 128 gives
    // 50.2 and so 50, while 101 gives 39.6 and so 40. Fractions within the percent range are cut,
    // so 37.9 gives 37, and numeric text is accepted. With neither a mode nor a brightness there
    // is no state.
    const Case cases[] = {
        {R"({"mode": "AUTO", "brightness": 255})", "auto", 100, true},
        {R"({"mode": "manual", "brightness": 128})", "manual", 50, true},
        {R"({"brightness": 100})", std::nullopt, 100, true},
        {R"({"brightness": 101})", std::nullopt, 40, true},
        {R"({"brightness": 37.9})", std::nullopt, 37, true},
        {R"({"brightness": "60"})", std::nullopt, 60, true},
        {R"({"mode": "Sleep"})", "sleep", std::nullopt, true},
        {R"({})", std::nullopt, std::nullopt, false},
        {R"({"mode": null, "brightness": null})", std::nullopt, std::nullopt, false},
    };
    auto api = make_api();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        peers.cloud.set_led("awair-element", 7, c.reply);
        auto state = core::run_sync(api->get_cloud_led_state("awair-element", 7));
        ASSERT_EQ(state.has_value(), c.present);
        if (state) {
            EXPECT_EQ(state->mode, c.mode);
            EXPECT_EQ(state->brightness, c.brightness);
        }
    }
    // Text that is not a number throws instead of counting as absent, so callers must be ready for
    // ValueError.
    peers.cloud.set_led("awair-element", 7, R"({"brightness": "bright"})");
    EXPECT_THROW(core::run_sync(api->get_cloud_led_state("awair-element", 7)), util::ValueError);
    EXPECT_EQ(peers.cloud.requests().back().path, "/v1/devices/awair-element/7/led");
}

TEST_F(AwairApiTest, writes_send_exact_compact_bodies)
{
    auto api = make_api();
    struct Case {
        std::function<net::Response()> call;
        const char* path;
        const char* body;
    };
    // The bodies are compared byte for byte, without spaces and in fixed key order. Leaving out
    // the brightness sends 100, while an explicit 0 is kept. Only the exact lower-case "clock"
    // adds the 24-hour setting; "Clock" is passed on as given, without it.
    const Case cases[] = {
        {[&] { return core::run_sync(api->set_brightness(7, "awair-element")); }, "/v1/devices/awair-element/7/led",
            R"({"mode":"manual","brightness":100})"},
        {[&] { return core::run_sync(api->set_brightness(3, "awair-r2", 0)); }, "/v1/devices/awair-r2/3/led",
            R"({"mode":"manual","brightness":0})"},
        {[&] { return core::run_sync(api->set_device_mode(7, "awair-element", "clock")); },
            "/v1/devices/awair-element/7/display", R"({"mode":"clock","clock_mode":"24hr"})"},
        {[&] { return core::run_sync(api->set_device_mode(7, "awair-element", "Clock")); },
            "/v1/devices/awair-element/7/display", R"({"mode":"Clock"})"},
        {[&] { return core::run_sync(api->set_device_mode(7, "awair-element", "temp")); },
            "/v1/devices/awair-element/7/display", R"({"mode":"temp"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Each case then finds exactly its own request in the list.
        peers.cloud.clear_requests();
        net::Response response = c.call();
        EXPECT_EQ(response.status, 200);
        auto requests = peers.cloud.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "PUT");
        EXPECT_EQ(requests[0].path, c.path);
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_EQ(requests[0].headers.find("content-type")->second, "application/json");
        EXPECT_EQ(requests[0].headers.find("authorization")->second, "Bearer " + peers.cloud.token());
    }
    peers.cloud.script("PUT", "/v1/devices/awair-element/7/led", 400, R"({"message": "bad"})");
    // A refused write is handed back with its status and body rather than thrown, so the caller
    // has to look at the status.
    net::Response refused = core::run_sync(api->set_brightness(7, "awair-element", 20));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"message": "bad"})");
}

TEST_F(AwairApiTest, a_429_pauses_cloud_calls_for_an_hour_but_not_local_reads)
{
    struct Case {
        const char* name;
        std::function<void(AwairApi&)> trigger;
        const char* line;
    };
    // The pause can be set off from three sides. The monitor's own 429 pauses the cloud as well
    // and logs the same line as a cloud read; only a write has its own wording.
    const Case cases[] = {
        {"cloud read",
            [&](AwairApi& api) {
                peers.cloud.script("GET", "/v1/users/self/devices", 429, "{}");
                EXPECT_TRUE(core::run_sync(api.get_device_items("awair")).empty());
            },
            "WARNING Awair cloud rate limited; backing off cloud GETs for 1 hour"},
        {"cloud write",
            [&](AwairApi& api) {
                peers.cloud.script("PUT", "/v1/devices/awair-element/7/led", 429, "{}");
                EXPECT_EQ(core::run_sync(api.set_brightness(7, "awair-element", 5)).status, 429);
            },
            "WARNING Awair cloud rate limited; backing off cloud writes for 1 hour"},
        {"monitor read",
            [&](AwairApi& api) {
                peers.monitor.script("GET", "/air-data/latest", 429, "{}");
                EXPECT_FALSE(core::run_sync(api.get_current_data("h", "127.0.0.1")));
            },
            "WARNING Awair cloud rate limited; backing off cloud GETs for 1 hour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers.cloud.clear_scripts();
        peers.monitor.clear_scripts();
        // A new client starts without a pause, so each trigger has to cause its own.
        auto api = make_api();
        log.clear();
        c.trigger(*api);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        EXPECT_TRUE(api->cloud_paused());

        // From here on the cloud would answer normally again, so the empty results below can only
        // come from the pause.
        peers.cloud.clear_scripts();
        peers.monitor.clear_scripts();
        peers.cloud.clear_requests();
        peers.monitor.set_reading(R"({"temp": 20.5})");
        log.clear();
        EXPECT_TRUE(core::run_sync(api->get_device_items("awair")).empty());
        EXPECT_FALSE(core::run_sync(api->get_cloud_led_state("awair-element", 7)));
        // A paused write yields a 429 made by the client itself. Its empty body tells it apart
        // from the cloud's "{}", and no request goes out.
        net::Response paused = core::run_sync(api->set_brightness(7, "awair-element", 5));
        EXPECT_EQ(paused.status, 429);
        EXPECT_FALSE(awair::is_success(paused));
        EXPECT_EQ(paused.body, "");
        EXPECT_TRUE(peers.cloud.requests().empty());
        // Calls held back by the pause add no log lines; only the reply that started it was
        // logged.
        EXPECT_TRUE(log.lines().empty());
        // Local reads go on during the pause, even when the monitor's own 429 caused it.
        EXPECT_TRUE(core::run_sync(api->get_current_data("h", "127.0.0.1")));

        // Pins the edge of the hour: at 3599 seconds the pause still holds, and at exactly 3600 it
        // is over. The fake clock makes this testable without waiting.
        peers.clock.advance(3599s);
        EXPECT_TRUE(api->cloud_paused());
        peers.clock.advance(1s);
        EXPECT_FALSE(api->cloud_paused());
        EXPECT_EQ(core::run_sync(api->set_brightness(7, "awair-element", 5)).status, 200);
        // The single request is the write just made, which shows that none of the paused calls was
        // queued and sent later.
        EXPECT_EQ(peers.cloud.requests().size(), 1u);
    }
}

TEST(AwairModes, valid_modes_ignore_letter_case)
{
    for (const char* mode : {"CO2", "Score", "clock", "pm25", "HUMID"})
        EXPECT_TRUE(awair::is_valid_mode(mode)) << mode;
    // These are near misses: "pm2.5" has a dot that "pm25" lacks, "temperature" is a key of a
    // reading, and "auto" is a mode of the LED rather than of the display.
    for (const char* mode : {"pm2.5", "", "temperature", "auto"})
        EXPECT_FALSE(awair::is_valid_mode(mode)) << mode;
}

} // namespace
