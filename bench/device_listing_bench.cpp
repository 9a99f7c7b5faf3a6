// Device registry: the cost of the dashboard's item listing and of the rule
// editors' listings with 50 devices of 20 items each, and of device look-ups
// by id while the main loop's tick polls. Results are printed, not asserted.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "core/logger.h"
#include "data/database.h"
#include "devices/device_manager.h"
#include "devices/hue_items.h"
#include "devices/settings_accessor.h"
#include "events/event_bus.h"

namespace {

using namespace corvanta;
using namespace corvanta::devices;

// The rig builds from these two numbers and the benchmarks compute their item rates from them, 50
// × 20 = 1000 items in all. DEVICES must stay above 7, since one benchmark asks for "device-7".
constexpr int DEVICES = 50;
constexpr int ITEMS = 20;

class BenchDevice : public Device, public PolledDevice {
public:
    BenchDevice(std::string id, DeviceTypes kind)
        : Device(id, "Device " + id, kind)
    {
    }
    void connect() override { set_connection_state(ConnectionState::CONNECTED); }
    void disconnect() override { set_connection_state(ConnectionState::DISCONNECTED); }
    util::Value to_dict() const override { return util::Value::object(); }
    // Only counts the call, so the polling benchmark measures the registry's work and not device
    // traffic.
    void update() override { updates.fetch_add(1, std::memory_order_relaxed); }

    void fill(int count)
    {
        with_items([&](ItemMap& items) {
            for (int i = 0; i < count; ++i) {
                const std::string item_id = id() + "-light-" + std::to_string(i);
                // Names run down while ids run up: with 20 items, item 0 is "Light 20" and item 19
                // is "Light 1", so id order and name order differ.
                auto light = std::make_shared<HueLight>(
                    ItemFields{.id = item_id, .device_id = id(), .name = "Light " + std::to_string(ITEMS - i),
                        .is_connected = true},
                    "rid", i % 2 == 0);
                light->brightness = 50.0;
                light->supports_color_xy = light->supports_brightness = true;
                light->color_xy = color::XyMapping{0.4, 0.4};
                items.insert_or_assign(item_id, std::move(light));
            }
        });
    }

    std::atomic<long> updates{0};
};

// A registry of DEVICES devices (every fifth one polled), built once.
struct Rig {
    Rig()
    {
        // No database: the registry's own build finds no settings and adds nothing.
        data::set_database_path(std::filesystem::temp_directory_path() / "corvanta-bench-no-db" / "db.sqlite3");
        core::set_logger_level("device_manager", spdlog::level::off);
        core::set_logger_level("device_logger", spdlog::level::off);
        // The database path and the log levels are set before this, because the registry starts
        // its own build. That build is waited for, up to 10 s, before the bench devices go in.
        manager = std::make_unique<DeviceManager>(bus, accessor, DeviceBuilders{});
        manager->wait_for_builds(std::chrono::seconds(10));
        for (int d = 0; d < DEVICES; ++d) {
            // Devices 0, 5, ... 45 become AWAIR, ten of them; the other forty are HUE, among them
            // device-7.
            const DeviceTypes kind = d % 5 == 0 ? DeviceTypes::AWAIR : DeviceTypes::HUE;
            auto device = make_device<BenchDevice>("device-" + std::to_string(d), kind);
            device->fill(ITEMS);
            manager->add_device(device);
        }
    }

    // The bus and the accessor are declared before the manager that is given them, so they are
    // constructed first and would be destroyed after it.
    events::EventBus bus;
    SettingsAccessor accessor;
    std::unique_ptr<DeviceManager> manager;
};

Rig& rig()
{
    // Allocated once and never deleted, so no registry teardown runs at process exit.
    // Initialisation of a local static is thread-safe, which matters when four benchmark threads
    // call this at once.
    static Rig* shared = new Rig();
    return *shared;
}

void BM_GetAllItemsInfo(benchmark::State& state)
{
    auto& manager = *rig().manager;
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.get_all_items_info());
    state.SetItemsProcessed(state.iterations() * DEVICES * ITEMS);
}
BENCHMARK(BM_GetAllItemsInfo)->Unit(benchmark::kMillisecond);

void BM_GetTriggerItems(benchmark::State& state)
{
    auto& manager = *rig().manager;
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.get_trigger_items("device-7"));
    state.SetItemsProcessed(state.iterations() * ITEMS);
}
BENCHMARK(BM_GetTriggerItems)->Unit(benchmark::kMicrosecond);

void BM_GetTriggerDevices(benchmark::State& state)
{
    auto& manager = *rig().manager;
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.get_trigger_devices());
}
BENCHMARK(BM_GetTriggerDevices)->Unit(benchmark::kMicrosecond);

// Look-ups by id from several threads while another thread ticks update()
// as fast as it can (every tenth tick polls ten devices).
void BM_GetDeviceWhilePolling(benchmark::State& state)
{
    auto& manager = *rig().manager;
    static std::atomic<bool> stop{false};
    static std::thread poller;
    // Thread 0 alone starts and ends the poller. The benchmark library holds all threads at the
    // start and end of the timed loop, so polling covers every thread's look-ups.
    if (state.thread_index() == 0) {
        stop = false;
        poller = std::thread([&manager] {
            while (!stop.load(std::memory_order_relaxed))
                manager.update();
        });
    }
    // Threads start at different ids and step by 7. As 7 and 50 share no factor, a thread visits
    // all 50 ids before repeating one: 0, 7, ... 49, then 56 % 50 = 6. Building the id string is
    // part of the measured time.
    int i = state.thread_index();
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.get_device("device-" + std::to_string(i % DEVICES)));
        i += 7;
    }
    if (state.thread_index() == 0) {
        // The flag must be set before the join, or the poller would loop forever. The join must
        // happen before the next run, because assigning to a static thread that is still joinable
        // terminates the program.
        stop = true;
        poller.join();
    }
}
BENCHMARK(BM_GetDeviceWhilePolling)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
