// Parse time of a 200-resource bridge inventory and of one event-stream record.
#include <string>

#include <benchmark/benchmark.h>

#include "hue/change_parsing.h"
#include "hue/inventory.h"
#include "util/json_text.h"

namespace {

// Times the two ways bridge JSON comes in: a whole inventory through build_inventory, and one
// stream message through parse_stream_message. Both benchmarks make their text before the timed
// loop and run parse_json inside it, so a result covers reading the text as well as building the
// items or updates. The inventory text is generated, with ids that tie each device to its
// services.
std::string inventory_json()
{
    // 40 light devices, each with its device, light and connectivity resources,
    // plus 40 motion sensors with their device: 200 resources.
    std::string out = "[";
    // Each pass writes five resources, so 40 passes give the 200: for i = 3 they are d3, l3, z3,
    // s3 and m3.
    for (int i = 0; i < 40; ++i) {
        std::string n = std::to_string(i);
        out += R"({"type": "device", "id": "d)" + n + R"(", "metadata": {"name": "Lamp )" + n
            + R"(", "archetype": "sultan_bulb"}, "services": [{"rid": "l)" + n + R"(", "rtype": "light"}, {"rid": "z)"
            + n + R"(", "rtype": "zigbee_connectivity"}]},)";
        out += R"({"type": "light", "id": "l)" + n
            + R"(", "on": {"on": true}, "dimming": {"brightness": 50}, "color": {"xy": {"x": 0.4, "y": 0.4}, "gamut_type": "C"},)"
              R"( "color_temperature": {"mirek": null, "mirek_valid": false, "mirek_schema": {"mirek_minimum": 153, "mirek_maximum": 500}}},)";
        out += R"({"type": "zigbee_connectivity", "id": "z)" + n + R"(", "status": "connected"},)";
        out += R"({"type": "device", "id": "s)" + n + R"(", "metadata": {"name": "Sensor"}, "services": [{"rid": "m)" + n
            + R"(", "rtype": "motion"}]},)";
        out += R"({"type": "motion", "id": "m)" + n + R"(", "owner": {"rid": "s)" + n
            + R"("}, "enabled": true, "motion": {"motion": false, "motion_valid": true}})";
        // The other entries carry their own comma; the motion entry ends the pass, so it takes a
        // comma up to i = 38 and the closing bracket at i = 39.
        out += i + 1 < 40 ? "," : "]";
    }
    return out;
}

void inventory_of_200_resources(benchmark::State& state)
{
    std::string text = inventory_json();
    for (auto _ : state) {
        auto items = corvanta::hue::build_inventory("bridge", corvanta::util::parse_json(text), nullptr);
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(inventory_of_200_resources);

void one_change_record(benchmark::State& state)
{
    // One update whose single light entry changes power, brightness and colour at once.
    std::string text = R"([{"creationtime": "2026-01-01T00:00:00Z", "id": "e1", "type": "update", "data": [
        {"id": "l1", "id_v1": "/lights/1", "owner": {"rid": "d1", "rtype": "device"}, "type": "light",
         "on": {"on": true}, "dimming": {"brightness": 42.0}, "color": {"xy": {"x": 0.3, "y": 0.3}}}]}])";
    for (auto _ : state) {
        auto updates = corvanta::hue::parse_stream_message(corvanta::util::parse_json(text), nullptr);
        benchmark::DoNotOptimize(updates);
    }
}
BENCHMARK(one_change_record);

} // namespace

BENCHMARK_MAIN();
