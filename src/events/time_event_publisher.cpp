#include "events/time_event_publisher.h"

#include <exception>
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

RealSleeper& RealSleeper::instance()
{
    static RealSleeper* sleeper = new RealSleeper(); // never destroyed: clock threads may outlive statics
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

TimeEventPublisher::TimeEventPublisher(EventBus& bus)
    : TimeEventPublisher(bus, core::SystemClock::instance(), RealSleeper::instance())
{
}

TimeEventPublisher::TimeEventPublisher(EventBus& bus, const core::Clock& clock, Sleeper& sleeper)
    : m_bus(bus)
    , m_clock(clock)
    , m_sleeper(sleeper)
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
    m_thread.start("", [this](util::StopToken token) { run_loop(token); });
    logger()->info("Time event publisher started");
}

void TimeEventPublisher::stop()
{
    m_running.store(false);
    m_thread.stop_and_join_for(STOP_TIMEOUT);
    logger()->info("Time event publisher stopped");
}

void TimeEventPublisher::run_loop(const util::StopToken& token)
{
    while (!token.stop_requested()) {
        // Computed afresh after each event, so a late publication does not
        // shift the later boundaries.
        if (!m_sleeper.sleep_for(time_until_next_minute(m_clock.local_now()), token))
            return;
        if (token.stop_requested())
            return;
        try {
            m_bus.publish(make_minute_event(m_clock.local_now()));
        } catch (const std::exception& e) {
            logger()->error("Failed to publish TimeEvent: {}", e.what());
        } catch (...) {
            logger()->error("Failed to publish TimeEvent: unknown error");
        }
    }
}

} // namespace corvanta::events
