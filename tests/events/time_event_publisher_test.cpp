#include "events/time_event_publisher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/event_bus.h"
#include "support/fake_clock.h"
#include "support/gate.h"
#include "support/log_capture.h"

namespace corvanta::events {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using util::Timestamp;

constexpr std::chrono::seconds CET{3600};

Timestamp local_time(int year, int month, int day, int hour, int minute, int second, int micro = 0,
                     std::chrono::seconds offset = CET)
{
    return Timestamp::from_civil({year, month, day, hour, minute, second, micro, 0}, offset);
}

// Waits on the fake clock's simulated time: a sleep ends when the test has
// advanced the clock past its end, or when its run is stopped.
class SimulatedSleeper final : public Sleeper {
public:
    explicit SimulatedSleeper(const testing::FakeClock& clock)
        : m_clock(clock)
    {
    }

    bool sleep_for(microseconds duration, const util::StopToken& stop) override
    {
        const auto end = m_clock.monotonic_now() + duration;
        {
            std::lock_guard lock(m_mutex);
            m_durations.push_back(duration);
            m_max_sleeping = std::max(m_max_sleeping, ++m_sleeping);
        }
        m_changed.notify_all();
        bool completed = true;
        while (m_clock.monotonic_now() < end) {
            if (stop.wait_for(100us)) {
                completed = false;
                break;
            }
        }
        std::lock_guard lock(m_mutex);
        --m_sleeping;
        return completed;
    }

    // Waits (bounded) until `count` sleeps have begun: the clock thread has
    // then published whatever came before its latest sleep.
    bool wait_for_sleeps(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_durations.size() >= count; });
    }
    std::vector<microseconds> durations()
    {
        std::lock_guard lock(m_mutex);
        return m_durations;
    }
    int max_sleeping()
    {
        std::lock_guard lock(m_mutex);
        return m_max_sleeping;
    }

private:
    const testing::FakeClock& m_clock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<microseconds> m_durations;
    int m_sleeping = 0;
    int m_max_sleeping = 0;
};

// The time events that reach the bus's handlers.
class Received {
public:
    explicit Received(EventBus& bus)
        : m_bus(bus)
        , m_record("record",
                   [this](const EventPtr& e) {
                       std::lock_guard lock(m_mutex);
                       m_events.push_back(std::get<TimeEvent>(*e));
                       m_changed.notify_all();
                   })
        , m_flush("flush", [this](const EventPtr&) {
            std::lock_guard lock(m_mutex);
            ++m_flushes;
            m_changed.notify_all();
        })
    {
        bus.subscribe(EventType::TIME, m_record);
        bus.subscribe(EventType::SETTINGS_CHANGED, m_flush);
    }
    // Once the handlers are removed, none of them runs any more.
    ~Received()
    {
        m_bus.unsubscribe(EventType::TIME, m_record);
        m_bus.unsubscribe(EventType::SETTINGS_CHANGED, m_flush);
    }
    // Returns once everything queued before the call has been dispatched.
    bool flush()
    {
        std::unique_lock lock(m_mutex);
        const int target = m_flushes + 1;
        lock.unlock();
        m_bus.publish(make_event(SettingsChangedEvent{}));
        lock.lock();
        return m_changed.wait_for(lock, 10s, [&] { return m_flushes >= target; });
    }
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_events.size() >= count; });
    }
    std::vector<TimeEvent> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    EventBus& m_bus;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<TimeEvent> m_events;
    int m_flushes = 0;
    EventHandler m_record;
    EventHandler m_flush;
};

std::vector<std::int64_t> hm(const TimeEvent& e)
{
    return {e.hour.values().at(0), e.minute.values().at(0)};
}

int count_lines(testing::LogCapture& capture, const std::string& message)
{
    int n = 0;
    for (const auto& line : capture.lines())
        n += line.message == message;
    return n;
}

