/*
 * Checks the event, stop token and named thread helpers, and after them console output and process
 * exit. A NamedThread hands each run's body a StopToken, and a stop takes effect only when the
 * body looks at that token or waits on it. The tests hold bodies at events and release them at a
 * chosen point, so most results rest on the order of calls and not on sleeps. State that a body
 * may still use after its NamedThread was restarted or destroyed is held by shared_ptr and
 * captured by value.
 */
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/thread.h"

using namespace corvanta::util;
using namespace std::chrono_literals;

namespace {

// Long enough never to expire in a passing test; waits on it end early.
constexpr auto LONG_WAIT = 10s;

} // namespace

TEST(ManualResetEvent, set_clear_and_wait)
{
    ManualResetEvent event;
    EXPECT_FALSE(event.is_set());
    EXPECT_FALSE(event.wait_for(1ms));
    // A negative time counts as already run out, so the call reports false without blocking.
    EXPECT_FALSE(event.wait_for(-5s));

    event.set();
    EXPECT_TRUE(event.is_set());
    EXPECT_TRUE(event.wait_for(0ms));
    // This wait has no time limit, so an event that lost its set state would hang the test here.
    event.wait(); // returns at once
    event.set();  // setting twice is harmless
    EXPECT_TRUE(event.is_set());

    event.clear();
    EXPECT_FALSE(event.is_set());
    // Durations with a floating point count are accepted too, here a thousandth of a second.
    EXPECT_FALSE(event.wait_for(std::chrono::duration<double>(0.001)));
}

TEST(ManualResetEvent, set_from_another_thread_wakes_every_waiter)
{
    ManualResetEvent event;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (event.wait_for(LONG_WAIT))
                ++woken;
        });
    // Nothing makes sure that the waiters are already waiting. One that arrives late finds the
    // event still set, so all three count either way.
    event.set();
    for (auto& t : waiters)
        t.join();
    // Read after the joins, when no waiter can still be about to add its count.
    EXPECT_EQ(woken.load(), 3);
}

TEST(StopToken, wait_for_ends_when_stop_is_requested)
{
    StopSource source;
    StopToken token = source.token();
    EXPECT_TRUE(token.stop_possible());
    EXPECT_FALSE(token.stop_requested());
    EXPECT_FALSE(token.wait_for(1ms));

    std::thread stopper([&] { source.request_stop(); });
    // True means that the stop ended the wait; running out of time gives false, as in the 1 ms
    // wait above.
    EXPECT_TRUE(token.wait_for(LONG_WAIT));
    stopper.join();
    EXPECT_TRUE(token.stop_requested());
    EXPECT_TRUE(source.stop_requested());
    token.wait(); // returns at once
}

TEST(StopToken, default_token_never_stops)
{
    // A token without a source has nothing that could stop it, so its timed wait just runs out.
    StopToken token;
    EXPECT_FALSE(token.stop_possible());
    EXPECT_FALSE(token.stop_requested());
    EXPECT_FALSE(token.wait_for(1ms));
}

TEST(StopToken, token_outlives_its_source)
{
    // Declared outside the block so that the source is destroyed first; the stop state has to live
    // on through the token.
    StopToken token;
    {
        StopSource source;
        token = source.token();
        source.request_stop();
    }
    EXPECT_TRUE(token.stop_requested());
}

TEST(NamedThread, loop_stops_when_asked)
{
    std::atomic<int> rounds{0};
    ManualResetEvent looping;
    // The body uses locals of this test by reference, so it must be joined before they go out of
    // scope.
    NamedThread thread("loop", [&](StopToken token) {
        while (!token.stop_requested()) {
            ++rounds;
            looping.set();
            // A stop ends this wait early, so the loop leaves at once and the join below stays
            // well within its limit.
            token.wait_for(LONG_WAIT);
        }
    });
    // Waits for the first round; without it the thread might not have reached the loop and rounds
    // could still be 0.
    ASSERT_TRUE(looping.wait_for(LONG_WAIT));
    EXPECT_TRUE(thread.is_alive());
    EXPECT_EQ(thread.name(), "loop");
    EXPECT_TRUE(thread.stop_and_join_for(LONG_WAIT));
    EXPECT_FALSE(thread.is_alive());
    EXPECT_GE(rounds.load(), 1);
    EXPECT_TRUE(thread.join_for(0ms)); // already joined
}

