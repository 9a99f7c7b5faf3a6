// Event bus and asynchronous loop: publish → handler latency (p50/p99) and
// dispatch throughput with 1, 10 and 1,000 handlers on one event type, and
// the round trip of run_sync. Results are printed, not asserted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "core/async_loop.h"
#include "events/event_bus.h"

namespace {

using namespace corvanta;
using Clock = std::chrono::steady_clock;

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// An event carrying its publication time in chain_depth.
events::EventPtr stamped_event()
{
    events::StateChangedEvent event;
    event.state_id = "bench";
    event.chain_depth = now_ns();
    return events::make_event(std::move(event));
}

// `handlers` handlers on STATE_CHANGED; the last one records arrival.
struct Rig {
    explicit Rig(int handlers)
    {
        for (int i = 0; i + 1 < handlers; ++i)
            bus.subscribe(events::EventType::STATE_CHANGED,
                          events::EventHandler("noop-" + std::to_string(i), [this](const events::EventPtr& e) {
                              benchmark::DoNotOptimize(e.get());
                              touched.fetch_add(1, std::memory_order_relaxed);
                          }));
        bus.subscribe(events::EventType::STATE_CHANGED,
                      events::EventHandler("last", [this](const events::EventPtr& e) {
                          last_latency_ns.store(now_ns() - std::get<events::StateChangedEvent>(*e).chain_depth,
                                                std::memory_order_relaxed);
                          delivered.fetch_add(1, std::memory_order_release);
                      }));
        bus.start_processing();
    }
    ~Rig() { bus.stop_processing(); }

    void wait_delivered(std::int64_t count)
    {
        while (delivered.load(std::memory_order_acquire) < count)
            std::this_thread::yield();
    }

    events::EventBus bus;
    std::atomic<std::int64_t> touched{0};
    std::atomic<std::int64_t> delivered{0};
    std::atomic<std::int64_t> last_latency_ns{0};
};

double percentile(std::vector<std::int64_t>& samples, double p)
{
    if (samples.empty())
        return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k), samples.end());
    return static_cast<double>(samples[k]);
}

// One event at a time: the time from publish() to the last handler's call.
void BM_PublishToHandlerLatency(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    std::vector<std::int64_t> samples;
    std::int64_t sent = 0;
    for (auto _ : state) {
        rig.bus.publish(stamped_event());
        rig.wait_delivered(++sent);
        samples.push_back(rig.last_latency_ns.load(std::memory_order_relaxed));
    }
    state.counters["p50_us"] = percentile(samples, 0.50) / 1000.0;
    state.counters["p99_us"] = percentile(samples, 0.99) / 1000.0;
}
BENCHMARK(BM_PublishToHandlerLatency)->Arg(1)->Arg(10)->Arg(1000)->Iterations(20000)->UseRealTime();

// Bursts of events published as fast as possible until all are dispatched.
void BM_DispatchThroughput(benchmark::State& state)
{
    constexpr int BURST = 10000;
    Rig rig(static_cast<int>(state.range(0)));
    std::vector<events::EventPtr> burst;
    for (int i = 0; i < BURST; ++i)
        burst.push_back(stamped_event());
    std::int64_t sent = 0;
    for (auto _ : state) {
        for (const auto& event : burst)
            rig.bus.publish(event);
        sent += BURST;
        rig.wait_delivered(sent);
    }
    state.SetItemsProcessed(sent);
    state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    state.counters["handler_calls_per_s"] =
        benchmark::Counter(static_cast<double>(sent * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DispatchThroughput)->Arg(1)->Arg(10)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Eight producers publishing at once; dispatch to one handler.
void BM_PublishFromManyThreads(benchmark::State& state)
{
    constexpr int PRODUCERS = 8;
    constexpr int PER_PRODUCER = 5000;
    Rig rig(1);
    const auto event = stamped_event();
    std::int64_t sent = 0;
    for (auto _ : state) {
        std::vector<std::thread> producers;
        for (int p = 0; p < PRODUCERS; ++p)
            producers.emplace_back([&] {
                for (int i = 0; i < PER_PRODUCER; ++i)
                    rig.bus.publish(event);
            });
        for (auto& t : producers)
            t.join();
        sent += PRODUCERS * PER_PRODUCER;
        rig.wait_delivered(sent);
    }
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_PublishFromManyThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

boost::asio::awaitable<int> echo(int value)
{
    co_return value;
}

// A caller thread hands a trivial coroutine to the loop and waits for it.
void BM_RunSyncRoundTrip(benchmark::State& state)
{
    core::get_loop();
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(core::run_sync(echo(++i)));
}
BENCHMARK(BM_RunSyncRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::warn); // the bus logs nothing per event at this level
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
