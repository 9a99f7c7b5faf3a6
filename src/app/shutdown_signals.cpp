#include "app/shutdown_signals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "util/unique_fd.h"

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
// started before main) lands in the handler instead of ending the process: it
// notes the signal and wakes the watcher through `g_caught_wake`, an eventfd
// made once before any thread and never closed. Lock-free atomics, so the
// handler may use them.
std::atomic<int> g_caught_signal{0};
std::atomic<int> g_caught_wake{-1};

extern "C" void note_shutdown_signal(int signal)
{
    const int saved_errno = errno;
    g_caught_signal.store(signal);
    const int wake = g_caught_wake.load();
    if (wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    }
    errno = saved_errno;
}

// Empties a non-blocking eventfd so the next poll waits again.
void drain_eventfd(int fd)
{
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

int checked(int fd, const char* what)
{
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), what);
    return fd;
}

// Waits without a time-out until a signal comes or the owner wakes it, and
// calls `on_signal` for each signal taken.
void watch(int signal_fd, int stop_fd, const std::function<void(int)>& on_signal, const util::StopToken& stop)
{
    const sigset_t set = shutdown_set();
    // Also blocked here when the caller forgot block_shutdown_signals, so
    // signalfd rather than the default action takes them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pollfd watched[3] = {
        {signal_fd, POLLIN, 0},
        {stop_fd, POLLIN, 0},
        {g_caught_wake.load(), POLLIN, 0}, // poll skips a negative descriptor
    };
    while (!stop.stop_requested()) {
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (stop.stop_requested())
            return;
        signalfd_siginfo info{};
        while (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            on_signal(static_cast<int>(info.ssi_signo));
        if (watched[2].fd >= 0 && (watched[2].revents & POLLIN))
            drain_eventfd(watched[2].fd);
        if (const int caught = g_caught_signal.exchange(0); caught != 0)
            on_signal(caught);
        if (watched[1].revents & POLLIN)
            drain_eventfd(stop_fd);
    }
}

} // namespace

// The watcher's descriptors, shared by the owner (which wakes the thread on
// stop) and the thread, so neither outlives them.
struct ShutdownSignalWatcher::Fds {
    Fds()
        : signals(make_signalfd())
        , stop(checked(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd"))
    {
    }

    void wake() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop.get(), &one, sizeof one);
    }

    util::UniqueFd signals;
    util::UniqueFd stop;

private:
    static int make_signalfd()
    {
        const sigset_t set = shutdown_set();
        return checked(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK), "signalfd");
    }
};

void block_shutdown_signals()
{
    if (g_caught_wake.load() < 0)
        g_caught_wake.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    struct sigaction action {};
    action.sa_handler = note_shutdown_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const sigset_t set = shutdown_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ShutdownSignalWatcher::ShutdownSignalWatcher(std::function<void(int)> on_signal)
    : m_fds(std::make_shared<Fds>())
{
    m_thread.start(THREAD_NAME, [fds = m_fds, on_signal = std::move(on_signal)](util::StopToken stop) {
        watch(fds->signals.get(), fds->stop.get(), on_signal, stop);
    });
}

ShutdownSignalWatcher::~ShutdownSignalWatcher()
{
    m_thread.request_stop();
    m_fds->wake();
    m_thread.join_for(std::chrono::seconds(1));
}

} // namespace corvanta::app
