#include "events/time_event_publisher.h"

#include <exception>
#include <mutex>
#include <string>

#include <spdlog/spdlog.h>

#include "core/logger.h"
#include "events/event_bus.h"

namespace corvanta::events {

namespace {

using std::chrono::microseconds;

std::shared_ptr<spdlog::logger> logger()
{
    return core::get_logger("time_event_publisher");
}

} // namespace

bool RealSleeper::sleep_for(microseconds duration, const util::StopToken& stop)
{
    return !stop.wait_for(duration);
}

std::shared_ptr<RealSleeper> RealSleeper::instance()
{
    // Never destroyed: clock threads may outlive statics.
    static auto* sleeper = new std::shared_ptr<RealSleeper>(std::make_shared<RealSleeper>());
    return *sleeper;
}

microseconds time_until_next_minute(const util::Timestamp& now)
{
    const util::CivilFields fields = now.civil();
    const microseconds into_minute = std::chrono::seconds(fields.second) + microseconds(fields.microsecond);
    return std::chrono::minutes(1) - into_minute;
}

EventPtr make_minute_event(const util::Timestamp& now)
{
    const util::CivilFields f = now.civil();
    TimeEvent event;
    event.year = {f.year};
    event.month = {f.month};
    event.day = {f.day};
    event.hour = {f.hour};
    event.minute = {f.minute};
    event.day_of_week = {f.weekday + 1}; // CivilFields count Monday as 0
    return make_event(std::move(event));
}

// The clock thread's share of the publisher. The thread reads the clock and
// publishes only under `use_mutex` and after testing its run's token there;
// stop() stops the token and then takes the lock once, so after stop() the
// thread of that run touches neither the clock nor the bus.
struct TimeEventPublisher::Ticker {
    Ticker(EventBus& bus_, const core::Clock& clock_, std::shared_ptr<Sleeper> sleeper_)
        : bus(bus_)
        , clock(clock_)
        , sleeper(std::move(sleeper_))
    {
    }

    EventBus& bus;
    const core::Clock& clock;
    const std::shared_ptr<Sleeper> sleeper;
    std::mutex use_mutex;

    // Waits for a publication under way; none begins for a stopped token.
    void fence()
    {
        std::lock_guard lock(use_mutex);
    }

    void run(const util::StopToken& token)
    {
        for (;;) {
            microseconds wait;
            {
                std::lock_guard lock(use_mutex);
                if (token.stop_requested())
                    return;
                // Computed afresh after each event, so a late publication does
                // not shift the later boundaries.
                wait = time_until_next_minute(clock.local_now());
            }
            if (!sleeper->sleep_for(wait, token))
                return;
            std::lock_guard lock(use_mutex);
            if (token.stop_requested())
                return;
            try {
                bus.publish(make_minute_event(clock.local_now()));
            } catch (const std::exception& e) {
                logger()->error("Failed to publish TimeEvent: {}", e.what());
            } catch (...) {
                logger()->error("Failed to publish TimeEvent: unknown error");
            }
        }
    }
};

TimeEventPublisher::TimeEventPublisher(EventBus& bus)
    : TimeEventPublisher(bus, core::SystemClock::instance(), RealSleeper::instance())
{
}

TimeEventPublisher::TimeEventPublisher(EventBus& bus, const core::Clock& clock, std::shared_ptr<Sleeper> sleeper,
                                       std::chrono::milliseconds stop_timeout)
    : m_ticker(std::make_shared<Ticker>(bus, clock, std::move(sleeper)))
    , m_stop_timeout(stop_timeout)
{
    logger();
}

TimeEventPublisher::~TimeEventPublisher()
{
    if (m_running.load())
        stop();
}

void TimeEventPublisher::start()
{
    if (m_running.exchange(true))
        return;
    m_thread.start("", [ticker = m_ticker](util::StopToken token) { ticker->run(token); });
    logger()->info("Time event publisher started");
}

void TimeEventPublisher::stop()
{
    m_running.store(false);
    m_thread.request_stop();
    m_ticker->fence();
    m_thread.join_for(m_stop_timeout);
    logger()->info("Time event publisher stopped");
}

} // namespace corvanta::events
