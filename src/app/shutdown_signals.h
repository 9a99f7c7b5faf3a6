#pragma once
// SIGINT and SIGTERM end the hub the same way a closed window does. The
// signals are blocked in every thread and taken by one watcher thread, which
// calls back on its own thread; nothing runs inside a signal handler but a
// note and a wake-up. The watcher sleeps until a signal comes or it is
// destroyed: it never wakes to poll.
#include <functional>
#include <memory>

#include "util/named_thread.h"

namespace corvanta::app {

// Blocks SIGINT and SIGTERM for the calling thread and every thread it starts
// afterwards, and notes one taken by a thread that was started before (by a
// shared library) for the watcher. Call first thing in main.
void block_shutdown_signals();

class ShutdownSignalWatcher {
public:
    static constexpr const char* THREAD_NAME = "signal-watch";

    // `on_signal` gets the signal's number, once for every signal that arrives.
    // Throws std::system_error when the descriptors it waits on cannot be made.
    explicit ShutdownSignalWatcher(std::function<void(int)> on_signal);
    ~ShutdownSignalWatcher();
    ShutdownSignalWatcher(const ShutdownSignalWatcher&) = delete;
    ShutdownSignalWatcher& operator=(const ShutdownSignalWatcher&) = delete;

private:
    struct Fds;
    std::shared_ptr<Fds> m_fds; // shared with the thread
    util::NamedThread m_thread;
};

} // namespace corvanta::app
