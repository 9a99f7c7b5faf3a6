// Cost of the trigger match (event equality) for each event kind: the rules
// manager runs it for every published event against every trigger of its kind.
#include <benchmark/benchmark.h>

#include "events/event.h"

namespace {

using namespace corvanta::events;

// One benchmark case: the name ends the benchmark's name, and the two events become the left and
// right operands of the comparison.
struct Pair {
    const char* name;
    Event incoming;
    Event trigger;
};

std::vector<Pair> pairs()
{
    // Triggers may set fewer fields than the incoming event. In the first case the trigger leaves
    // year, month and day unset; the incoming hour 9, minute 30 and weekday 6 each appear in its
    // lists. The last case gives both events the same ids, so only their kinds differ.
    return {
        {"time_minute_vs_pattern",
            TimeEvent{.year = {2026}, .month = {6}, .day = {13}, .hour = {9}, .minute = {30}, .day_of_week = {6}},
            TimeEvent{.hour = {9}, .minute = {0, 15, 30, 45}, .day_of_week = {6, 7}}},
        {"light", LightEvent{.device_id = "bridge-001788fffe", .item_id = "light-3", .is_on = true, .brightness = 80.0},
            LightEvent{.device_id = "bridge-001788fffe", .item_id = "light-3"}},
        {"plug", PlugEvent{.device_id = "bridge-001788fffe", .item_id = "plug-1", .is_on = true},
            PlugEvent{.device_id = "bridge-001788fffe", .item_id = "plug-1"}},
        {"switch", SwitchEvent{.device_id = "bridge", .item_id = "sw-1", .last_event = ButtonPress("short_release", "b-1")},
            SwitchEvent{.device_id = "bridge", .item_id = "sw-1", .last_event = ButtonPress("short_release", "b-1")}},
        {"sensor", SensorEvent{.device_id = "awair", .item_id = "a-1", .temperature = 21.5, .co2 = 640},
            SensorEvent{.device_id = "awair", .item_id = "a-1"}},
        {"key_press", KeyPressEvent{.key_code = 65, .key_name = "a"}, KeyPressEvent{.key_code = 65, .key_name = "a"}},
        {"settings_changed", SettingsChangedEvent{.full_restart = true}, SettingsChangedEvent{.full_restart = true}},
        {"devices_updated", DevicesUpdatedEvent{}, DevicesUpdatedEvent{}},
        {"virtual_screen_updated", VirtualScreenUpdatedEvent{.item_id = "s", .is_on = true},
            VirtualScreenUpdatedEvent{.item_id = "t", .is_on = false}},
        {"rule_executed", RuleExecutedEvent{.rule_id = "3f0c2d4e", .execution_id = "e", .success = true},
            RuleExecutedEvent{.rule_id = "3f0c2d4e", .execution_id = "", .success = true}},
        {"state_changed", StateChangedEvent{.state_id = "8b1d77aa", .value = 42}, StateChangedEvent{.state_id = "8b1d77aa"}},
        {"room_property_changed", RoomPropertyChangedEvent{.room_id = "r", .property_key = "co2"},
            RoomPropertyChangedEvent{.room_id = "r", .property_key = "co2"}},
        {"different_kinds", LightEvent{.device_id = "d", .item_id = "i"}, PlugEvent{.device_id = "d", .item_id = "i"}},
    };
}

void equality(benchmark::State& state, const Pair& pair)
{
    // Both events are wrapped before the timed loop, so their creation is not measured. The loop
    // dereferences the pointers to compare the events themselves; comparing the pointers would
    // only compare addresses.
    const EventPtr incoming = make_event(pair.incoming);
    const EventPtr trigger = make_event(pair.trigger);
    for (auto _ : state)
        benchmark::DoNotOptimize(*incoming == *trigger);
}

// Initialising this constant runs the lambda before main, so the cases are registered by the time
// the benchmark library looks for them. The value itself is not read.
[[maybe_unused]] const bool registered = [] {
    static const std::vector<Pair> all = pairs();
    // Each case gets a benchmark of its own, such as "event_equality/light", so a name filter can
    // pick one kind. A new entry in the list needs no other registration, but should have a
    // distinct name to be told apart in the results.
    for (const Pair& pair : all)
        benchmark::RegisterBenchmark((std::string("event_equality/") + pair.name).c_str(), equality, pair);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
