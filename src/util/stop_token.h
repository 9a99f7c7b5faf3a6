#pragma once
// A stop request that a loop thread can test or wait on. A StopSource is owned
// by whoever may ask for the stop (NamedThread makes one per run); the loop
// holds a StopToken copied from it. Tokens are cheap to copy and safe to use
// from any thread, also after the source is gone. Once requested, a stop is
// never withdrawn: a new run needs a new source.
//
//   while (!token.stop_requested()) {
//       do_work();
//       if (token.wait_for(std::chrono::seconds(1)))   // sleep 1 s unless stopped
//           break;
//   }
#include <chrono>
#include <memory>

#include "util/manual_reset_event.h"

namespace corvanta::util {

class StopToken {
public:
    // A token that no source can stop: stop_requested() is always false and
    // wait_for() sleeps for the whole time.
    StopToken() = default;

    bool stop_requested() const { return m_state && m_state->is_set(); }
    bool stop_possible() const { return m_state != nullptr; }

    // Sleeps until a stop is requested or `timeout` has passed; returns
    // stop_requested() at that moment.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const
    {
        return wait_for_ns(to_wait_ns(timeout));
    }

    // Blocks until a stop is requested (forever for a token without source).
    void wait() const;

private:
    friend class StopSource;
    explicit StopToken(std::shared_ptr<const ManualResetEvent> state)
        : m_state(std::move(state))
    {
    }
    bool wait_for_ns(std::chrono::nanoseconds timeout) const;

    std::shared_ptr<const ManualResetEvent> m_state;
};

class StopSource {
public:
    StopSource();

    // Asks every token of this source to stop; wakes their waits. Idempotent.
    void request_stop();
    bool stop_requested() const { return m_state->is_set(); }
    StopToken token() const { return StopToken(m_state); }

private:
    std::shared_ptr<ManualResetEvent> m_state;
};

} // namespace corvanta::util