TEST(NamedThread, join_for_times_out_on_blocked_thread_then_succeeds_after_release)
{
    auto release = std::make_shared<ManualResetEvent>();
    NamedThread thread;
    thread.start("blocked", [release](StopToken) { release->wait(); });

    // The body ignores its token, so the stop is recorded but the join gives up after 20 ms. The
    // run stays attached and can be joined later.
    EXPECT_FALSE(thread.stop_and_join_for(20ms));
    EXPECT_TRUE(thread.is_alive());
    EXPECT_TRUE(thread.stop_token().stop_requested());

    release->set();
    EXPECT_TRUE(thread.join_for(LONG_WAIT));
    EXPECT_FALSE(thread.is_alive());
}

TEST(NamedThread, restart_after_timed_out_stop_gives_each_run_its_own_token)
{
    auto release = std::make_shared<ManualResetEvent>();
    auto first_saw_stop = std::make_shared<std::atomic<bool>>(false);
    NamedThread thread;
    thread.start("worker", [release, first_saw_stop](StopToken token) {
        release->wait(); // stuck, deaf to the stop for now
        *first_saw_stop = token.stop_requested();
    });
    // Taken before the restart, because stop_token() then belongs to the second run.
    const StopToken first_token = thread.stop_token();
    EXPECT_FALSE(thread.stop_and_join_for(5ms));

    auto second_running = std::make_shared<ManualResetEvent>();
    // The first run is still blocked on release, which is set further down, so start must let it
    // go and not join it.
    thread.start("worker", [second_running](StopToken token) {
        second_running->set();
        token.wait();
    });
    const StopToken second_token = thread.stop_token();
    ASSERT_TRUE(second_running->wait_for(LONG_WAIT));

    EXPECT_TRUE(first_token.stop_requested());
    EXPECT_FALSE(second_token.stop_requested());
    EXPECT_TRUE(thread.is_alive());

    // The stop was requested before the release, so the first body reads true from its own token.
    release->set(); // the first run now ends on its own, having seen its stop
    EXPECT_TRUE(thread.stop_and_join_for(LONG_WAIT));
    EXPECT_TRUE(second_token.stop_requested());
    // The first run was let go; its end is only observable through its state.
    for (int i = 0; i < 1000 && !*first_saw_stop; ++i)
        std::this_thread::sleep_for(1ms);
    // The join above covered the second run only, hence the polling for about a second before this
    // check.
    EXPECT_TRUE(first_saw_stop->load());
}

TEST(NamedThread, start_while_alive_stops_the_previous_run)
{
    auto first_ended = std::make_shared<ManualResetEvent>();
    NamedThread thread("a", [first_ended](StopToken token) {
        token.wait();
        first_ended->set();
    });
    // Starting "b" has to request the stop of "a"; otherwise the first body would stay in
    // token.wait() and first_ended would not be set.
    thread.start("b", [](StopToken token) { token.wait(); });
    EXPECT_TRUE(first_ended->wait_for(LONG_WAIT));
    EXPECT_EQ(thread.name(), "b");
    EXPECT_TRUE(thread.stop_and_join_for(LONG_WAIT));
}

TEST(NamedThread, destroying_owner_of_blocked_thread_does_not_terminate)
{
    auto release = std::make_shared<ManualResetEvent>();
    auto ended_stopped = std::make_shared<ManualResetEvent>();
    {
        NamedThread thread("orphan", [release, ended_stopped](StopToken token) {
            release->wait();
            if (token.stop_requested())
                ended_stopped->set();
        });
        EXPECT_FALSE(thread.join_for(1ms));
    }
    // Released only after the owner is gone, so the destructor can't have waited for the body. The
    // body sets ended_stopped only if that destructor requested a stop.
    release->set();
    EXPECT_TRUE(ended_stopped->wait_for(LONG_WAIT));
}

TEST(NamedThread, exception_in_body_ends_the_thread_quietly)
{
    // An exception that leaves the function of a std::thread ends the process, so it has to be
    // caught around the body.
    NamedThread thread("thrower", [](StopToken) { throw std::runtime_error("boom"); });
    EXPECT_TRUE(thread.join_for(LONG_WAIT));
    EXPECT_FALSE(thread.is_alive());
}

