// The signal watcher: SIGTERM and SIGINT reach the callback whether they are
// taken from the pending set or caught by a thread that does not block them,
// and while nothing comes the watcher thread sleeps without waking.
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "app/shutdown_signals.h"
#include "support/thread_wakeups.h"
#include "util/manual_reset_event.h"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;

// Blocks the shutdown signals as the program does and puts the process's
// handlers and this thread's mask back afterwards, so the tests that start
// other programs from this process see the defaults again.
class ShutdownSignalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sigaction(SIGINT, nullptr, &m_int);
        sigaction(SIGTERM, nullptr, &m_term);
        pthread_sigmask(SIG_SETMASK, nullptr, &m_mask);
        block_shutdown_signals();
    }

    void TearDown() override
    {
        // A signal still pending would end the process once unblocked.
        sigset_t pending;
        sigpending(&pending);
        sigaction(SIGINT, &m_int, nullptr);
        sigaction(SIGTERM, &m_term, nullptr);
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
        EXPECT_FALSE(sigismember(&pending, SIGTERM) || sigismember(&pending, SIGINT));
    }

    // Collects what the watcher reports.
    struct Received {
        std::mutex mutex;
        std::vector<int> signals;
        util::ManualResetEvent arrived;

        std::function<void(int)> callback()
        {
            return [this](int signal) {
                {
                    std::lock_guard lock(mutex);
                    signals.push_back(signal);
                }
                arrived.set();
            };
        }
        std::vector<int> taken()
        {
            std::lock_guard lock(mutex);
            return signals;
        }
    };

private:
    struct sigaction m_int {};
    struct sigaction m_term {};
    sigset_t m_mask{};
};

std::optional<long> watcher_wakeups() { return testing::thread_wakeups(ShutdownSignalWatcher::THREAD_NAME); }

TEST_F(ShutdownSignalsTest, a_signal_sent_to_the_process_reaches_the_callback_once)
{
    struct Case {
        int signal;
    };
    for (const Case c : {Case{SIGTERM}, Case{SIGINT}}) {
        Received received;
        ShutdownSignalWatcher watcher(received.callback());
        ASSERT_EQ(::kill(::getpid(), c.signal), 0);
        ASSERT_TRUE(received.arrived.wait_for(10s)) << c.signal;
        std::this_thread::sleep_for(50ms); // room for a second report, which must not come
        EXPECT_EQ(received.taken(), std::vector<int>{c.signal});
    }
}

TEST_F(ShutdownSignalsTest, a_signal_caught_by_a_thread_that_does_not_block_it_reaches_the_callback)
{
    Received received;
    ShutdownSignalWatcher watcher(received.callback());
    // As a thread a shared library started before main: the signal is not
    // blocked there, so the handler takes it on that thread.
    std::thread unblocked([] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(SIGTERM);
    });
    unblocked.join();
    ASSERT_TRUE(received.arrived.wait_for(10s));
    EXPECT_EQ(received.taken(), std::vector<int>{SIGTERM});
}

TEST_F(ShutdownSignalsTest, the_idle_watcher_does_not_wake_and_ends_at_once_when_destroyed)
{
    Received received;
    std::optional<ShutdownSignalWatcher> watcher(std::in_place, received.callback());
    std::optional<long> before;
    for (int i = 0; i < 200 && !(before = watcher_wakeups()); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(before) << "no thread named " << ShutdownSignalWatcher::THREAD_NAME;
    std::this_thread::sleep_for(200ms); // it settles into its wait
    before = watcher_wakeups();
    std::this_thread::sleep_for(1s);
    const std::optional<long> after = watcher_wakeups();
    ASSERT_TRUE(after);
    // A watcher that polls ten times a second wakes about ten times here.
    EXPECT_LE(*after - *before, 1);

    watcher.reset();
    EXPECT_FALSE(watcher_wakeups()) << "the watcher thread outlived its owner";
    EXPECT_TRUE(received.taken().empty());
}

} // namespace
} // namespace corvanta::app
