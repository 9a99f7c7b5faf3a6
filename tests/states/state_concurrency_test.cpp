// Edits from many threads at once; also run under ThreadSanitizer.
#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/database.h"
#include "states/state_manager.h"
#include "states/states_fixture.h"

namespace corvanta::states {
namespace {

using testing::StatesTest;

class StateConcurrencyTest : public StatesTest {};

// Runs `work(i)` on `count` threads released together; each thread closes its
// database connection before it ends.
template <class Work>
void run_together(int count, Work work)
{
    std::latch start(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            work(i);
            data::close_connection();
        });
    for (auto& thread : threads)
        thread.join();
}

TEST_F(StateConcurrencyTest, concurrent_creates_of_case_different_names_leave_one_state)
{
    auto& states = manager(); // built before the threads start
    const std::vector<std::string> spellings = {"lamp", "LAMP", "Lamp", "lAmP", "laMp", "LAmp"};
    for (int round = 0; round < 5; ++round) {
        std::vector<std::string> names;
        for (const auto& spelling : spellings)
            names.push_back(spelling + std::to_string(round));
        std::atomic<int> created{0};
        std::atomic<int> refused{0};
        run_together(static_cast<int>(names.size()), [&](int i) {
            try {
                states.create_state(names[i], StateType::BOOL, false);
                ++created;
            } catch (const StateError& error) {
                EXPECT_EQ(error.reason(), StateError::Reason::NAME_TAKEN);
                EXPECT_EQ(std::string(error.what()), "A state named '" + names[i] + "' already exists");
                ++refused;
            }
        });
        EXPECT_EQ(created.load(), 1) << "round " << round;
        EXPECT_EQ(refused.load(), static_cast<int>(names.size()) - 1);
    }
    EXPECT_EQ(states.list_states().size(), 5u);
    EXPECT_EQ(stored_count(), 5);
}

TEST_F(StateConcurrencyTest, concurrent_increments_are_all_stored_and_announced)
{
    auto counter = manager().create_state("Counter", StateType::INT, 0);
    constexpr int THREADS = 4;
    constexpr int STEPS = 25;
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing.load()) {
            auto state = manager().get_state(counter->id);
            ASSERT_TRUE(state);
            EXPECT_TRUE(state->value.is_number_integer());
            EXPECT_NE(manager().get_state_by_name("counter"), nullptr);
            (void)manager().list_states();
        }
    });
    run_together(THREADS, [&](int) {
        for (int step = 0; step < STEPS; ++step)
            manager().increment(counter->id);
    });
    writing = false;
    reader.join();

    EXPECT_EQ(manager().get_state(counter->id)->value, THREADS * STEPS);
    EXPECT_EQ(*stored(counter->id)->value, THREADS * STEPS);
    auto events = drain_events();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(THREADS * STEPS));
    std::vector<bool> seen(THREADS * STEPS + 1, false);
    for (const auto& event : events)
        seen.at(event.value.get<std::size_t>()) = true;
    for (int value = 1; value <= THREADS * STEPS; ++value)
        EXPECT_TRUE(seen[value]) << value;
}

} // namespace
} // namespace corvanta::states
