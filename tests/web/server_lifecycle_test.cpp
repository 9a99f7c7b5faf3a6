// Both listeners' lives over real sockets: the UI port chosen by binding,
// no port shared between two hubs, a clear end when every UI port is taken,
// start and stop lines, stalled clients that hold a listener only for the
// I/O time-out, and stops that wait a bounded time.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "web/http_listener.h"
#include "web/web_fixture.h"

using namespace corvanta;
namespace support = corvanta::testing;
using namespace std::chrono_literals;

namespace {

// Two ports that were free a moment ago.
std::pair<int, int> two_free_ports()
{
    support::HeldPort a;
    support::HeldPort b;
    return {a.port(), b.port()};
}

httplib::Result get_with_patience(int port, const std::string& path, std::chrono::seconds patience)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(patience);
    client.set_read_timeout(patience);
    return client.Get(path);
}

} // namespace

TEST(UiPort, the_first_port_that_binds_is_kept)
{
    support::WebRig rig;
    support::HeldPort taken;
    const auto [free_port, spare] = two_free_ports();
    auto config = rig.config();
    config.ui_ports = {taken.port(), free_port, spare};
    web::WebHost host(config);
    EXPECT_EQ(host.port(), free_port);
    EXPECT_EQ(host.url(), "http://127.0.0.1:" + std::to_string(free_port) + "/");

    // The port is held from construction on: a request waits in the backlog
    // and is answered once serving starts.
    auto waiting = std::async(std::launch::async, [port = host.port()] {
        return get_with_patience(port, "/lan/api/health", 10s);
    });
    std::this_thread::sleep_for(100ms);
    host.start();
    auto response = waiting.get();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 501);
}

TEST(UiPort, two_hubs_never_share_a_port)
{
    support::WebRig rig;
    const auto [first, second] = two_free_ports();
    auto config = rig.config();
    config.ui_ports = {first, second};
    config.lan_port = two_free_ports().first;
    web::WebHost one(config);
    web::WebHost two(config);
    EXPECT_EQ(one.port(), first);
    EXPECT_EQ(two.port(), second);
    EXPECT_THROW(web::WebHost{config}, web::NoFreeUiPortError);

    one.start_lan();
    EXPECT_THROW(two.start_lan(), web::BindError);
}

TEST(UiPort, all_ports_taken_ends_with_one_clear_error)
{
    support::WebRig rig;
    auto held = std::make_unique<std::vector<std::unique_ptr<support::HeldPort>>>();
    auto config = rig.config();
    config.ui_ports.clear();
    for (int i = 0; i < 5; ++i) {
        held->push_back(std::make_unique<support::HeldPort>());
        config.ui_ports.push_back(held->back()->port());
    }
    std::string message;
    try {
        web::WebHost host(config);
        FAIL() << "constructed on a taken port";
    } catch (const web::NoFreeUiPortError& error) {
        message = error.what();
    }
    std::string ports;
    for (const int port : config.ui_ports)
        ports += (ports.empty() ? "" : ", ") + std::to_string(port);
    EXPECT_EQ(message, "Cannot start the local web server: ports " + ports + " are all in use");
    EXPECT_TRUE(rig.console->all().empty());

    // Nothing was left open: once the ports are free, the first one is taken.
    held.reset();
    web::WebHost host(config);
    EXPECT_EQ(host.port(), config.ui_ports.front());
}

TEST(UiServer, start_and_stop_lines)
{
    support::WebRig rig;
    web::WebHost host(rig.config());
    host.stop();
    EXPECT_EQ(rig.console->all(), std::vector<std::string>{"Django server is not running"});
    EXPECT_FALSE(host.is_running());

    rig.console->clear();
    host.start();
    EXPECT_TRUE(host.is_running());
    EXPECT_TRUE(rig.console->all().empty());
    host.start();
    EXPECT_EQ(rig.console->all(), std::vector<std::string>{"Django server is already running at " + host.url()});

    rig.console->clear();
    host.stop();
    EXPECT_FALSE(host.is_running());
    EXPECT_EQ(rig.console->all(), (std::vector<std::string>{"Stopping Django server...", "Django server stopped"}));
    rig.console->clear();
    host.stop();
    EXPECT_EQ(rig.console->all(), std::vector<std::string>{"Django server is not running"});

    // Started again on the same port.
    host.start();
    auto response = get_with_patience(host.port(), "/lan/api/health", 5s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 501);
}

TEST(StalledClients, a_silent_or_slow_client_holds_a_listener_only_for_the_io_timeout)
{
    support::WebRig rig;
    auto config = rig.config();
    config.io_timeout = 1s;
    web::WebHost host(config);
    host.start();
    host.start_lan();
    struct Case {
        const char* what;
        std::string sent; // what the stalled client sends before falling silent
    };
    const Case cases[] = {
        {"silent", ""},
        {"request line only", "GET /lan/api/health HTTP/1.1\r\n"},
        {"half a body", "POST /lan/api/toggle_item HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"a\""},
    };
    for (const int port : {host.port(), host.lan_port()}) {
        for (const auto& c : cases) {
            support::SilentClient stalled(port);
            stalled.send(c.sent);
            std::this_thread::sleep_for(50ms); // the worker takes the stalled connection first
            // The next client is answered once the stalled one has been dropped,
            // well before the library's own 5-second waits would end.
            auto response = get_with_patience(port, "/lan/api/health", 4s);
            ASSERT_TRUE(response) << c.what << " on " << port;
            EXPECT_EQ(response->status, 501) << c.what;
        }
    }
}

TEST(StalledClients, stop_waits_at_most_the_stop_time)
{
    support::WebRig rig;
    web::WebHost host(rig.config()); // the real 10-second I/O time-out
    host.start();
    host.start_lan();
    support::SilentClient on_ui(host.port());
    support::SilentClient on_lan(host.lan_port());
    std::this_thread::sleep_for(100ms);

    // Each stop waits at most 2 s, not the 10 s a stalled client may take.
    auto started = std::chrono::steady_clock::now();
    host.stop_lan();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    started = std::chrono::steady_clock::now();
    host.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_FALSE(host.is_running());
    EXPECT_FALSE(host.lan_listening());
    // The sockets are closed at once: nobody answers on the UI port any more.
    EXPECT_FALSE(get_with_patience(host.port(), "/lan/api/health", 1s));
}