TEST(NamedThread, join_from_own_thread_does_not_wait)
{
    NamedThread thread;
    // -1 stands for "not written", distinct from both join results, 0 and 1.
    auto result = std::make_shared<std::atomic<int>>(-1);
    auto go = std::make_shared<ManualResetEvent>();
    thread.start("self", [&thread, result, go](StopToken) {
        // Keeps the body from using thread until start() has returned.
        go->wait();
        *result = thread.join_for(LONG_WAIT) ? 1 : 0;
    });
    go->set();
    EXPECT_TRUE(thread.join_for(LONG_WAIT));
    // A join from the thread itself must report false at once: it would be waiting for its own
    // end, and the outer join would run out of time as well.
    EXPECT_EQ(result->load(), 0);
}

TEST(NamedThread, never_started_is_not_alive)
{
    NamedThread thread;
    EXPECT_FALSE(thread.is_alive());
    EXPECT_TRUE(thread.name().empty());
    EXPECT_FALSE(thread.stop_token().stop_possible());
    thread.request_stop();
    // With no run there is nothing to wait for, so the join counts as done even with a zero wait.
    EXPECT_TRUE(thread.join_for(0ms));
}

TEST(NamedThread, os_name_is_cut_to_fifteen_bytes_on_utf8_boundary)
{
    // Linux allows 15 bytes and a terminator for a thread name. A character that would cross the
    // limit is dropped whole: 14 letters and a 2-byte é make 16 bytes, so just the letters stay,
    // while 11 letters and a 4-byte emoji fill the 15 exactly.
    struct Case {
        const char* full;
        const char* os;
    } cases[] = {
        {"", ""},
        {"stay-awake", "stay-awake"},
        {"AsyncLoopThread", "AsyncLoopThread"},          // exactly 15 bytes
        {"AudioPlaybackWorker", "AudioPlaybackWo"},
        {"asset-catalog-sync", "asset-catalog-s"},
        {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},    // 2-byte é would need bytes 15-16
        {"abcdefghijkl\xE2\x82\xAC", "abcdefghijkl\xE2\x82\xAC"}, // 3-byte € ends at byte 15
        {"abcdefghijklm\xE2\x82\xAC", "abcdefghijklm"},
        {"abcdefghijk\xF0\x9F\x94\x8A\xF0\x9F\x94\x8A", "abcdefghijk\xF0\x9F\x94\x8A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os_thread_name(c.full), c.os) << c.full;
}

TEST(NamedThread, running_thread_carries_full_and_os_name)
{
    std::string full;
    char os[32] = {};
    NamedThread thread("usage-data-report", [&](StopToken) {
        full = current_thread_name();
        pthread_getname_np(pthread_self(), os, sizeof os);
    });
    // The join must come before the checks, as the body writes full and os without any lock.
    ASSERT_TRUE(thread.join_for(LONG_WAIT));
    EXPECT_EQ(full, "usage-data-report");
    EXPECT_STREQ(os, "usage-data-repo");
}

TEST(Console, line_is_written_with_newline)
{
    testing::internal::CaptureStdout();
    console_line("[main] ready");
    console_line("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[main] ready\n\n");
}

TEST(ProcessExitDeathTest, runs_hooks_latest_first_flushes_and_exits_with_code)
{
    // The threadsafe style runs the test program anew for the child, so threads of the parent
    // process don't disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text fixes the order: what was already pending in stderr, then the hooks from
    // last to first, with the throwing one between them passed over.
    EXPECT_EXIT(
        {
            // Fully buffered stderr: the text only shows up if exit flushes it.
            static char buffer[1024];
            std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
            register_exit_flush([] { std::fputs("first-hook ", stderr); });
            register_exit_flush([] { throw std::runtime_error("a failing hook is skipped"); });
            register_exit_flush([] { std::fputs("second-hook ", stderr); });
            std::fputs("pending ", stderr);
            // A thread still running does not hold the exit up.
            std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
            exit_process(3);
        },
        testing::ExitedWithCode(3), "pending second-hook first-hook");
}
