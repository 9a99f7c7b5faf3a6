#include <gtest/gtest.h>

#include "awair/awair_lookup.h"
#include "awair_fixture.h"
#include "core/async_loop.h"
#include "devices/lan_discovery.h"

using namespace corvanta;
using awair_tests::AwairPeers;
using awair_tests::Logged;
using fakes::FakeAwairMonitor;

namespace {

// Hosts on 127.0.0.x sharing one port, as monitors and other LAN hosts would.
struct LoopbackLan {
    // A router that answers every path with its HTML page.
    FakeAwairMonitor router{"00:00:00:00:00:01", "127.0.0.2"};
    std::unique_ptr<FakeAwairMonitor> printer;
    std::unique_ptr<FakeAwairMonitor> other_monitor;
    std::unique_ptr<FakeAwairMonitor> monitor;

    LoopbackLan()
    {
        router.script("GET", "/settings/config/data", 200, "<html><body>Router login</body></html>", "text/html");
        printer = std::make_unique<FakeAwairMonitor>("00:00:00:00:00:02", "127.0.0.3", router.port());
        printer->script("GET", "/settings/config/data", 404, "not here", "text/plain");
        other_monitor = std::make_unique<FakeAwairMonitor>("70:88:6B:00:00:01", "127.0.0.4", router.port());
        other_monitor->script("GET", "/settings/config/data", 200, R"({"wifi_mac": 17})");
        monitor = std::make_unique<FakeAwairMonitor>("70:88:6B:1A:2B:3C", "127.0.0.9", router.port());
    }

    awair::AwairApiOptions options(AwairPeers& peers)
    {
        auto options = peers.options();
        options.local_port = static_cast<std::uint16_t>(router.port());
        options.subnet_prefix = [] { return std::optional<std::string>("127.0.0"); };
        return options;
    }
};

class AwairLookupTest : public ::testing::Test {
protected:
    void SetUp() override { devices::clear_cached_ip(HOST); }
    void TearDown() override { devices::clear_cached_ip(HOST); }

    static constexpr const char* HOST = "awair-elem-1a2b3c";
    AwairPeers peers;
    Logged log;
};

TEST_F(AwairLookupTest, scan_survives_html_and_odd_answers_and_caches_the_monitor)
{
    LoopbackLan lan;
    auto api = awair::AwairApi::create("t", log.logger, lan.options(peers));
    auto found = core::run_sync(awair::resolve_awair_ip(api, HOST, "1A2B3C"));
    EXPECT_EQ(found, "127.0.0.9");
    EXPECT_EQ(devices::get_cached_ip(HOST), "127.0.0.9");
    EXPECT_TRUE(log.lines().empty());

    // The cache answers without a probe.
    lan.monitor->clear_requests();
    EXPECT_EQ(core::run_sync(awair::resolve_awair_ip(api, HOST, "1a2b3c")), "127.0.0.9");
    EXPECT_TRUE(lan.monitor->requests().empty());
}

TEST_F(AwairLookupTest, scan_without_the_monitor_gives_nothing_and_caches_nothing)
{
    LoopbackLan lan;
    lan.monitor.reset();
    auto api = awair::AwairApi::create("t", log.logger, lan.options(peers));
    EXPECT_EQ(core::run_sync(awair::resolve_awair_ip(api, HOST, "1a2b3c")), std::nullopt);
    EXPECT_EQ(devices::get_cached_ip(HOST), std::nullopt);
    // Every odd host was asked, and none of them ended the scan.
    EXPECT_EQ(lan.router.count("GET", "/settings/config/data"), 1u);
    EXPECT_EQ(lan.printer->count("GET", "/settings/config/data"), 1u);
    EXPECT_EQ(lan.other_monitor->count("GET", "/settings/config/data"), 1u);

    // No network to scan: nothing, at once.
    auto options = lan.options(peers);
    options.subnet_prefix = [] { return std::optional<std::string>(); };
    api = awair::AwairApi::create("t", log.logger, options);
    EXPECT_EQ(core::run_sync(awair::resolve_awair_ip(api, HOST, "1a2b3c")), std::nullopt);
}

TEST_F(AwairLookupTest, probe_answers_no_for_anything_it_cannot_read)
{
    LoopbackLan lan;
    auto api = awair::AwairApi::create("t", log.logger, lan.options(peers));
    struct Case {
        const char* ip;
        bool match;
    };
    const Case cases[] = {{"127.0.0.9", true}, {"127.0.0.2", false}, {"127.0.0.3", false}, {"127.0.0.4", false},
        {"127.0.0.5", false}};
    for (const auto& c : cases)
        EXPECT_EQ(core::run_sync(awair::is_awair(api, c.ip, "1a2b3c")), c.match) << c.ip;
    lan.monitor->hold(true);
    EXPECT_FALSE(core::run_sync(awair::is_awair(api, "127.0.0.9", "1a2b3c")));
    lan.monitor->hold(false);
}

} // namespace
