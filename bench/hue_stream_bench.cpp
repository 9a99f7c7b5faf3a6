// Hue event stream: latency from a line the fake bridge sends on its event
// stream to the item event reaching a bus handler (p50/p99), through the
// stream thread, change parsing and the update application under the device's
// lock. Results are printed, not asserted.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "events/event_bus.h"
#include "fakes/fake_hue_bridge.h"
#include "hue/hue_api.h"
#include "hue/streamed_test_device.h"

namespace {

using namespace corvanta;
using Clock = std::chrono::steady_clock;

// Measures how long a pushed line takes to become a bus event, with one message in flight at a
// time. The benchmark thread notes the time, pushes the line and waits; the bus handler stamps the
// arrival in a shared Delivered and wakes it. The inventory here gives the bridge one connected
// lamp at brightness 1.0, which the messages then change. The differences are gathered in
// nanoseconds and reported as two percentiles in microseconds.
const char* RESOURCES = R"([
  {"type": "device", "id": "lamp", "metadata": {"name": "Lamp"},
   "services": [{"rid": "l1", "rtype": "light"}, {"rid": "z1", "rtype": "zigbee_connectivity"}]},
  {"type": "light", "id": "l1", "on": {"on": false}, "dimming": {"brightness": 1.0}},
  {"type": "zigbee_connectivity", "id": "z1", "status": "connected"}
])";

struct Delivered {
    // Guards count and at, which the handler writes and the benchmark thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t count = 0;
    Clock::time_point at;
};

double percentile(std::vector<std::int64_t>& samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return static_cast<double>(samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))]);
}

void BM_StreamEventToBusEvent(benchmark::State& state)
{
    fakes::FakeHueBridge bridge;
    bridge.set_resources(RESOURCES);
    events::EventBus bus;
    // Shared because the handler keeps its own reference: bus is declared earlier, so it outlives
    // this pointer.
    auto delivered = std::make_shared<Delivered>();
    bus.subscribe(events::EventType::LIGHT, events::EventHandler("bench", [delivered](const events::EventPtr&) {
        std::lock_guard lock(delivered->mutex);
        ++delivered->count;
        delivered->at = Clock::now();
        delivered->changed.notify_all();
    }));
    bus.start_processing();
    auto api = hue::HueApi::create(bridge.address(), bridge.options().app_key);
    auto device = devices::make_device<corvanta::testing::StreamedTestDevice>(api);
    device->set_event_bus(&bus);
    if (!bridge.wait_open_streams(1)) {
        state.SkipWithError("the event stream did not connect");
        return;
    }

    std::vector<std::int64_t> samples;
    std::int64_t sent = 0;
    // Brightness runs from 2 to 91 and then back to 2, so neighbouring messages differ, and the
    // first differs from the initial 1.0.
    for (auto _ : state) {
        // Each message changes the brightness, so each one publishes.
        std::string line = R"(data: [{"type": "update", "data": [{"id": "l1", "type": "light", )"
                           R"("owner": {"rid": "lamp", "rtype": "device"}, "dimming": {"brightness": )"
            + std::to_string(2 + sent % 90) + ".0}}]}]\n\n";
        ++sent;
        auto start = Clock::now();
        bridge.stream_push(line);
        std::unique_lock lock(delivered->mutex);
        // The count is tested under the lock, so an event that came before the wait began is not
        // missed. The sample uses the handler's time, which leaves out waking this thread.
        if (!delivered->changed.wait_for(lock, std::chrono::seconds(5), [&] { return delivered->count >= sent; })) {
            state.SkipWithError("an event did not arrive");
            break;
        }
        samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(delivered->at - start).count());
    }
    state.counters["p50_us"] = percentile(samples, 0.50) / 1000.0;
    state.counters["p99_us"] = percentile(samples, 0.99) / 1000.0;
    device->disconnect();
    bus.stop_processing();
}
BENCHMARK(BM_StreamEventToBusEvent)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
