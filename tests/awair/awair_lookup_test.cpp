#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// One port held on every address the scan visits (127.0.0.1 to .254) for the
// length of a test, so nothing else on this machine (another run of these
// tests among them) can answer the scan there. Each address is bound without
// listening, so a probe of it is refused at once; an address handed to a fake
// is let go just before the fake binds it. No SO_REUSEADDR: nobody else can
// bind the address and port while it is held.
class ReservedLoopbackPort {
public:
    ReservedLoopbackPort()
    {
        for (int attempt = 0; attempt < 100 && m_port == 0; ++attempt)
            reserve();
        if (m_port == 0)
            throw std::runtime_error("no port is free on all of 127.0.0.1 to 127.0.0.254");
    }
    ~ReservedLoopbackPort() { close_all(); }
    ReservedLoopbackPort(const ReservedLoopbackPort&) = delete;
    ReservedLoopbackPort& operator=(const ReservedLoopbackPort&) = delete;

    int port() const { return m_port; }

    // Lets go of 127.0.0.<last> for a fake that binds it next; gives its address.
    std::string hand_out(int last)
    {
        close_fd(m_fds[last]);
        return address(last);
    }

    // Holds 127.0.0.<last> again once its fake is gone (it must have had no connections).
    bool take_back(int last)
    {
        if (m_fds[last] < 0)
            m_fds[last] = bound_socket(last, m_port);
        return m_fds[last] >= 0;
    }

private:
    static std::string address(int last) { return "127.0.0." + std::to_string(last); }

    // A TCP socket bound to 127.0.0.<last>:port (0: a free port), or -1.
    static int bound_socket(int last, int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address(last).c_str(), &where.sin_addr);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Takes a free port on 127.0.0.1 and the same port on every other
    // address; gives all of them up when one is taken already.
    void reserve()
    {
        m_fds[1] = bound_socket(1, 0);
        if (m_fds[1] < 0)
            return;
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        ::getsockname(m_fds[1], reinterpret_cast<sockaddr*>(&bound), &size);
        const int port = ntohs(bound.sin_port);
        for (int last = 2; last <= 254; ++last) {
            m_fds[last] = bound_socket(last, port);
            if (m_fds[last] < 0) {
                close_all();
                return;
            }
        }
        m_port = port;
    }

    static void close_fd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void close_all()
    {
        for (int& fd : m_fds)
            close_fd(fd);
    }

    std::array<int, 255> m_fds = filled(-1);
    int m_port = 0;

    static std::array<int, 255> filled(int value)
    {
        std::array<int, 255> all;
        all.fill(value);
        return all;
    }
};

// Hosts on 127.0.0.x sharing one port, as monitors and other LAN hosts would;
// the port is held on the rest of the scanned addresses.
struct LoopbackLan {
    ReservedLoopbackPort reserved;
    // A router that answers every path with its HTML page.
    FakeAwairMonitor router{"00:00:00:00:00:01", reserved.hand_out(2), reserved.port()};
    std::unique_ptr<FakeAwairMonitor> printer;
    std::unique_ptr<FakeAwairMonitor> other_monitor;
    std::unique_ptr<FakeAwairMonitor> monitor;

    LoopbackLan()
    {
        router.script("GET", "/settings/config/data", 200, "<html><body>Router login</body></html>", "text/html");
        printer = std::make_unique<FakeAwairMonitor>("00:00:00:00:00:02", reserved.hand_out(3), reserved.port());
        printer->script("GET", "/settings/config/data", 404, "not here", "text/plain");
        other_monitor = std::make_unique<FakeAwairMonitor>("70:88:6B:00:00:01", reserved.hand_out(4), reserved.port());
        other_monitor->script("GET", "/settings/config/data", 200, R"({"wifi_mac": 17})");
        monitor = std::make_unique<FakeAwairMonitor>("70:88:6B:1A:2B:3C", reserved.hand_out(9), reserved.port());
    }

    // The monitor gone, its address held again so nothing else answers there.
    void remove_monitor()
    {
        monitor.reset();
        if (!reserved.take_back(9))
            throw std::runtime_error("127.0.0.9 was taken by another program");
    }

    awair::AwairApiOptions options(AwairPeers& peers)
    {
        auto options = peers.options();
        options.local_port = static_cast<std::uint16_t>(reserved.port());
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
    lan.remove_monitor();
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
