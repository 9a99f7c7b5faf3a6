/*
 * Drives the display lock with coroutines on a single io_context and checks that it passes on in
 * order, refuses a second taker and drops a cancelled waiter. The coroutines write to a shared
 * journal as they enter, leave or get cancelled, and the tests compare that order. Nothing runs
 * until a test turns the loop, so run_one() can stop it at a known step.
 */
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "pixoo/display_lock.h"

using namespace corvanta;
namespace asio = boost::asio;
using pixoo::DisplayLock;

namespace {

struct Journal {
    std::vector<std::string> events;
};

// Takes the lock, notes it, yields `turns` times to the loop, then lets go.
asio::awaitable<void> use(std::shared_ptr<DisplayLock> lock, std::shared_ptr<Journal> journal, std::string name,
    int turns)
{
    try {
        // The guard lives until the end of the try block, so "out" is written while the lock is
        // still held, and no other "in" can come before it.
        auto guard = co_await lock->lock();
        journal->events.push_back(name + " in");
        for (int i = 0; i < turns; ++i)
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        journal->events.push_back(name + " out");
    } catch (const boost::system::system_error&) {
        journal->events.push_back(name + " cancelled");
    }
}

TEST(DisplayLock, waiters_take_turns_in_the_order_they_asked)
{
    asio::io_context io;
    auto lock = DisplayLock::create();
    auto journal = std::make_shared<Journal>();
    for (const char* name : {"a", "b", "c"})
        asio::co_spawn(io, use(lock, journal, name, 3), asio::detached);
    io.run();
    EXPECT_EQ(journal->events, (std::vector<std::string>{"a in", "a out", "b in", "b out", "c in", "c out"}));
    EXPECT_FALSE(lock->locked());
    EXPECT_EQ(lock->waiting(), 0u);
}

TEST(DisplayLock, a_busy_lock_is_skipped_by_try_lock)
{
    asio::io_context io;
    auto lock = DisplayLock::create();
    auto journal = std::make_shared<Journal>();
    asio::co_spawn(io, use(lock, journal, "a", 5), asio::detached);
    io.run_one(); // "a" holds it now
    ASSERT_TRUE(lock->locked());
    EXPECT_FALSE(lock->try_lock().owns_lock());
    io.run();
    auto guard = lock->try_lock();
    EXPECT_TRUE(guard.owns_lock());
    EXPECT_FALSE(lock->try_lock().owns_lock()); // not re-entrant
    // Unlike std::unique_lock::release, this has to free the lock itself: guard is still in scope
    // at the next check.
    guard.release();
    EXPECT_FALSE(lock->locked());
}

TEST(DisplayLock, a_cancelled_waiter_leaves_the_queue_without_the_lock)
{
    asio::io_context io;
    auto lock = DisplayLock::create();
    auto journal = std::make_shared<Journal>();
    asio::cancellation_signal cancel_b;
    asio::co_spawn(io, use(lock, journal, "a", 4), asio::detached);
    asio::co_spawn(io, use(lock, journal, "b", 1), asio::bind_cancellation_slot(cancel_b.slot(), asio::detached));
    asio::co_spawn(io, use(lock, journal, "c", 1), asio::detached);
    // Three handlers start the coroutines and the fourth is the first of a's four turns, so a
    // still holds the lock while b and c queue. That is why "b cancelled" comes before "a out".
    for (int i = 0; i < 4; ++i)
        io.run_one();
    ASSERT_EQ(lock->waiting(), 2u);
    cancel_b.emit(asio::cancellation_type::terminal);
    io.run();
    EXPECT_EQ(journal->events, (std::vector<std::string>{"a in", "b cancelled", "a out", "c in", "c out"}));
    EXPECT_FALSE(lock->locked());
}

TEST(DisplayLock, one_lock_per_display_id)
{
    // One id must give one lock, or two users of the same display would not wait for each other.
    pixoo::DisplayLocks locks;
    auto first = locks.lock_for_item("3f4a5b");
    EXPECT_EQ(locks.lock_for_item("3f4a5b"), first);
    EXPECT_NE(locks.lock_for_item("aa0001"), first);
}

} // namespace
