// State-change throughput: StateManager::set_value on an "int" state, each
// change written through to a fresh SQLite database (WAL) and announced as one
// StateChangedEvent that the bus's dispatch thread hands to a subscriber. The
// timed loop ends when the last event has been dispatched. Results are
// printed, not asserted.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/logger.h"
#include "data/database.h"
#include "data/schema.h"
#include "events/event_bus.h"
#include "states/state_manager.h"

namespace {

using namespace corvanta;

// A database in a temporary folder, a running bus with one counting
// subscriber, and a state manager with one "int" state.
struct Rig {
    Rig()
    {
        char pattern[] = "/tmp/corvanta-state-bench-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        folder = pattern;
        data::set_database_path(folder / "db.sqlite3");
        data::schema::migrate();
        bus.subscribe(events::EventType::STATE_CHANGED,
            events::EventHandler("count", [this](const events::EventPtr&) {
                delivered.fetch_add(1, std::memory_order_release);
            }));
        bus.start_processing();
        manager = std::make_unique<states::StateManager>(bus);
        state_id = manager->create_state("Bench counter", states::StateType::INT, 0, "", false, 0, 1000000)->id;
    }
    ~Rig()
    {
        manager.reset();
        bus.stop_processing();
        data::close_connection();
        data::set_database_path(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void wait_delivered(std::int64_t count)
    {
        while (delivered.load(std::memory_order_acquire) < count)
            std::this_thread::yield();
    }

    std::filesystem::path folder;
    events::EventBus bus;
    std::atomic<std::int64_t> delivered{0};
    std::unique_ptr<states::StateManager> manager;
    std::string state_id;
};

void BM_set_value_written_and_dispatched(benchmark::State& state)
{
    Rig rig;
    std::int64_t sent = 0;
    for (auto _ : state) {
        auto record = rig.manager->set_value(rig.state_id, sent % 1000);
        benchmark::DoNotOptimize(record.get());
        ++sent;
    }
    rig.wait_delivered(sent);
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_set_value_written_and_dispatched)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same writes at the chain-depth limit: stored, no event (the cost of the
// database write alone).
void BM_set_value_written_not_announced(benchmark::State& state)
{
    Rig rig;
    core::set_logger_level("state_manager", spdlog::level::err); // no warning line per dropped event
    std::int64_t sent = 0;
    for (auto _ : state) {
        auto record = rig.manager->set_value(rig.state_id, sent % 1000, states::MAX_STATE_CHAIN_DEPTH);
        benchmark::DoNotOptimize(record.get());
        ++sent;
    }
    core::set_logger_level("state_manager", spdlog::level::info);
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_set_value_written_not_announced)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Look-ups by id never wait for a write; for comparison.
void BM_get_state(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.manager->get_state(rig.state_id).get());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_get_state);

} // namespace

BENCHMARK_MAIN();