TEST(TimeUntilNextMinute, counts_to_the_next_whole_local_minute)
{
    struct Case {
        Timestamp now;
        microseconds expected;
    };
    const Case cases[] = {
        {local_time(2026, 3, 16, 10, 15, 42, 500000), 17500ms},
        {local_time(2026, 3, 16, 10, 15, 0, 0), 60s},
        {local_time(2026, 3, 16, 10, 15, 59, 999999), 1us},
        {local_time(2026, 3, 16, 23, 59, 30, 0, std::chrono::seconds{5 * 3600 + 1800}), 30s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_until_next_minute(c.now), c.expected) << c.now.isoformat();
}

TEST(MakeMinuteEvent, fills_every_field_with_one_value)
{
    struct Case {
        Timestamp now;
        std::vector<std::int64_t> fields; // year, month, day, hour, minute, day_of_week
    };
    const Case cases[] = {
        {local_time(2026, 3, 16, 10, 16, 0), {2026, 3, 16, 10, 16, 1}}, // Monday
        {local_time(2026, 3, 22, 23, 59, 0), {2026, 3, 22, 23, 59, 7}}, // Sunday
        // The local fields count, not the UTC ones (here still 2026-12-31 in UTC).
        {local_time(2027, 1, 1, 0, 0, 0, 0, CET), {2027, 1, 1, 0, 0, 5}},
    };
    for (const auto& c : cases) {
        const auto event = std::get<TimeEvent>(*make_minute_event(c.now));
        const std::vector<std::int64_t> got = {
            event.year.values().at(0), event.month.values().at(0), event.day.values().at(0),
            event.hour.values().at(0), event.minute.values().at(0), event.day_of_week.values().at(0)};
        EXPECT_EQ(got, c.fields) << c.now.isoformat();
    }
    EXPECT_THROW(make_minute_event(local_time(2025, 12, 31, 23, 59, 0)), ValidationError);
}

class TimeEventPublisherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One capture per process: a sink attached per test would keep every later line.
        static auto capture = testing::LogCapture::attach("time_event_publisher");
        m_log = capture;
        m_log->clear();
        m_bus.start_processing();
    }
    void TearDown() override
    {
        m_publisher.stop();
        m_bus.stop_processing();
    }

    std::shared_ptr<testing::LogCapture> m_log;
    testing::FakeClock m_clock{local_time(2026, 3, 16, 10, 15, 42, 500000), CET};
    std::shared_ptr<SimulatedSleeper> m_sleeper = std::make_shared<SimulatedSleeper>(m_clock);
    EventBus m_bus;
    Received m_received{m_bus};
    TimeEventPublisher m_publisher{m_bus, m_clock, m_sleeper};
};

