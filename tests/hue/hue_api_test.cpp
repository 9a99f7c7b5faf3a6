/*
 * Tests the Hue API client over HTTPS against a fake bridge that each test builds for itself. A
 * test may first script what the bridge answers, then creates the client, which reads the bridge's
 * identity during creation, and runs its coroutines to completion with run_sync. Results are
 * checked from three sides: the returned value or exception, the requests the bridge recorded, and
 * the captured log lines. Failed reads come back as nullopt, while a failed creation throws.
 * Several tests also check that the application key never reaches the log.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "core/async_loop.h"
#include "devices/hue_items.h"
#include "fakes/fake_hue_bridge.h"
#include "hue/hue_api.h"
#include "support/log_capture.h"

using namespace corvanta;
using corvanta::fakes::FakeHueBridge;

namespace {

// The order of the members matters: they are initialised as declared, and the logger takes the
// capture as its sink. The level is lowered to debug because an spdlog logger starts at info and
// would drop the debug lines some tests look for.
struct Logged {
    std::shared_ptr<corvanta::testing::LogCapture> capture = std::make_shared<corvanta::testing::LogCapture>();
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("hue_api_test", capture);
    Logged() { logger->set_level(spdlog::level::debug); }

    bool mentions(const std::string& text) const
    {
        for (const auto& line : capture->lines())
            if (line.message.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST(HueApiTest, probe_reads_identity_over_https_and_config_is_then_cached)
{
    FakeHueBridge bridge;
    Logged log;
    auto api = hue::HueApi::create(bridge.address(), bridge.options().app_key, log.logger);
    EXPECT_EQ(api->bridge_id(), "001788fffe0c0de1");
    EXPECT_EQ(api->bridge_name(), "Fake Bridge");
    auto config = core::run_sync(api->get_bridge_config());
    EXPECT_EQ(config.first, "001788fffe0c0de1");
    EXPECT_EQ(config.second, "Fake Bridge");
    // One request in all shows that create made it and that get_bridge_config answered from what
    // create had read.
    auto requests = bridge.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/" + bridge.options().app_key + "/config");
}

TEST(HueApiTest, config_without_name_is_read_again)
{
    FakeHueBridge bridge;
    // The scripted id is in upper case and the expected one in lower case, so the client has to
    // normalise it.
    bridge.script("GET", "/api/" + bridge.options().app_key + "/config", 200, R"({"bridgeid": "001788FFFE0C0DE1"})");
    auto api = hue::HueApi::create(bridge.address(), bridge.options().app_key);
    EXPECT_EQ(api->bridge_name(), std::nullopt);
    auto config = core::run_sync(api->get_bridge_config());
    EXPECT_EQ(config.first, "001788fffe0c0de1");
    // One read by create and one by get_bridge_config: an identity without a name is not kept as
    // the final answer.
    EXPECT_EQ(bridge.requests().size(), 2u);
}

TEST(HueApiTest, probe_failures_raise_the_connection_error)
{
    struct Case {
        const char* name;
        int status;
        const char* body;
        // Whether "Failed to connect to API" must be logged. A plain 404 fails without that line;
        // a 200 whose body is unusable leaves it.
        bool warned;
    };
    const Case cases[] = {
        {"status 404", 404, "{}", false},
        {"a list, not an object", 200, "[1]", true},
        {"bridgeid not text", 200, R"({"bridgeid": 5})", true},
        {"another bridge than the certificate names", 200, R"({"bridgeid": "001788fffe0c0de2", "name": "x"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHueBridge bridge;
        bridge.script("GET", "/api/" + bridge.options().app_key + "/config", c.status, c.body);
        Logged log;
        try {
            hue::HueApi::create(bridge.address(), bridge.options().app_key, log.logger);
            // Reached only when create returns. An exception of another type is not caught here
            // and fails the test too.
            ADD_FAILURE() << "no error";
        } catch (const hue::HueConnectionError& e) {
            EXPECT_EQ(std::string(e.what()), "Could not connect to Hue API at " + bridge.address()
                    + ". Check IP, also needs to be within the same Wifi.");
        }
        EXPECT_EQ(log.mentions("Failed to connect to API"), c.warned);
        // The key is part of the config path, so a log line quoting the full URL would expose it.
        EXPECT_FALSE(log.mentions(bridge.options().app_key));
    }
}

TEST(HueApiTest, malformed_address_or_key_is_refused_before_any_request)
{
    FakeHueBridge bridge;
    // Each pair breaks one rule: a path after the address, a scheme before it, a key with slashes
    // that would change the request path, and an empty key.
    const std::pair<std::string, std::string> cases[] = {
        {bridge.address() + "/api", bridge.options().app_key},
        {"http://" + bridge.address(), bridge.options().app_key},
        {bridge.address(), "key/../../x"},
        {bridge.address(), ""},
    };
    for (const auto& [address, key] : cases) {
        SCOPED_TRACE(address + " " + key);
        EXPECT_THROW(hue::HueApi::create(address, key), std::invalid_argument);
    }
    // The exception type alone would not show when the refusal came; an empty request list does.
    EXPECT_TRUE(bridge.requests().empty());
}

TEST(HueApiTest, resource_reads)
{
    FakeHueBridge bridge;
    Logged log;
    auto api = hue::HueApi::create(bridge.address(), bridge.options().app_key, log.logger);
    bridge.set_resources(R"([{"id": "x", "type": "bridge"}])");
    auto data = core::run_sync(api->get_hub_data());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->dump(), R"([{"id":"x","type":"bridge"}])");
    // The last request is taken because create's config read comes first in the list.
    auto last = bridge.requests().back();
    EXPECT_EQ(last.path, "/clip/v2/resource");
    EXPECT_EQ(last.headers.find("hue-application-key")->second, bridge.options().app_key);

    struct Case {
        int status;
        const char* body;
        bool debug_logged;
    };
    // A non-empty error list fails the read even though data is present, a 200 without data fails
    // as well, and a 403 fails whatever its body holds. Only the first case logs the errors.
    const Case failing[] = {
        {200, R"({"errors": [{"description": "x"}], "data": []})", true},
        {200, R"({"errors": []})", false},
        {403, R"({"data": []})", false},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.body);
        // Without this the "API errors: " line of the first case would still be found in the later
        // cases, which expect none.
        log.capture->clear();
        bridge.script("GET", "/clip/v2/resource/light", c.status, c.body);
        EXPECT_EQ(core::run_sync(api->get_data(api->resource_url({"clip", "v2", "resource", "light"}))), std::nullopt);
        EXPECT_EQ(log.mentions("API errors: "), c.debug_logged);
    }
}

TEST(HueApiTest, a_lost_bridge_logs_without_the_key)
{
    auto bridge = std::make_unique<FakeHueBridge>();
    Logged log;
    std::string key = bridge->options().app_key;
    hue::HueApiOptions options;
    auto api = hue::HueApi::create(bridge->address(), key, log.logger, options);
    // Set only after create, whose own read needs an answer. The read that follows must end in
    // nullopt, not in an exception.
    bridge->hold(true);
    EXPECT_EQ(core::run_sync(api->get_hub_data()), std::nullopt);
    EXPECT_TRUE(log.mentions("Failed to get data from https://" + bridge->address() + "/clip/v2/resource"));
    EXPECT_FALSE(log.mentions(key));
}

TEST(HueApiTest, all_items_from_the_fake_bridge)
{
    FakeHueBridge bridge;
    // The device "broken" refers to light l9, which is not in the list, so it is skipped and
    // logged while "lamp" still loads.
    bridge.set_resources(R"([
      {"type": "device", "id": "lamp", "metadata": {"name": "Lamp"},
       "services": [{"rid": "l1", "rtype": "light"}, {"rid": "z1", "rtype": "zigbee_connectivity"}]},
      {"type": "device", "id": "broken", "metadata": {"name": "Broken"}, "services": [{"rid": "l9", "rtype": "light"}]},
      {"type": "light", "id": "l1", "on": {"on": true}, "dimming": {"brightness": 80}},
      {"type": "zigbee_connectivity", "id": "z1", "status": "connected"}])");
    Logged log;
    auto api = hue::HueApi::create(bridge.address(), bridge.options().app_key, log.logger);
    auto items = core::run_sync(api->get_all_items());
    ASSERT_EQ(items.size(), 1u);
    // Items are keyed by the device's id, "lamp", not by its light service "l1".
    auto lamp = std::dynamic_pointer_cast<devices::HueLight>(items.find("lamp"));
    ASSERT_TRUE(lamp);
    EXPECT_EQ(lamp->device_id, "001788fffe0c0de1");
    EXPECT_EQ(lamp->brightness, 80.0);
    EXPECT_TRUE(log.mentions("Skipped Hue resource broken"));
}

} // namespace
