// Latency of the whole rules pipeline at 10, 1,000 and 10,000 stored enabled
// rules: a sensor event published on the bus, the rules manager's trigger
// look-up on the dispatch thread, the condition evaluation and the action
// execution on the shared loop, until the device's command handler runs.
//
// One rule triggers on the published event and has one device command
// action; every other rule triggers on other sensor items, lights or state
// changes. Each iteration publishes one event and times it to the command;
// before the next one the execution is let finish (its count written and its
// result announced), untimed. The p50 and p99 of the iterations are printed
// as counters; the goal is p50 <= 200 us and p99 <= 1 ms. Printed, not
// asserted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/logger.h"
#include "data/database.h"
#include "data/schema.h"
#include "devices/device.h"
#include "devices/device_manager.h"
#include "devices/settings_accessor.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "rules/action_executor.h"
#include "rules/evaluator.h"
#include "rules/rule_storage.h"
#include "rules/rules_manager.h"
#include "states/state_manager.h"
#include "util/value.h"

namespace {

using namespace corvanta;
using Clock = std::chrono::steady_clock;

// A device kind with one command, "ping", that stamps the time it ran.
class StampDevice : public devices::Device {
public:
    explicit StampDevice(std::string id)
        : Device(std::move(id), "Stamp", devices::DeviceTypes::PIXOO)
    {
        with_items([](devices::ItemMap& items) {
            items.insert_or_assign("lamp", std::make_shared<devices::DeviceItem>(devices::ItemFields{
                .id = "lamp", .device_id = "stamp", .name = "Lamp", .is_connected = true}));
        });
    }
    void connect() override { set_connection_state(devices::ConnectionState::CONNECTED); }
    void disconnect() override { set_connection_state(devices::ConnectionState::DISCONNECTED); }
    util::Value to_dict() const override { return util::Value::object(); }

    // Nanoseconds of Clock at the last ping; 0 until one ran.
    std::atomic<Clock::rep> pinged{0};

protected:
    std::span<const devices::CommandEntry> kind_commands() const override
    {
        static constexpr devices::CommandEntry TABLE[] = {{"ping", &ping}};
        return TABLE;
    }

private:
    static boost::asio::awaitable<bool> ping(std::shared_ptr<devices::Device> self, std::string, util::Value)
    {
        static_cast<StampDevice&>(*self).pinged.store(Clock::now().time_since_epoch().count(),
            std::memory_order_release);
        co_return true;
    }
};

// What the actions need of the application; the device action uses neither.
class NoDependencies : public rules::ActionDependencies {
public:
    explicit NoDependencies(states::StateManager& states)
        : m_states(states)
    {
    }
    std::shared_ptr<rules::SoundPlayer> audio_manager() override { return nullptr; }
    states::StateManager& state_manager() override { return m_states; }

private:
    states::StateManager& m_states;
};

util::Value rule_json(int n)
{
    const std::string item = "item-" + std::to_string(n);
    util::Value trigger;
    util::Value action = {{"type", "notification"}, {"message", "hi"}};
    if (n == 0) {
        trigger = {{"type", "sensor"}, {"device_id", "awair"}, {"item_id", "target"}};
        action = {{"type", "device_action"}, {"device_id", "stamp"}, {"item_id", "lamp"}, {"method", "ping"}};
    } else if (n % 3 == 0) {
        trigger = {{"type", "sensor"}, {"device_id", "awair"}, {"item_id", item}};
    } else if (n % 3 == 1) {
        trigger = {{"type", "light"}, {"device_id", "bridge"}, {"item_id", item}};
    } else {
        trigger = {{"type", "state_changed"}, {"state_id", "state-" + std::to_string(n)}};
    }
    return {{"name", "rule " + std::to_string(n)}, {"events", {trigger}}, {"actions", {action}}};
}

// A fresh database holding the rules, a running bus, and the real engine on it.
struct Rig {
    explicit Rig(int count)
    {
        char pattern[] = "/tmp/corvanta-pipeline-bench-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        folder = pattern;
        data::set_database_path(folder / "db.sqlite3");
        data::schema::migrate();
        {
            data::Transaction transaction;
            for (int n = 0; n < count; ++n) {
                rules::Rule rule = rules::Rule::from_json(rule_json(n));
                rules::save_to_database(rule);
            }
            transaction.commit();
        }
        // One info line per execution would be timed with the rest; the
        // registry has no builders for the stored kinds and says so.
        core::set_logger_level(rules::RulesManager::LOGGER_NAME, spdlog::level::warn);
        core::set_logger_level("device_manager", spdlog::level::off);

        bus.subscribe(events::EventType::RULE_EXECUTED, events::EventHandler("bench.executed",
            [this](const events::EventPtr&) { executed.fetch_add(1, std::memory_order_release); }));
        bus.start_processing();
        states = std::make_unique<states::StateManager>(bus);
        devices = std::make_unique<devices::DeviceManager>(bus, settings, devices::DeviceBuilders{});
        devices->wait_for_builds(std::chrono::seconds(10));
        device = devices::make_device<StampDevice>("stamp");
        devices->add_device(device);
        auto evaluator = std::make_shared<rules::ConditionEvaluator>(
            rules::ConditionEvaluator::Sources{.device_manager = devices.get(), .state_manager = states.get()});
        auto executor = std::make_shared<rules::ActionExecutor>(*devices, std::make_shared<NoDependencies>(*states),
            core::get_logger(rules::RulesManager::LOGGER_NAME));
        manager = std::make_unique<rules::RulesManager>(bus,
            rules::RulesManager::Parts{.condition_evaluator = evaluator, .action_executor = executor});
    }
    ~Rig()
    {
        manager.reset();
        bus.stop_processing();
        devices.reset();
        states.reset();
        core::set_logger_level(rules::RulesManager::LOGGER_NAME, spdlog::level::info);
        core::set_logger_level("device_manager", spdlog::level::info);
        data::close_connection();
        data::set_database_path(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    events::EventBus bus;
    devices::SettingsAccessor settings;
    std::unique_ptr<states::StateManager> states;
    std::unique_ptr<devices::DeviceManager> devices;
    std::shared_ptr<StampDevice> device;
    std::unique_ptr<rules::RulesManager> manager;
    std::atomic<long> executed{0};
};

double percentile(std::vector<double>& sorted, double fraction)
{
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

void event_to_device_command(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    const auto event = events::make_event(events::SensorEvent{.device_id = "awair", .item_id = "target", .co2 = 640});
    std::vector<double> latencies; // microseconds
    long sent = 0;
    for (auto _ : state) {
        rig.device->pinged.store(0, std::memory_order_relaxed);
        const auto start = Clock::now();
        rig.bus.publish(event);
        Clock::rep pinged = 0;
        while ((pinged = rig.device->pinged.load(std::memory_order_acquire)) == 0)
            std::this_thread::yield();
        const std::chrono::duration<double> latency = Clock::duration(pinged) - start.time_since_epoch();
        state.SetIterationTime(latency.count());
        latencies.push_back(latency.count() * 1e6);
        ++sent;
        while (rig.executed.load(std::memory_order_acquire) < sent)
            std::this_thread::yield();
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["rules"] = static_cast<double>(rig.manager->listed_rules(events::EventType::SENSOR).size()
        + rig.manager->listed_rules(events::EventType::LIGHT).size()
        + rig.manager->listed_rules(events::EventType::STATE_CHANGED).size());
}

} // namespace

// A fixed count of events per size: the rig (and its database) is made once.
BENCHMARK(event_to_device_command)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
