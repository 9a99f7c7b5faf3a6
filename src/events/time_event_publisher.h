#pragma once
// The hub's minute clock: while it runs, a thread of its own publishes one
// TimeEvent on the bus at each boundary of the local wall-clock minute, built
// from one reading of the clock taken after the wait. The first event comes at
// the first boundary after start(), never at start() itself. Minutes that pass
// while the wait overruns (the PC slept) are not published afterwards.
//
// The clock and the way of waiting are injected, so tests run it on simulated
// time. The bus and the clock must outlive the publisher; the clock thread
// shares the sleeper and what it needs of the publisher, so a thread let go by
// a timed-out stop never reaches into a destroyed publisher.
//
// Threads: start() and stop() are called by the main loop, from any thread but
// not concurrently. Each run has its own stop token: a thread of a stopped run
// begins no further wait and publishes nothing more, also after a restart.
// Once stop() has returned, the thread of that run reads the clock and
// touches the bus no more, even when it has not ended yet.
#include <atomic>
#include <chrono>
#include <memory>

#include "core/clock.h"
#include "events/event.h"
#include "util/named_thread.h"
#include "util/stop_token.h"

namespace corvanta::events {

class EventBus;

// How the clock thread waits. Any thread may call it.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Waits `duration` unless `stop` is requested first. Returns true when the
    // whole time has passed, false when stopped.
    virtual bool sleep_for(std::chrono::microseconds duration, const util::StopToken& stop) = 0;
};

// Waits on the monotonic clock (a suspended PC does not count down the wait).
class RealSleeper final : public Sleeper {
public:
    bool sleep_for(std::chrono::microseconds duration, const util::StopToken& stop) override;
    // The process's one real sleeper (never destroyed).
    static std::shared_ptr<RealSleeper> instance();
};

// Time from `now` to the next whole minute of its wall clock: more than zero
// and at most 60 s (exactly 60 s on a whole minute).
std::chrono::microseconds time_until_next_minute(const util::Timestamp& now);

// The minute event of `now`'s wall-clock fields: one-element lists of year,
// month, day, hour, minute and the ISO weekday (1 = Monday). Throws
// ValidationError for a year outside the accepted range.
EventPtr make_minute_event(const util::Timestamp& now);

class TimeEventPublisher {
public:
    // How long stop() waits for the clock thread.
    static constexpr std::chrono::seconds STOP_TIMEOUT{2};

    // Publishes on `bus`, reading the system clock and sleeping in real time.
    explicit TimeEventPublisher(EventBus& bus);
    // `stop_timeout` replaces STOP_TIMEOUT (tests).
    TimeEventPublisher(EventBus& bus, const core::Clock& clock, std::shared_ptr<Sleeper> sleeper,
                       std::chrono::milliseconds stop_timeout = STOP_TIMEOUT);
    // Stops the clock thread if it runs.
    ~TimeEventPublisher();
    TimeEventPublisher(const TimeEventPublisher&) = delete;
    TimeEventPublisher& operator=(const TimeEventPublisher&) = delete;

    // Starts the clock thread; no-op when running.
    void start();
    // Ends the clock thread, waiting up to the stop time-out (a publication under
    // way is always waited for); logs its line also when nothing ran.
    void stop();
    bool running() const { return m_running.load(); }

private:
    struct Ticker; // what the clock thread uses; outlives a thread let go

    std::shared_ptr<Ticker> m_ticker;
    std::chrono::milliseconds m_stop_timeout;
    std::atomic<bool> m_running{false};
    util::NamedThread m_thread;
};

} // namespace corvanta::events
