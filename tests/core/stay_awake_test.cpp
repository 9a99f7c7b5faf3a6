/*
 * Checks that a stay-awake manager holds one platform request between start and stop, renews it on
 * a thread of its own, and keeps running when the platform refuses. The tests share a fake
 * inhibitor with the manager, drive start and stop, then compare the fake's counters and held flag
 * with the expected effect. Those counters are also read while the refresh thread is running, so
 * the fake locks around them. Log checks go through one capture that outlives a single test and
 * has to be cleared before the manager is used. A small subclass at the end pins the order in
 * which the base class flips its running flag.
 */
#include "core/stay_awake_manager.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base_manager.h"
#include "core/logger.h"
#include "platform/power_inhibitor.h"
#include "support/log_capture.h"

namespace corvanta::core {
namespace {

using namespace std::chrono_literals;

// Linux keeps at most 15 characters of a thread name in comm, so a longer name would never match
// here.
int count_threads_named(const std::string& name)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread may end between the listing and this open. The read then fails, the line stays
        // empty and the entry is not counted.
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        count += line == name;
    }
    return count;
}

// The thread names itself once running and leaves /proc shortly after its join:
// poll for the count instead of reading it once.
bool threads_named_become(const std::string& name, int expected)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (count_threads_named(name) != expected) {
        // The deadline is looked at only after a mismatch, so a count that is right at the last
        // moment still passes.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Records the calls; fails with `failure` when one is set.
class FakeInhibitor : public platform::PowerInhibitor {
public:
    // An empty failure text makes acquire succeed. Any other text is returned from each acquire,
    // and the held flag is then left as it was.
    explicit FakeInhibitor(std::string failure = {})
        : m_failure(std::move(failure))
    {
    }
    std::string acquire() override
    {
        std::lock_guard lock(m_mutex);
        ++m_acquires;
        if (m_failure.empty())
            m_held = true;
        return m_failure;
    }
    void release() override
    {
        // Releases are counted even when nothing is held, which lets a test notice a redundant
        // release by the manager.
        std::lock_guard lock(m_mutex);
        ++m_releases;
        m_held = false;
    }
    bool held() const override
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    int acquires() const
    {
        std::lock_guard lock(m_mutex);
        return m_acquires;
    }
    int releases() const
    {
        std::lock_guard lock(m_mutex);
        return m_releases;
    }

private:
    // Guards the flag and both counters, which the refresh thread changes while the test thread
    // reads them. It is mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    std::string m_failure;
    bool m_held = false;
    int m_acquires = 0;
    int m_releases = 0;
};

// One capture per process: a sink attached per test would keep every later line.
std::shared_ptr<testing::LogCapture> manager_log()
{
    // Attached on the first call and then reused, so lines of earlier tests are still in it until
    // the caller clears them.
    static auto capture = testing::LogCapture::attach("StayAwakeManager");
    // The logging tests may have reset the levels since (repeated runs).
    set_logger_level("StayAwakeManager", spdlog::level::debug);
    return capture;
}

// Compares whole messages, so a line that merely contains the text is not counted.
int count_lines(testing::LogCapture& capture, const std::string& message)
{
    int n = 0;
    for (const auto& line : capture.lines())
        n += line.message == message;
    return n;
}

// Four start calls would be too many requests: of the three made here the second finds the manager
// running, so acquires ends at 2, one for each run that really began.
TEST(StayAwakeManager, start_and_stop_are_idempotent_and_logged_once_each)
{
    auto capture = manager_log();
    capture->clear();
    auto inhibitor = std::make_shared<FakeInhibitor>();
    StayAwakeManager manager(inhibitor);

    manager.stop(); // before any start: nothing at all
    EXPECT_EQ(inhibitor->releases(), 0);
    EXPECT_TRUE(capture->lines().empty());

    manager.start();
    manager.start();
    EXPECT_TRUE(manager.running());
    EXPECT_TRUE(inhibitor->held());
    EXPECT_EQ(inhibitor->acquires(), 1);
    // The doubled start must not leave a second refresh thread behind, hence exactly one thread of
    // that name.
    EXPECT_TRUE(threads_named_become("stay-awake", 1));

    manager.stop();
    manager.stop();
    EXPECT_FALSE(manager.running());
    EXPECT_FALSE(inhibitor->held());
    EXPECT_EQ(inhibitor->releases(), 1);
    EXPECT_TRUE(threads_named_become("stay-awake", 0)); // stop ended the 30 s wait at once

    manager.start();
    EXPECT_TRUE(inhibitor->held());
    manager.stop();
    EXPECT_EQ(count_lines(*capture, "Starting StayAwakeManager..."), 2);
    EXPECT_EQ(count_lines(*capture, "Stopping StayAwakeManager..."), 2);
    // The first renewal is 30 s away: a stop during that wait asks no more.
    EXPECT_EQ(inhibitor->acquires(), 2);
}

TEST(StayAwakeManager, stop_on_another_thread_releases_the_request)
{
    auto inhibitor = std::make_shared<FakeInhibitor>();
    StayAwakeManager manager(inhibitor);
    manager.start();
    // Joining at once means the call has finished before the flag is checked, so only the change
    // of calling thread is under test, not a race.
    std::thread([&] { manager.stop(); }).join();
    EXPECT_FALSE(inhibitor->held());
    std::thread([&] { manager.start(); }).join();
    EXPECT_TRUE(inhibitor->held());
    manager.stop();
    EXPECT_FALSE(inhibitor->held());
}

// With a 1 ms interval a renewal is likely to be due just as stop is called. A renewal that landed
// after the release would set the held flag again and raise the count, and the checks after stop
// look for both.
TEST(StayAwakeManager, refresh_thread_renews_until_stopped_and_never_after)
{
    auto inhibitor = std::make_shared<FakeInhibitor>();
    StayAwakeManager manager(inhibitor, 1ms);
    for (int cycle = 0; cycle < 20; ++cycle) {
        manager.start();
        // Read after start has returned, so the two further acquires waited for below come from
        // the refresh thread and not from start itself.
        const int before = inhibitor->acquires();
        while (inhibitor->acquires() < before + 2)
            std::this_thread::yield();
        manager.stop();
        EXPECT_FALSE(inhibitor->held());
        const int after_stop = inhibitor->acquires();
        // Five intervals long, enough time for a leftover renewal to show up in the count.
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(inhibitor->acquires(), after_stop) << "a stopped run asked again";
        EXPECT_FALSE(inhibitor->held());
    }
}

// The fake refuses each request, and at least three are made before the first stop. The total of
// one warning also spans the second start, so restarting the same manager must not report the same
// reason again.
TEST(StayAwakeManager, unavailable_platform_is_logged_once_and_the_manager_runs_on)
{
    auto capture = manager_log();
    capture->clear();
    auto inhibitor = std::make_shared<FakeInhibitor>("no system bus");
    StayAwakeManager manager(inhibitor, 1ms);
    manager.start();
    while (inhibitor->acquires() < 3)
        std::this_thread::yield();
    manager.stop();
    manager.start();
    manager.stop();
    int warnings = 0;
    for (const auto& line : capture->lines())
        warnings += line.message.find("no system bus") != std::string::npos;
    EXPECT_EQ(warnings, 1);
}

// Uses the real platform, where the outcome depends on the machine. The test therefore only ties
// the two results together: held exactly when no failure was reported, and not held after a
// repeated release.
TEST(StayAwakeManager, system_inhibitor_works_or_reports_why_not)
{
    auto inhibitor = platform::make_system_power_inhibitor("corvanta tests", "unit test");
    const std::string failure = inhibitor->acquire();
    EXPECT_EQ(inhibitor->held(), failure.empty()) << failure;
    inhibitor->release();
    inhibitor->release();
    EXPECT_FALSE(inhibitor->held());
}

// Follows the order a subclass needs: test the flag, call the base class, then do its own work.
// Testing after the base call would find the flag already changed and return too early.
class RecordingManager : public BaseManager {
public:
    RecordingManager()
        : BaseManager("RecordingManager")
    {
    }
    void start() override
    {
        if (running())
            return;
        BaseManager::start();
        running_during_start = running();
    }
    void stop() override
    {
        if (!running())
            return;
        BaseManager::stop();
        running_during_stop = running();
    }
    // Both fields begin with the opposite of the value the test expects, so an override that never
    // reached its last line would fail the test.
    bool running_during_start = false;
    bool running_during_stop = true;
};

TEST(BaseManager, subclass_work_sees_the_flag_already_flipped)
{
    auto capture = testing::LogCapture::attach("RecordingManager");
    RecordingManager manager;
    manager.start();
    manager.stop();
    EXPECT_TRUE(manager.running_during_start);
    EXPECT_FALSE(manager.running_during_stop);
    EXPECT_EQ(count_lines(*capture, "Starting RecordingManager..."), 1);
    EXPECT_EQ(count_lines(*capture, "Stopping RecordingManager..."), 1);
}

} // namespace
} // namespace corvanta::core
