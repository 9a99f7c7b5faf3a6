#include "app/shutdown_signals.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <utility>

#include <pthread.h>

namespace corvanta::app {

namespace {

sigset_t shutdown_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// A signal taken by a thread that does not block them (one a shared library
// started before main) lands here instead of ending the process; the watcher
// picks it up at its next poll.
volatile std::sig_atomic_t g_caught_signal = 0;

extern "C" void note_shutdown_signal(int signal)
{
    g_caught_signal = signal;
}

} // namespace

void block_shutdown_signals()
{
    struct sigaction action {};
    action.sa_handler = note_shutdown_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const sigset_t set = shutdown_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ShutdownSignalWatcher::ShutdownSignalWatcher(std::function<void(int)> on_signal)
{
    m_thread.start(THREAD_NAME, [on_signal = std::move(on_signal)](util::StopToken stop) {
        const sigset_t set = shutdown_set();
        // Short waits, so a stop request is seen promptly.
        const timespec poll{0, 100'000'000};
        while (!stop.stop_requested()) {
            int signal = sigtimedwait(&set, nullptr, &poll);
            if (signal <= 0 && g_caught_signal != 0) {
                signal = g_caught_signal;
                g_caught_signal = 0;
            }
            if (signal > 0)
                on_signal(signal);
        }
    });
}

ShutdownSignalWatcher::~ShutdownSignalWatcher() { m_thread.stop_and_join_for(std::chrono::seconds(1)); }

} // namespace corvanta::app
