/*
 * Exercises subnet scans, ARP lookup and the address cache on loopback addresses. Most scans run
 * over a scripted network: match_on wraps a shared FakeNetwork into a match function, fake_probe
 * notes each call in it, and the test reads the counters once the scan has returned. The
 * cancellation test reads them while the scan runs, so it goes through the loop's thread. One test
 * uses real sockets instead of the script.
 */
#include "devices/lan_discovery.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "core/async_loop.h"
#include "support/temp_home.h"

namespace corvanta::devices {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Tests scan the loopback network only.
const PrefixSource LOOPBACK = [] { return std::optional<std::string>("127.0.0"); };
const PrefixSource NO_PREFIX = [] { return std::optional<std::string>(); };

// A scripted network: what each address answers and after how long. Counts
// the probes it sees. Used on the loop's thread only.
struct FakeNetwork {
    std::set<std::string> hits;
    std::set<std::string> failing;                 // the probe throws
    std::map<std::string, std::chrono::milliseconds> delays; // others answer at once
    std::chrono::milliseconds default_delay{0};

    std::vector<std::string> called;
    // Raised when a probe starts and lowered when its wait ends, by timeout or by cancellation.
    // Zero after a scan therefore means that no probe was left running.
    int in_flight = 0;
    int max_in_flight = 0;
    int cancelled = 0;
};

// Both parameters are taken by value: they live in the coroutine frame, so a suspended probe keeps
// the network alive whatever happens to the match function.
asio::awaitable<bool> fake_probe(std::shared_ptr<FakeNetwork> net, std::string ip)
{
    net->called.push_back(ip);
    ++net->in_flight;
    net->max_in_flight = std::max(net->max_in_flight, net->in_flight);
    auto delay = net->delays.count(ip) ? net->delays.at(ip) : net->default_delay;
    boost::system::error_code ec;
    // Without a delay the probe runs to its end without suspending, so such probes never overlap.
    if (delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        // A cancelled wait ends up in ec rather than as an exception, so the decrement below runs
        // on that path too.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    --net->in_flight;
    // Thrown on after the bookkeeping, so that the scan sees a cancelled probe and not a miss.
    if (ec) {
        ++net->cancelled;
        throw boost::system::system_error(ec);
    }
    if (net->failing.count(ip))
        throw std::runtime_error("probe failed");
    co_return net->hits.count(ip) > 0;
}

MatchFunction match_on(std::shared_ptr<FakeNetwork> net)
{
    return [net](std::string ip) { return fake_probe(net, std::move(ip)); };
}

// Runs each case through both scans: first is what scan_subnet answers, all what scan_subnet_all
// answers. In the second case .9 starts earlier but waits 20 ms, so .20 wins the first-hit scan.
// The full list still has .9 before .20, which is numeric order; sorted as text, .20 would come
// first.
TEST(LanDiscovery, scans_report_hits_in_their_orders)
{
    struct Case {
        const char* name;
        std::set<std::string> hits;
        std::set<std::string> failing;
        std::map<std::string, std::chrono::milliseconds> delays;
        std::optional<std::string> first;
        std::vector<std::string> all;
    };
    const Case cases[] = {
        {"no hit", {}, {}, {}, std::nullopt, {}},
        {"the hit that answers first wins", {"127.0.0.20", "127.0.0.9"}, {}, {{"127.0.0.9", 20ms}}, "127.0.0.20",
            {"127.0.0.9", "127.0.0.20"}},
        {"a failing probe is no hit", {"127.0.0.6"}, {"127.0.0.5"}, {}, "127.0.0.6", {"127.0.0.6"}},
        {"the whole range is probed", {"127.0.0.1", "127.0.0.254"}, {}, {{"127.0.0.1", 5ms}}, "127.0.0.254",
            {"127.0.0.1", "127.0.0.254"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto net = std::make_shared<FakeNetwork>();
        net->hits = c.hits;
        net->failing = c.failing;
        net->delays = c.delays;
        EXPECT_EQ(core::run_sync(scan_subnet(match_on(net), LOOPBACK)), c.first);

        // The copy keeps the script but also the calls of the first scan, hence the clear;
        // otherwise the count of 254 below would include them.
        net = std::make_shared<FakeNetwork>(*net);
        net->called.clear();
        EXPECT_EQ(core::run_sync(scan_subnet_all(match_on(net), LOOPBACK)), c.all);
        // Every address from .1 to .254 once, in ascending start order.
        ASSERT_EQ(net->called.size(), 254u);
        EXPECT_EQ(net->called.front(), "127.0.0.1");
        EXPECT_EQ(net->called.back(), "127.0.0.254");
    }
}

TEST(LanDiscovery, without_a_prefix_nothing_is_probed)
{
    auto net = std::make_shared<FakeNetwork>();
    EXPECT_EQ(core::run_sync(scan_subnet(match_on(net), NO_PREFIX)), std::nullopt);
    EXPECT_EQ(core::run_sync(scan_subnet_all(match_on(net), NO_PREFIX)), std::vector<std::string>{});
    EXPECT_TRUE(net->called.empty());
}

// Checks that the bound is reached as well as kept. The 20 ms delay makes probes overlap; with
// instant answers the peak would say nothing about the bound.
TEST(LanDiscovery, a_scan_keeps_at_most_the_bound_of_probes_in_flight)
{
    auto net = std::make_shared<FakeNetwork>();
    net->default_delay = 20ms;
    core::run_sync(scan_subnet_all(match_on(net), LOOPBACK));
    EXPECT_EQ(net->max_in_flight, PROBE_CONCURRENCY);
    EXPECT_EQ(net->in_flight, 0);

    // With no hits scripted, nothing ends the first-hit scan early, so it has to fill its slots
    // just like the full scan.
    net = std::make_shared<FakeNetwork>();
    net->default_delay = 20ms;
    core::run_sync(scan_subnet(match_on(net), LOOPBACK));
    EXPECT_EQ(net->max_in_flight, PROBE_CONCURRENCY);
}

// Only .3 answers in time, after 1 ms, while the other started probes hold their slots for 60 s.
// So no slot frees up before the hit: exactly PROBE_CONCURRENCY probes start, one hits and the
// remaining PROBE_CONCURRENCY - 1 are cancelled.
TEST(LanDiscovery, first_hit_cancels_running_probes_and_starts_no_waiting_one)
{
    auto net = std::make_shared<FakeNetwork>();
    net->hits = {"127.0.0.3"};
    net->default_delay = 60s; // everyone else would hang for a minute
    net->delays["127.0.0.3"] = 1ms;

    EXPECT_EQ(core::run_sync(scan_subnet(match_on(net), LOOPBACK)), "127.0.0.3");
    // Zero right after the return shows that the scan waits for its cancelled probes to unwind.
    EXPECT_EQ(net->in_flight, 0);
    EXPECT_EQ(net->called.size(), static_cast<std::size_t>(PROBE_CONCURRENCY));
    EXPECT_EQ(net->cancelled, PROBE_CONCURRENCY - 1);
}

// Runs a first-hit scan and answers how it ended, so that the error object of
// a cancelled scan lives and dies on the loop's thread: an exception_ptr handed
// across threads is released with a reference count the thread sanitizer
// cannot see.
asio::awaitable<boost::system::error_code> scan_outcome(MatchFunction match)
{
    try {
        co_await scan_subnet(std::move(match), LOOPBACK);
    } catch (const boost::system::system_error& error) {
        co_return error.code();
    }
    // Success here means the scan ended without a cancellation error, which fails the comparison
    // in the test.
    co_return boost::system::error_code{};
}

TEST(LanDiscovery, cancelling_a_scan_winds_its_probes_down_first)
{
    auto net = std::make_shared<FakeNetwork>();
    net->default_delay = 60s;
    // Shared with the posted handler that emits, so the signal stays alive until the emission is
    // done.
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto result = asio::co_spawn(core::get_loop(), scan_outcome(match_on(net)),
        asio::bind_cancellation_slot(signal->slot(), asio::use_future));

    // The counter is a plain int owned by the loop's thread, so it is read by a posted handler and
    // handed back through a promise.
    auto in_flight = [net] {
        auto count = std::make_shared<std::promise<int>>();
        asio::post(core::get_loop(), [net, count] { count->set_value(net->in_flight); });
        return count->get_future().get();
    };
    // Polls up to 5000 times, 1 ms apart, until the slots are full. Cancelling earlier would make
    // the cancelled count below depend on timing.
    for (int i = 0; i < 5000 && in_flight() < PROBE_CONCURRENCY; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(in_flight(), PROBE_CONCURRENCY);

    // Emitted on the loop, because a cancellation signal must not be used concurrently with the
    // operation it cancels.
    asio::post(core::get_loop(), [signal] { signal->emit(asio::cancellation_type::terminal); });
    EXPECT_EQ(result.get(), asio::error::operation_aborted) << "the cancelled scan returned";
    // The future is ready only once the scan has ended, so a zero here shows that the probes went
    // first.
    EXPECT_EQ(in_flight(), 0);
    EXPECT_EQ(net->cancelled, PROBE_CONCURRENCY);
}

// The real thing on loopback: a listening socket on 127.0.0.1 is the device;
// every other 127.0.0.x refuses the connection.
asio::awaitable<bool> tcp_probe(std::uint16_t port, std::string ip)
{
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    // A refused connection is an ordinary miss, so the error goes into ec instead of being thrown.
    co_await socket.async_connect({asio::ip::make_address(ip), port},
        asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

TEST(LanDiscovery, a_local_server_is_found_by_a_connect_probe)
{
    // Port 0 lets the system pick a free port. Nobody accepts: the kernel completes the handshake
    // for a listening socket, which is enough for the probe to connect.
    asio::ip::tcp::acceptor server(core::get_loop(), {asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t port = server.local_endpoint().port();
    MatchFunction match = [port](std::string ip) { return tcp_probe(port, std::move(ip)); };

    EXPECT_EQ(core::run_sync(scan_subnet(match, LOOPBACK)), "127.0.0.1");
    EXPECT_EQ(core::run_sync(scan_subnet_all(match, LOOPBACK)), std::vector<std::string>{"127.0.0.1"});
}

TEST(LanDiscovery, local_prefix_comes_from_the_routed_address)
{
    EXPECT_EQ(local_subnet_prefix("127.0.0.1", 80), "127.0.0");
    EXPECT_EQ(local_subnet_prefix("127.1.2.3", 9), "127.0.0");
    EXPECT_EQ(local_subnet_prefix("not an address", 80), std::nullopt);
}

// The MAC comes back in lower case without colons. An address not in the table and a table that
// does not exist both give nullopt.
TEST(LanDiscovery, arp_lookup_reads_the_given_table)
{
    auto dir = testing::make_temp_dir("corvanta-arp-");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // lookups read it.
    std::ofstream(dir / "arp") << "IP address       HW type     Flags       HW address            Mask     Device\n"
                                  "127.0.0.7        0x1         0x2         AA:BB:CC:00:11:22     *        lo\n";
    EXPECT_EQ(get_arp_mac("127.0.0.7", dir / "arp"), "aabbcc001122");
    EXPECT_EQ(get_arp_mac("127.0.0.8", dir / "arp"), std::nullopt);
    EXPECT_EQ(get_arp_mac("127.0.0.7", dir / "missing"), std::nullopt);
    std::filesystem::remove_all(dir);
}

// The cache sits behind free functions and outlives the test, so the entries are cleared again; a
// repeat in the same process would otherwise fail on the first check.
TEST(LanDiscovery, address_cache_stores_replaces_and_forgets)
{
    EXPECT_EQ(get_cached_ip("pixoo-abc123"), std::nullopt);
    set_cached_ip("pixoo-abc123", "127.0.0.5");
    set_cached_ip("pixoo-abc123", "127.0.0.6");
    set_cached_ip("awair-host", "127.0.0.7");
    EXPECT_EQ(get_cached_ip("pixoo-abc123"), "127.0.0.6");
    clear_cached_ip("pixoo-abc123");
    // Forgetting a name that was never stored must do nothing.
    clear_cached_ip("never-stored");
    EXPECT_EQ(get_cached_ip("pixoo-abc123"), std::nullopt);
    EXPECT_EQ(get_cached_ip("awair-host"), "127.0.0.7");
    clear_cached_ip("awair-host");
}

} // namespace
} // namespace corvanta::devices
