// Cost of finding the rules an event triggers, at 10, 1,000 and 10,000 rules:
// what the rules manager does on the bus's dispatch thread for every event.
//
// The rules are spread over the kinds a home uses (sensors, lights, switches,
// state changes, minute patterns); each bench publishes one kind of event
// that triggers exactly one or a few of them.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "events/event.h"
#include "events/event_bus.h"
#include "rules/rules_manager.h"
#include "util/value.h"

namespace {

using namespace corvanta;

rules::RulePtr make_rule(int n)
{
    util::Value trigger;
    const std::string item = "item-" + std::to_string(n);
    switch (n % 10) {
    case 0:
    case 1:
    case 2:
    case 3:
        trigger = {{"type", "sensor"}, {"device_id", "awair"}, {"item_id", item}};
        break;
    case 4:
    case 5:
        trigger = {{"type", "light"}, {"device_id", "bridge-001788fffe"}, {"item_id", item}};
        break;
    case 6:
        trigger = {{"type", "switch"}, {"device_id", "bridge-001788fffe"}, {"item_id", item},
            {"last_event", {{"press_type", "short_release"}, {"button_id", "1"}}}};
        break;
    case 7:
    case 8:
        trigger = {{"type", "state_changed"}, {"state_id", "state-" + std::to_string(n)}};
        break;
    default:
        // A different minute of the day for each time rule.
        trigger = {{"type", "time"}, {"hour", {(n / 600) % 24}}, {"minute", {(n / 10) % 60}}};
        break;
    }
    util::Value rule = {{"name", "rule " + std::to_string(n)}, {"events", {trigger}},
        {"actions", {{{"type", "notification"}, {"message", "hi"}}}}};
    return std::make_shared<rules::Rule>(rules::Rule::from_json(rule));
}

struct Engine {
    explicit Engine(int count)
    {
        std::vector<rules::RulePtr> held;
        for (int n = 0; n < count; ++n)
            held.push_back(make_rule(n));
        manager = std::make_unique<rules::RulesManager>(bus,
            rules::RulesManager::Parts{
                .condition_evaluator = nullptr, // matching only: nothing is evaluated or run
                .action_executor = nullptr,
                .load_rules = [held] { return held; },
                .room_property_of_state = [](std::string_view) { return std::nullopt; },
            });
    }
    events::EventBus bus;
    std::unique_ptr<rules::RulesManager> manager;
};

void match(benchmark::State& state, const events::Event& event)
{
    Engine engine(static_cast<int>(state.range(0)));
    std::size_t triggered = 0;
    for (auto _ : state) {
        auto rules = engine.manager->triggered_rules(event);
        triggered = rules.size();
        benchmark::DoNotOptimize(rules);
    }
    state.counters["triggered"] = static_cast<double>(triggered);
}

void sensor_reading(benchmark::State& state)
{
    match(state, events::SensorEvent{.device_id = "awair", .item_id = "item-0", .temperature = 21.5, .co2 = 640});
}

void light_change(benchmark::State& state)
{
    match(state, events::LightEvent{.device_id = "bridge-001788fffe", .item_id = "item-4", .is_on = true});
}

void button_press(benchmark::State& state)
{
    match(state, events::SwitchEvent{.device_id = "bridge-001788fffe", .item_id = "item-6",
                     .last_event = events::ButtonPress("short_release", "1")});
}

void state_change(benchmark::State& state)
{
    match(state, events::StateChangedEvent{.state_id = "state-7", .value = 1});
}

void unmatched_sensor(benchmark::State& state)
{
    match(state, events::SensorEvent{.device_id = "awair", .item_id = "nobody", .co2 = 640});
}

void minute_tick(benchmark::State& state)
{
    match(state, events::TimeEvent{.year = {2026}, .month = {1}, .day = {5}, .hour = {0}, .minute = {9}, .day_of_week = {1}});
}

} // namespace

BENCHMARK(sensor_reading)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(light_change)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(button_press)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(state_change)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(unmatched_sensor)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(minute_tick)->Arg(10)->Arg(1000)->Arg(10000);

BENCHMARK_MAIN();