TEST_F(TimeEventPublisherTest, publishes_at_each_minute_boundary_never_at_start)
{
    m_publisher.start();
    ASSERT_TRUE(m_sleeper->wait_for_sleeps(1));
    m_clock.advance(17500ms);
    ASSERT_TRUE(m_sleeper->wait_for_sleeps(2));
    m_clock.advance(60s);
    ASSERT_TRUE(m_sleeper->wait_for_sleeps(3));
    // The PC slept through two boundaries: one event, with the current minute.
    m_clock.advance(150s);
    ASSERT_TRUE(m_sleeper->wait_for_sleeps(4));
    ASSERT_TRUE(m_received.wait_for(3));

    const auto events = m_received.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(hm(events[0]), (std::vector<std::int64_t>{10, 16}));
    EXPECT_EQ(hm(events[1]), (std::vector<std::int64_t>{10, 17}));
    EXPECT_EQ(hm(events[2]), (std::vector<std::int64_t>{10, 19}));
    EXPECT_EQ(events[0].day_of_week.values(), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(m_sleeper->durations(), (std::vector<microseconds>{17500ms, 60s, 60s, 30s}));
}

TEST_F(TimeEventPublisherTest, start_and_stop_are_idempotent_and_stop_ends_the_wait)
{
    m_publisher.stop(); // never started: the line all the same
    EXPECT_EQ(count_lines(*m_log, "Time event publisher stopped"), 1);

    m_publisher.start();
    m_publisher.start();
    ASSERT_TRUE(m_sleeper->wait_for_sleeps(1));
    m_publisher.stop();
    EXPECT_EQ(count_lines(*m_log, "Time event publisher started"), 1);
    EXPECT_EQ(count_lines(*m_log, "Time event publisher stopped"), 2);
    EXPECT_EQ(m_sleeper->max_sleeping(), 1);

    // The boundary passes after the stop: nothing is published.
    m_clock.advance(60s);
    ASSERT_TRUE(m_received.flush());
    EXPECT_TRUE(m_received.events().empty());
}

TEST_F(TimeEventPublisherTest, an_invalid_reading_is_logged_and_the_clock_goes_on)
{
    // A PC clock set before the accepted years: 23:59 of 2025 fails, midnight
    // of 2026 is published. (Moving the fake clock back before the start.)
    m_clock.advance(local_time(2025, 12, 31, 23, 58, 30) - m_clock.local_now());
    m_publisher.start();
    ASSERT_TRUE(m_sleeper->wait_for_sleeps(1));
    m_clock.advance(30s);
    ASSERT_TRUE(m_sleeper->wait_for_sleeps(2));
    m_clock.advance(60s);
    ASSERT_TRUE(m_received.wait_for(1));

    const auto events = m_received.events();
    EXPECT_EQ(events[0].year.values(), (std::vector<std::int64_t>{2026}));
    EXPECT_EQ(hm(events[0]), (std::vector<std::int64_t>{0, 0}));
    int failures = 0;
    for (const auto& line : m_log->lines())
        failures += line.message.rfind("Failed to publish TimeEvent: ", 0) == 0;
    EXPECT_EQ(failures, 1);
}

// The fake clock, whose readings pass a gate: a test closes it to hold the
// clock thread inside a reading.
class GatedClock final : public core::Clock {
public:
    explicit GatedClock(const testing::FakeClock& clock)
        : m_clock(clock)
    {
    }
    util::Timestamp utc_now() const override { return m_clock.utc_now(); }
    core::MonotonicTime monotonic_now() const override { return m_clock.monotonic_now(); }
    util::Timestamp local_now() const override
    {
        gate.pass();
        return m_clock.local_now();
    }

    mutable testing::Gate gate{false};

private:
    const testing::FakeClock& m_clock;
};

// The clock thread is held inside its reading for a publication when the
// publisher is stopped and destroyed: the stop waits for that publication,
// so the thread never reaches into a destroyed publisher and publishes
// nothing after it.
TEST_F(TimeEventPublisherTest, a_stop_waits_for_the_publication_under_way_then_the_publisher_may_go)
{
    GatedClock clock(m_clock);
    auto publisher = std::make_unique<TimeEventPublisher>(m_bus, clock, m_sleeper, 10ms);
    publisher->start();
    ASSERT_TRUE(m_sleeper->wait_for_sleeps(1));
    clock.gate.close();
    m_clock.advance(17500ms);
    ASSERT_TRUE(clock.gate.wait_arrived());

    std::atomic<bool> gone{false};
    std::thread stopper([&] {
        publisher->stop();
        publisher.reset();
        gone = true;
    });
    std::this_thread::sleep_for(100ms); // time for a stop that wrongly returns
    EXPECT_FALSE(gone.load());
    clock.gate.open();
    stopper.join();

    m_clock.advance(60s);
    ASSERT_TRUE(m_received.flush());
    ASSERT_EQ(m_received.events().size(), 1u); // the publication under way, no more
    EXPECT_EQ(hm(m_received.events()[0]), (std::vector<std::int64_t>{10, 16}));
    EXPECT_EQ(m_sleeper->durations().size(), 1u);
}

TEST_F(TimeEventPublisherTest, restarts_under_load_never_leave_two_clock_threads)
{
    std::atomic<bool> done{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&] {
            while (!done.load())
                m_bus.publish(make_event(DevicesUpdatedEvent{}));
        });
    for (int cycle = 0; cycle < 100 && !HasFailure(); ++cycle) {
        const std::size_t sleeps = m_sleeper->durations().size();
        m_publisher.start();
        if (cycle % 2 == 0) { // else the stop races the thread's start
            EXPECT_TRUE(m_sleeper->wait_for_sleeps(sleeps + 1));
            m_clock.advance(30s);
        }
        m_publisher.stop();
        if (cycle % 10 == 0) { // the bus restarts too
            m_bus.stop_processing();
            m_bus.start_processing();
        }
    }
    done = true;
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(m_sleeper->max_sleeping(), 1);
    EXPECT_EQ(count_lines(*m_log, "Time event publisher started"), 100);
}

} // namespace
} // namespace corvanta::events
