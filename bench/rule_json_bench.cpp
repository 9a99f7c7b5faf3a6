// Cost of reading and writing a large rule: 50 triggers, 20 condition groups
// and 50 actions, each action with a group of its own. The rule editor, the
// start-up load and the rules-pack import read rules this way; saving writes
// the dump back.
#include <benchmark/benchmark.h>

#include <string>

#include "rules/rule.h"
#include "util/json_text.h"

namespace {

using corvanta::rules::Rule;
using corvanta::util::Value;

// Builds one big rule and times it in both directions, each with and without the JSON text step.
// parse_mapping and serialise_mapping stop at a Value; parse_text and serialise_text add
// parse_json and dump_json, so the gap between the two of a pair shows what the text costs. The
// rule is made before the timed loop, so building it is not measured. Its content depends on
// nothing but constants and loop counters, so the four benchmarks work on the same rule.
Value large_rule()
{
    Value rule = Value::object();
    rule["id"] = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";
    rule["name"] = "Whole house evening";
    rule["description"] = "Every light, sound and state of the evening routine";
    rule["group"] = "Evening";
    rule["created_at"] = "2026-01-05T08:00:00+00:00";

    Value events = Value::array();
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        // Cycles through five trigger kinds, ten of each in 50: i = 7 gives a state_changed
        // trigger on state-7.
        switch (i % 5) {
        case 0: events.push_back({{"type", "sensor"}, {"device_id", "bridge-1"}, {"item_id", "motion-" + n}}); break;
        case 1: events.push_back({{"type", "time"}, {"hour", {18, 19, 20}}, {"minute", {0, 30}}}); break;
        case 2: events.push_back({{"type", "state_changed"}, {"state_id", "state-" + n}}); break;
        case 3:
            events.push_back({{"type", "switch"}, {"device_id", "bridge-1"}, {"item_id", "switch-" + n},
                {"last_event", {{"press_type", "short_release"}, {"button_id", "b-" + n}}}});
            break;
        default: events.push_back({{"type", "key_press"}, {"key_code", 60 + i}, {"key_name", "k" + n}}); break;
        }
    }
    rule["events"] = std::move(events);

    Value groups = Value::array();
    for (int g = 0; g < 20; ++g) {
        const std::string n = std::to_string(g);
        // A group is a list of its own inside the conditions list: 20 groups of four make 80
        // conditions, with some values that vary by group, such as the state threshold from 20 to
        // 39.
        groups.push_back(Value::array({
            {{"type", "state"}, {"operator", "less_than"}, {"state_id", "state-" + n}, {"value", 20 + g}},
            {{"type", "device"}, {"operator", "equals"}, {"device_id", "bridge-1"}, {"item_id", "light-" + n},
                {"attribute", "is_on"}, {"value", false}},
            {{"type", "time"}, {"operator", "greater_than"}, {"hour", 17}, {"minute", g}},
            {{"type", "room_property"}, {"operator", "greater_than"}, {"room_id", "room-" + n},
                {"property_key", "occupancy"}, {"value", "true"}},
        }));
    }
    rule["conditions"] = std::move(groups);

    Value actions = Value::array();
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        // The same list-of-groups shape as the rule's conditions, with one group of two: a delay
        // of 0, 1 or 2 seconds and a test on the event. Every branch below puts it in its action.
        const Value own = Value::array({Value::array({{{"type", "delay"}, {"seconds", i % 3}},
            {{"type", "event"}, {"operator", "not_equals"}, {"event_path", "last_event.press_type"},
                {"value", "long_press"}}})});
        // 50 passes do not divide evenly by four: device_action and audio come 13 times each,
        // set_state and notification 12.
        switch (i % 4) {
        case 0:
            actions.push_back({{"type", "device_action"}, {"conditions", own}, {"device_id", "bridge-1"},
                {"item_id", "light-" + n}, {"method", "set_light"},
                {"parameters", {{"brightness", 80}, {"color", "#ffaa00"}, {"transition", 0.5}}}});
            break;
        case 1:
            actions.push_back({{"type", "audio"}, {"conditions", own}, {"file_ids", {"sound-" + n, "sound-x"}},
                {"playback_mode", "random"}});
            break;
        case 2:
            actions.push_back({{"type", "set_state"}, {"conditions", own}, {"state_id", "state-" + n},
                {"op", "increment"}, {"amount", 2}});
            break;
        default: actions.push_back({{"type", "notification"}, {"conditions", own}, {"message", "Step " + n}}); break;
        }
    }
    rule["actions"] = std::move(actions);
    return rule;
}

void parse_mapping(benchmark::State& state)
{
    const Value mapping = large_rule();
    for (auto _ : state)
        benchmark::DoNotOptimize(Rule::from_json(mapping));
}
BENCHMARK(parse_mapping)->Name("rule_json/parse_mapping")->Unit(benchmark::kMicrosecond);

void parse_text(benchmark::State& state)
{
    const std::string text = corvanta::util::dump_json(large_rule());
    // Size of the text one pass reads, to set the time against.
    state.counters["bytes"] = static_cast<double>(text.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(Rule::from_json(corvanta::util::parse_json(text)));
}
BENCHMARK(parse_text)->Name("rule_json/parse_text")->Unit(benchmark::kMicrosecond);

void serialise_mapping(benchmark::State& state)
{
    // The Rule is read once outside the loop, so the time is that of to_json alone.
    const Rule rule = Rule::from_json(large_rule());
    for (auto _ : state)
        benchmark::DoNotOptimize(rule.to_json());
}
BENCHMARK(serialise_mapping)->Name("rule_json/serialise_mapping")->Unit(benchmark::kMicrosecond);

void serialise_text(benchmark::State& state)
{
    const Rule rule = Rule::from_json(large_rule());
    // Both steps run anew in each pass: to_json from the same Rule, then dump_json on its result.
    for (auto _ : state)
        benchmark::DoNotOptimize(corvanta::util::dump_json(rule.to_json()));
}
BENCHMARK(serialise_text)->Name("rule_json/serialise_text")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
