// Edits from many threads at once; also run under ThreadSanitizer.
#include <atomic>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/logger.h"
#include "data/database.h"
#include "states/state_manager.h"
#include "states/states_fixture.h"

namespace corvanta::states {
namespace {

using testing::LogCapture;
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

// The bus logger at debug level, into a capture, for the life of the object.
class BusDebugLogging {
public:
    BusDebugLogging()
        : m_capture(LogCapture::attach("event_bus"))
    {
    }
    ~BusDebugLogging()
    {
        m_capture->detach("event_bus");
        spdlog::get("event_bus")->set_level(m_level);
    }
    BusDebugLogging(const BusDebugLogging&) = delete;
    BusDebugLogging& operator=(const BusDebugLogging&) = delete;

private:
    spdlog::level::level_enum m_level = core::get_logger("event_bus")->level();
    std::shared_ptr<LogCapture> m_capture;
};

// A value short enough for a failure message.
std::string brief(const util::Value& value) { return value.is_string() ? value.get<std::string>() : "<large list>"; }

// A writer of a large value takes longer to hand its event over than a writer
// of a small one takes for a whole write, so an event published after the
// edit lock is let go falls behind the next write's. Whatever the
// interleaving, every subscriber's last event must carry the value stored last.
TEST_F(StateConcurrencyTest, every_subscribers_last_event_carries_the_stored_value)
{
    struct Subscriber {
        std::mutex mutex;
        std::map<std::string, util::Value> latest; // state id -> value of its last event
    };
    auto first = std::make_shared<Subscriber>();
    auto second = std::make_shared<Subscriber>();
    for (const auto& subscriber : {first, second})
        m_bus.subscribe(events::EventType::STATE_CHANGED,
            events::EventHandler("latest_value", [subscriber](const events::EventPtr& event) {
                const auto& change = std::get<events::StateChangedEvent>(*event);
                std::lock_guard lock(subscriber->mutex);
                subscriber->latest[change.state_id] = change.value;
            }));

    // Debug logging of the bus, as a logging set-up may ask for, makes every
    // publication format its event's text before the event is queued.
    const BusDebugLogging bus_debug;
    const util::Value large(std::vector<util::Value>(60000, util::Value::array())); // slow to copy and to format
    const auto note = manager().create_state("Note", StateType::STR, "");

    constexpr int ROUNDS = 10;
    constexpr int THREADS = 4;
    for (int round = 0; round < ROUNDS; ++round) {
        run_together(THREADS, [&](int i) {
            if (i == 0)
                manager().set_value(note->id, large);
            else
                manager().set_value(note->id, "round " + std::to_string(round) + " writer " + std::to_string(i));
        });
        drain_events();

        const util::Value final_value = manager().get_state(note->id)->value;
        ASSERT_TRUE(stored(note->id)->value == final_value);
        for (const auto& subscriber : {first, second}) {
            std::lock_guard lock(subscriber->mutex);
            const auto& seen = subscriber->latest.at(note->id);
            ASSERT_TRUE(seen == final_value)
                << "round " << round << ": last event " << brief(seen) << ", stored " << brief(final_value);
        }
    }
}

} // namespace
} // namespace corvanta::states
