#pragma once
// A background thread owned by an object. The owner starts it with a full name
// (kept for log lines; the OS thread name is that name cut to 15 bytes on a
// UTF-8 boundary) and a body that receives the stop token of this run.
//
// Each start() makes a new run with its own StopSource, so a loop that was
// asked to stop keeps seeing its own token stopped even when the owner starts
// the thread again before the old run has ended: two loops never both run on.
//
// Stopping contract (C++ has no daemon threads):
//   - request_stop() then join_for(timeout) (or stop_and_join_for) is how an
//     owner stops its thread. join_for returns true when the run has ended
//     within the timeout (it is then joined) and false otherwise.
//   - A run that did not end in time is detached and let go: the owner may be
//     destroyed without std::terminate, and the run ends on its own later (or
//     with the process through exit_process). Such a run must not touch the
//     owner any more: its body should only use what it holds itself (shared_ptr
//     copies, its token) once its token is stopped. is_alive() and a later
//     join_for() still follow that run until start() replaces it.
//   - The destructor requests the stop and lets a live run go without waiting.
//   - An exception escaping the body is caught and reported on stderr as
//     "Exception in thread <name>: <what>"; the thread then ends normally.
//
// Thread safety: all methods may be called from any thread. join_for() called
// from the run's own thread does not wait (a thread cannot join itself): it
// lets the run go and returns false.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/stop_token.h"
#include "util/wait_duration.h"

namespace corvanta::util {

class NamedThread {
public:
    using Body = std::function<void(StopToken)>;

    NamedThread() = default;
    // Constructs and starts at once.
    NamedThread(std::string name, Body body);
    ~NamedThread();
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;

    // Starts `body` on a new thread. A previous run that is still alive is
    // asked to stop and let go (not waited for). An empty name leaves the OS
    // thread name as the system gives it. Throws std::system_error when the
    // thread cannot be created.
    void start(std::string name, Body body);

    // Asks the current run to stop (its token reports stopped). No-op when
    // nothing was started.
    void request_stop();

    // Waits up to `timeout` for the current run to end. True when it ended (or
    // nothing was started); false when it is still running, in which case it
    // has been let go (see the contract above).
    template <class Rep, class Period>
    bool join_for(std::chrono::duration<Rep, Period> timeout)
    {
        return join_for_ns(to_wait_ns(timeout));
    }

    template <class Rep, class Period>
    bool stop_and_join_for(std::chrono::duration<Rep, Period> timeout)
    {
        request_stop();
        return join_for(timeout);
    }

    // True from start() until the body of the current run has returned.
    bool is_alive() const;
    // The full name of the current (latest) run; empty before the first start.
    std::string name() const;
    // The stop token of the current run (a never-stopped token before start).
    StopToken stop_token() const;

private:
    struct Run;
    bool join_for_ns(std::chrono::nanoseconds timeout);
    std::shared_ptr<Run> current() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<Run> m_run;
};

// The OS name for a thread called `full_name`: at most 15 bytes, cut before a
// UTF-8 sequence that would not fit whole.
std::string os_thread_name(std::string_view full_name);

// Names the calling thread: keeps the full name for current_thread_name() and
// sets the OS name (os_thread_name). NamedThread does this for its runs.
void set_current_thread_name(std::string_view full_name);

// The full name given to the calling thread by NamedThread or
// set_current_thread_name; empty when none was given.
const std::string& current_thread_name();

} // namespace corvanta::util
