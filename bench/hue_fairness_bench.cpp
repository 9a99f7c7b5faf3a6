// Fairness of the Hue command queue under a burst, against the fake bridge on
// 127.0.0.1 (HTTPS) with the real pacing (three PUTs per 0.3 s): 20 lights,
// each changed 50 times a second for 3 s. A change counts as delivered when a
// PUT carrying it, or a newer change of the same light merged over it,
// reaches the bridge. Printed per light: the worst wait of a change that was
// the light's latest when it was made, and the wait of its very last change.
// Results are printed, not asserted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "fakes/fake_hue_bridge.h"
#include "hue/command_queue.h"
#include "hue/hue_api.h"
#include "util/json_text.h"

namespace {

using namespace corvanta;
using Clock = std::chrono::steady_clock;

constexpr int LIGHTS = 20;
constexpr int CHANGES_PER_SECOND = 50;
constexpr auto BURST = std::chrono::seconds(3);

std::string light_name(int light)
{
    return "l" + std::to_string(light);
}

double millis(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

void latest_change_wait_20_lights(benchmark::State& state)
{
    fakes::FakeHueBridge bridge;
    auto quiet = std::make_shared<spdlog::logger>("hue_fairness_bench"); // no sinks
    auto api = hue::HueApi::create(bridge.address(), bridge.options().app_key, quiet, {});
    auto& queue = *api->commands();
    queue.start();

    for (auto _ : state) {
        // made[light][n]: when the light's change number n was queued.
        std::vector<std::vector<Clock::time_point>> made(LIGHTS);
        const auto tick = std::chrono::microseconds(1'000'000 / CHANGES_PER_SECOND);
        const auto start = Clock::now();
        int sequence = 0;
        for (auto next = start; next - start < BURST; next += tick) {
            std::this_thread::sleep_until(next);
            ++sequence;
            for (int light = 0; light < LIGHTS; ++light) {
                util::Value change = util::Value::object();
                change["dimming"] = util::Value{{"brightness", sequence}};
                made[light].push_back(Clock::now());
                queue.queue_light_operation(light_name(light), change);
            }
        }
        const int last = sequence;

        // Wait until every light's last change has reached the bridge.
        auto delivered = [&] {
            std::map<std::string, int> newest;
            for (const auto& put : bridge.puts()) {
                auto body = util::parse_json(put.body);
                int value = body["dimming"]["brightness"].get<int>();
                auto& seen = newest[put.path];
                seen = std::max(seen, value);
            }
            int done = 0;
            for (int light = 0; light < LIGHTS; ++light)
                done += newest["/clip/v2/resource/light/" + light_name(light)] == last;
            return done == LIGHTS;
        };
        const auto give_up = Clock::now() + std::chrono::seconds(30);
        while (!delivered() && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));

        // For each light, the arrival of each PUT with the change number it carried.
        std::vector<std::vector<std::pair<int, Clock::time_point>>> arrivals(LIGHTS);
        for (const auto& put : bridge.puts()) {
            std::string id = put.path.substr(put.path.rfind('/') + 1);
            int light = std::stoi(id.substr(1));
            arrivals[light].push_back({util::parse_json(put.body)["dimming"]["brightness"].get<int>(), put.at});
        }
        double worst = 0;
        double worst_last = 0;
        std::printf("\n%-6s %12s %12s %6s\n", "light", "worst_ms", "last_ms", "PUTs");
        for (int light = 0; light < LIGHTS; ++light) {
            double light_worst = 0;
            double last_wait = -1;
            for (int n = 1; n <= last; ++n) {
                auto carried = std::find_if(arrivals[light].begin(), arrivals[light].end(),
                    [&](const auto& arrival) { return arrival.first >= n; });
                if (carried == arrivals[light].end())
                    continue; // never delivered: shows as a missing last wait
                double wait = millis(carried->second - made[light][static_cast<std::size_t>(n - 1)]);
                light_worst = std::max(light_worst, wait);
                if (n == last)
                    last_wait = wait;
            }
            worst = std::max(worst, light_worst);
            worst_last = std::max(worst_last, last_wait);
            std::printf("%-6s %12.1f %12.1f %6zu\n", light_name(light).c_str(), light_worst, last_wait,
                arrivals[light].size());
        }
        std::printf("worst wait of a light's latest change: %.1f ms (goal <= 1000 ms)\n", worst);
        state.counters["worst_latest_change_ms"] = worst;
        state.counters["worst_last_change_ms"] = worst_last;
        state.counters["puts"] = static_cast<double>(bridge.puts().size());
    }
    queue.stop();
}
BENCHMARK(latest_change_wait_20_lights)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
