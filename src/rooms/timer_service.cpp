/*
 * Runs one-shot timers in two stages: the asynchronous loop waits for the delay, then a worker
 * thread runs the callback. schedule() records the callback in a pending map and posts the wait to
 * the loop; when it expires, fire() moves the callback to the ready queue and wakes the worker.
 * Presence in the pending map decides whether a timer may still fire, so cancel() and the
 * destructor win by removing entries under the same mutex. The Asio timers themselves are armed
 * and cancelled only in work posted to the loop.
 */
#include "rooms/timer_service.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/async_loop.h"
#include "core/logger.h"
#include "util/named_thread.h"

namespace corvanta::rooms {

namespace {

using SteadyTimer = boost::asio::steady_timer;

// Asio timers are touched on the loop's thread only.
void on_loop(std::function<void()> work) { boost::asio::post(core::get_loop(), std::move(work)); }

} // namespace

// The mutex guards all the fields below; the service, the worker and, briefly, an expiring timer
// each hold a reference.
struct LoopTimerService::Shared {
    struct Pending {
        std::shared_ptr<SteadyTimer> timer;
        Callback callback;
    };

    std::mutex mutex;
    std::condition_variable ready_changed;
    std::map<Handle, Pending> pending; // scheduled, not fired, not cancelled
    std::deque<Callback> ready;        // fired, waiting for the worker
    Handle last_handle = 0;
    bool stopping = false;

    // The loop's timer ran out: hand the callback to the worker, unless the
    // timer was cancelled meanwhile.
    void fire(Handle handle)
    {
        {
            std::lock_guard lock(mutex);
            auto found = pending.find(handle);
            if (found == pending.end() || stopping)
                return;
            ready.push_back(std::move(found->second.callback));
            pending.erase(found);
        }
        ready_changed.notify_one();
    }

    void run_worker(const util::StopToken& token)
    {
        auto logger = core::get_logger("room_manager");
        for (;;) {
            Callback callback;
            {
                std::unique_lock lock(mutex);
                ready_changed.wait(lock, [&] { return stopping || token.stop_requested() || !ready.empty(); });
                // Stopping wins over queued work, so callbacks still in ready are not run.
                if (stopping || token.stop_requested())
                    return;
                // Moved out under the lock and called after it is released, so a callback may
                // itself call schedule() or cancel() without deadlock.
                callback = std::move(ready.front());
                ready.pop_front();
            }
            try {
                // An exception ends only this callback; escaping the loop would end the worker and
                // leave later timers unserved.
                callback();
            } catch (const std::exception& error) {
                logger->error("Error in occupancy timer callback: {}", error.what());
            } catch (...) {
                logger->error("Error in occupancy timer callback");
            }
        }
    }
};

LoopTimerService::LoopTimerService()
    : m_shared(std::make_shared<Shared>())
    , m_worker(std::make_unique<util::NamedThread>())
{
    // The body keeps its own reference: a run let go after a timed-out stop
    // still finds the queue.
    m_worker->start("room-occupancy-timers",
        [shared = m_shared](util::StopToken token) { shared->run_worker(token); });
}

LoopTimerService::~LoopTimerService()
{
    std::vector<std::shared_ptr<SteadyTimer>> timers;
    {
        std::lock_guard lock(m_shared->mutex);
        // Set under the lock together with the clearing below, so a timer expiring from now on
        // finds nothing to queue.
        m_shared->stopping = true;
        for (auto& [handle, entry] : m_shared->pending)
            timers.push_back(std::move(entry.timer));
        m_shared->pending.clear();
        m_shared->ready.clear();
    }
    m_shared->ready_changed.notify_all();
    on_loop([timers = std::move(timers)] {
        for (const auto& timer : timers)
            timer->cancel();
    });
    m_worker->stop_and_join_for(STOP_TIMEOUT);
}

TimerService::Handle LoopTimerService::schedule(std::chrono::milliseconds delay, Callback callback)
{
    auto timer = std::make_shared<SteadyTimer>(core::get_loop());
    Handle handle = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        handle = ++m_shared->last_handle;
        // Stored before the wait is posted, so even a zero delay finds its entry when it fires.
        // Handles count up from 1.
        m_shared->pending.emplace(handle, Shared::Pending{timer, std::move(callback)});
    }
    // Weak, so a wait still on the loop does not keep the queue alive after the service is gone.
    std::weak_ptr<Shared> weak = m_shared;
    on_loop([weak, timer, delay, handle] {
        // The delay starts when the loop runs this work, not when schedule() is called.
        timer->expires_after(delay);
        timer->async_wait([weak, handle](const boost::system::error_code& error) {
            // A cancelled wait ends with an error. One that expired just before the cancel arrives
            // without it, and fire() then finds no pending entry.
            if (error)
                return;
            if (auto shared = weak.lock())
                shared->fire(handle);
        });
    });
    return handle;
}

void LoopTimerService::cancel(Handle handle)
{
    std::shared_ptr<SteadyTimer> timer;
    {
        std::lock_guard lock(m_shared->mutex);
        auto found = m_shared->pending.find(handle);
        if (found == m_shared->pending.end())
            return;
        timer = std::move(found->second.timer);
        m_shared->pending.erase(found);
    }
    // Posted after the schedule's own post, so the loop sees them in order.
    on_loop([timer] { timer->cancel(); });
}

} // namespace corvanta::rooms
