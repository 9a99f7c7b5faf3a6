#pragma once
// Shared set-up of the Pixoo device tests: fake displays on 127.0.0.x sharing
// one port (as displays on a LAN share port 80), the ARP table the discovery
// reads, a fake monotonic clock, a fresh database with its media folder, the
// device's captured log lines and the events it publishes.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/async_loop.h"
#include "devices/lan_discovery.h"
#include "events/event_bus.h"
#include "media/media_fixture.h"
#include "pixoo/pixoo_device.h"
#include "pixoo/pixoo_discovery.h"
#include "pixoo_fixture.h"
#include "support/fake_clock.h"

namespace corvanta::pixoo_tests {

using pixoo::DivoomDevice;

// Waits (bounded, 5 s) until `done` holds.
template <class F>
bool eventually(F&& done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// How many requests of `command` the display received.
inline std::size_t count_of(const fakes::FakePixoo& display, const std::string& command)
{
    std::size_t n = 0;
    for (const auto& sent : display.commands())
        n += sent == command ? 1 : 0;
    return n;
}

class PixooDeviceTest : public corvanta::testing::MediaDatabaseTest {
public:
    // Macs of the displays; the item ids are their last six digits.
    static constexpr const char* KITCHEN_MAC = "0c1d2e000001";
    static constexpr const char* KITCHEN = "000001";
    static constexpr const char* HALL_MAC = "0c1d2e000002";
    static constexpr const char* HALL = "000002";

    void SetUp() override
    {
        MediaDatabaseTest::SetUp();
        clear_cache();
        kitchen = std::make_unique<fakes::FakePixoo>(KITCHEN_MAC, "127.0.0.1");
        port = kitchen->port();
        arp["127.0.0.1"] = KITCHEN_MAC;
    }
    void TearDown() override
    {
        drop_device();
        hall.reset();
        kitchen.reset();
        clear_cache();
        MediaDatabaseTest::TearDown();
    }
    static void clear_cache()
    {
        for (const char* id : {KITCHEN, HALL})
            devices::clear_cached_ip(pixoo::pixoo_cache_key(id));
    }

    // Drops the device and its idle connections, so the fakes stop at once.
    void drop_device()
    {
        if (device)
            device->api()->close();
        device.reset();
    }

    // A second display on 127.0.0.3.
    fakes::FakePixoo& add_hall(const std::string& host = "127.0.0.3")
    {
        hall = std::make_unique<fakes::FakePixoo>(HALL_MAC, host, port);
        arp[host] = HALL_MAC;
        return *hall;
    }

    pixoo::DivoomDeviceOptions options()
    {
        pixoo::DivoomDeviceOptions options;
        options.api = options_for(port);
        options.lan.subnet_prefix = [] { return std::optional<std::string>("127.0.0"); };
        options.lan.arp_mac = [table = &arp](const std::string& ip) -> std::optional<std::string> {
            auto it = table->find(ip);
            return it == table->end() ? std::nullopt : std::optional(it->second);
        };
        options.lan.probe_timeouts = net::Timeouts::all(std::chrono::milliseconds(300));
        options.clock = &clock;
        options.screen_on_pause = pause_ms;
        options.decode_limits = decode_limits;
        options.before_frame = before_frame;
        options.logger = log.logger;
        return options;
    }

    // A new kitchen display (on a new port) and a device built afresh around it.
    void rebuild_with_fresh_kitchen()
    {
        drop_device();
        kitchen = std::make_unique<fakes::FakePixoo>(KITCHEN_MAC, "127.0.0.1");
        port = kitchen->port();
        clear_cache();
        build();
    }

    // The device as the registry gets it: built, then given the bus.
    std::shared_ptr<DivoomDevice> build()
    {
        device = devices::make_device<DivoomDevice>(options());
        device->set_event_bus(&bus);
        return device;
    }

    std::shared_ptr<const devices::PixooItem> item(const char* id) const
    {
        return std::dynamic_pointer_cast<const devices::PixooItem>(device->get_item(id));
    }

    // Devices-updated events published so far (the bus is never started).
    std::size_t published() const { return bus.queue_size(); }

    void poll() { device->update(); }

    template <class T>
    static T run(boost::asio::awaitable<T> job)
    {
        return core::run_sync(std::move(job));
    }

    // The command bodies a display received, parsed; a display's status reads left out.
    static std::vector<nlohmann::ordered_json> sent(const fakes::FakePixoo& display, bool with_reads = false)
    {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& body : display.bodies()) {
            auto parsed = nlohmann::ordered_json::parse(body);
            if (with_reads || parsed.value("Command", "") != "Channel/GetAllConf")
                out.push_back(std::move(parsed));
        }
        return out;
    }
    static std::vector<std::string> sent_texts(const fakes::FakePixoo& display, bool with_reads = false)
    {
        std::vector<std::string> out;
        for (const auto& body : sent(display, with_reads))
            out.push_back(body.dump());
        return out;
    }

    bool logged(const std::string& line) const
    {
        for (const auto& entry : log.lines(spdlog::level::trace))
            if (entry.find(line) != std::string::npos)
                return true;
        return false;
    }

    std::size_t count_logged(const std::string& line) const
    {
        std::size_t n = 0;
        for (const auto& entry : log.lines(spdlog::level::trace))
            n += entry.find(line) != std::string::npos ? 1 : 0;
        return n;
    }

    // The pause between an upload and the screen-on.
    std::chrono::milliseconds pause_ms{30};
    pixoo::DecodeLimits decode_limits;
    // Called on the decoding worker before each frame of a play.
    std::function<void(int frame)> before_frame;
    std::unique_ptr<fakes::FakePixoo> kitchen;
    std::unique_ptr<fakes::FakePixoo> hall;
    int port = 0;
    std::map<std::string, std::string> arp;
    corvanta::testing::FakeClock clock;
    events::EventBus bus;
    Logged log;
    std::shared_ptr<DivoomDevice> device;
};

} // namespace corvanta::pixoo_tests
