// The Hue command queue against the fake bridge on 127.0.0.1 (HTTPS): the time
// from queueing a light command to its PUT reaching the bridge (p50/p99), and
// how many PUTs a second the queue sends with the pacing switched off.
// Results are printed, not asserted.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "fakes/fake_hue_bridge.h"
#include "hue/command_queue.h"
#include "hue/hue_api.h"
#include "hue/light_requests.h"

namespace {

using namespace corvanta;
using Clock = std::chrono::steady_clock;

struct Setup {
    fakes::FakeHueBridge bridge;
    std::shared_ptr<hue::HueApi> api;

    explicit Setup(std::chrono::milliseconds pause)
    {
        auto quiet = std::make_shared<spdlog::logger>("hue_command_bench"); // no sinks
        hue::HueApiOptions options;
        options.commands.pause = pause;
        api = hue::HueApi::create(bridge.address(), bridge.options().app_key, quiet, options);
        api->commands()->start();
    }
};

// One command at a time, each waited for; the pacing pause is a deliberate
// delay, so it is switched off here to show the path itself.
void enqueue_to_put_latency(benchmark::State& state)
{
    Setup setup(std::chrono::milliseconds(0));
    std::vector<double> latencies;
    std::size_t sent = 0;
    for (auto _ : state) {
        auto queued = Clock::now();
        hue::set_light_brightness(*setup.api->commands(), "l1", util::Value(static_cast<int>(sent % 100)));
        if (!setup.bridge.wait_for_puts(++sent, std::chrono::seconds(5))) {
            state.SkipWithError("no PUT within 5 s");
            break;
        }
        auto reached = setup.bridge.puts().back().at;
        latencies.push_back(std::chrono::duration<double, std::micro>(reached - queued).count());
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
}
BENCHMARK(enqueue_to_put_latency)->Iterations(500)->UseRealTime();

// A burst of commands to distinct lights (nothing merges), pacing off.
void queue_throughput_unpaced(benchmark::State& state)
{
    Setup setup(std::chrono::milliseconds(0));
    const int burst = static_cast<int>(state.range(0));
    std::size_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i)
            hue::set_light_status_on(*setup.api->commands(), "l" + std::to_string(i));
        sent += burst;
        if (!setup.bridge.wait_for_puts(sent, std::chrono::seconds(30))) {
            state.SkipWithError("the PUTs did not all arrive");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(queue_throughput_unpaced)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
