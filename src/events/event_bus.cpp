#include "events/event_bus.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/logger.h"

namespace corvanta::events {

namespace {

std::string current_error_text()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

constexpr std::size_t TYPE_COUNT = std::size(ALL_EVENT_TYPES);

std::size_t index_of(EventType type)
{
    return static_cast<std::size_t>(type);
}

} // namespace

// ---------------------------------------------------------------------------
// EventHandler

EventHandler::EventHandler(std::string name, Function function)
    : m_name(std::move(name))
    , m_function(std::move(function))
{
    // A serial number of its own: equal only to itself and its copies.
    static std::atomic<std::uint64_t> next_serial{1};
    const std::uint64_t serial = next_serial.fetch_add(1);
    std::memcpy(m_identity.method.data(), &serial, sizeof(serial));
}

EventHandler::EventHandler(std::string name, Function function, Identity identity)
    : m_name(std::move(name))
    , m_function(std::move(function))
    , m_identity(std::move(identity))
{
}

bool operator==(const EventHandler& a, const EventHandler& b)
{
    const auto& x = a.m_identity;
    const auto& y = b.m_identity;
    if ((x.method_type == nullptr) != (y.method_type == nullptr))
        return false;
    if (x.method_type) {
        if (*x.method_type != *y.method_type)
            return false;
        // The object is told apart by its owner, which outlives it while a
        // handler refers to it (an address alone could be a new object's in
        // the place of one that is gone), and by its address where both are
        // known: a handler formed once the object is gone (in its destructor)
        // no longer knows it.
        if (x.owner.owner_before(y.owner) || y.owner.owner_before(x.owner))
            return false;
        if (x.object && y.object && x.object != y.object)
            return false;
    }
    return x.method == y.method;
}

// ---------------------------------------------------------------------------
// Shared state

struct EventBus::Shared {
    // One subscription. `active` and `callers` are guarded by calls_mutex;
    // `active` drops to false when it is unsubscribed, so a dispatch already
    // holding the old list skips it.
    struct Subscription {
        explicit Subscription(EventHandler h)
            : handler(std::move(h))
        {
        }
        const EventHandler handler;
        bool active = true;
        std::vector<std::thread::id> callers; // threads running it now
    };
    using List = std::vector<std::shared_ptr<Subscription>>;

    std::shared_ptr<spdlog::logger> logger = core::get_logger("event_bus");

    // Subscriber table: copy on write, so a dispatch takes a list with one
    // pointer copy and never holds the lock while handlers run.
    std::mutex table_mutex;
    std::array<std::shared_ptr<const List>, TYPE_COUNT> table;

    // Handler calls under way, for unsubscribe and the destructor to wait on.
    // Never held while a handler runs, and never together with another lock
    // of the bus.
    std::mutex calls_mutex;
    std::condition_variable calls_changed;
    std::map<std::thread::id, const Subscription*> waiting; // thread -> the subscription it waits for
    std::vector<std::thread::id> all_callers; // one entry per call under way
    bool closed = false; // the bus is gone: no call begins

    // The queue; a null entry is a stop marker.
    mutable std::mutex queue_mutex;
    std::condition_variable queue_changed;
    std::deque<EventPtr> queue;

    std::mutex forwarder_mutex;
    std::shared_ptr<const Forwarder> forwarder;

    std::shared_ptr<const List> handlers_of(EventType type)
    {
        std::lock_guard lock(table_mutex);
        return table[index_of(type)];
    }

    void forward(const EventPtr& event)
    {
        std::shared_ptr<const Forwarder> current;
        {
            std::lock_guard lock(forwarder_mutex);
            current = forwarder;
        }
        if (!current)
            return;
        try {
            (*current)(event);
        } catch (...) {
            logger->error("Error in UI forwarder: {}", current_error_text());
        }
    }

    // Registers a call of `subscription` on this thread; false when it was
    // unsubscribed before its turn or the bus is gone.
    bool begin_call(Subscription& subscription)
    {
        std::lock_guard lock(calls_mutex);
        if (!subscription.active || closed)
            return false;
        subscription.callers.push_back(std::this_thread::get_id());
        all_callers.push_back(std::this_thread::get_id());
        return true;
    }

    static void drop_one(std::vector<std::thread::id>& callers)
    {
        callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
    }

    void end_call(Subscription& subscription)
    {
        {
            std::lock_guard lock(calls_mutex);
            drop_one(subscription.callers);
            drop_one(all_callers);
        }
        calls_changed.notify_all();
    }

    void call(Subscription& subscription, const EventPtr& event)
    {
        if (!begin_call(subscription))
            return;
        try {
            subscription.handler(event);
        } catch (...) {
            logger->error("Error in event handler {}: {}", subscription.handler.name(), current_error_text());
        }
        end_call(subscription);
    }

    void dispatch(const EventPtr& event)
    {
        if (auto list = handlers_of(type_of(*event))) {
            for (const auto& subscription : *list)
                call(*subscription, event);
        }
        forward(event);
    }

    // Whether a thread other than `me` runs `subscription` (under calls_mutex).
    static bool runs_elsewhere(const Subscription& subscription, std::thread::id me)
    {
        return std::any_of(subscription.callers.begin(), subscription.callers.end(),
                           [&](std::thread::id caller) { return caller != me; });
    }

    // Whether waiting for `target` would close a circle: a thread running it
    // waits, directly or through others, for a call that `me` is running
    // (under calls_mutex).
    bool circle_through(const Subscription& target, std::thread::id me) const
    {
        std::vector<const Subscription*> todo{&target};
        std::set<const Subscription*> seen;
        while (!todo.empty()) {
            const Subscription* next = todo.back();
            todo.pop_back();
            if (!seen.insert(next).second)
                continue;
            for (std::thread::id caller : next->callers) {
                if (caller == me) {
                    if (next == &target)
                        continue; // our own call of the target itself
                    return true;
                }
                if (auto found = waiting.find(caller); found != waiting.end())
                    todo.push_back(found->second);
            }
        }
        return false;
    }

    // Lets no further call of `subscription` begin and waits for the calls
    // under way on other threads, unless that wait would never end.
    void retire(Subscription& subscription)
    {
        const std::thread::id me = std::this_thread::get_id();
        std::unique_lock lock(calls_mutex);
        subscription.active = false;
        while (runs_elsewhere(subscription, me) && !circle_through(subscription, me)) {
            waiting[me] = &subscription;
            calls_changed.wait(lock);
            waiting.erase(me);
        }
    }

    // Lets no further call begin and waits for the calls under way on other
    // threads.
    void close()
    {
        const std::thread::id me = std::this_thread::get_id();
        std::unique_lock lock(calls_mutex);
        closed = true;
        calls_changed.wait(lock, [&] {
            return std::all_of(all_callers.begin(), all_callers.end(),
                               [&](std::thread::id caller) { return caller == me; });
        });
    }

    // Body of the dispatch thread of one run. The run's token is tested under
    // the queue lock before every take, so a thread whose run was stopped takes
    // nothing more, even when a new run's thread already waits beside it.
    void run(const util::StopToken& token)
    {
        for (;;) {
            EventPtr event;
            {
                std::unique_lock lock(queue_mutex);
                queue_changed.wait(lock, [&] { return !queue.empty() || token.stop_requested(); });
                if (token.stop_requested()) {
                    // Woken while waiting: take the marker that woke us; any
                    // event stays queued.
                    if (!queue.empty() && !queue.front())
                        queue.pop_front();
                    return;
                }
                event = std::move(queue.front());
                queue.pop_front();
            }
            if (!event)
                continue; // a marker left by an earlier stop; dropped
            dispatch(event);
            // Stopped while dispatching: the entries behind, the stop's marker
            // among them, stay queued for the next run.
            if (token.stop_requested())
                return;
        }
    }
};

// ---------------------------------------------------------------------------
// EventBus

EventBus::EventBus(std::chrono::milliseconds stop_timeout)
    : m_shared(std::make_shared<Shared>())
    , m_stop_timeout(stop_timeout)
{
}

EventBus::~EventBus()
{
    if (m_processing.load())
        stop_processing();
    m_shared->close();
}

void EventBus::subscribe(EventType type, EventHandler handler)
{
    auto& s = *m_shared;
    const std::string name = handler.name();
    {
        std::lock_guard lock(s.table_mutex);
        auto& slot = s.table[index_of(type)];
        if (slot) {
            for (const auto& subscription : *slot)
                if (subscription->handler == handler)
                    return;
        }
        auto list = slot ? std::make_shared<Shared::List>(*slot) : std::make_shared<Shared::List>();
        list->push_back(std::make_shared<Shared::Subscription>(std::move(handler)));
        slot = std::move(list);
    }
    s.logger->debug("Subscribed {} to {}", name, to_string(type));
}

void EventBus::unsubscribe(EventType type, const EventHandler& handler)
{
    auto& s = *m_shared;
    std::shared_ptr<Shared::Subscription> removed;
    {
        std::lock_guard lock(s.table_mutex);
        auto& slot = s.table[index_of(type)];
        if (!slot)
            return;
        auto found = std::find_if(slot->begin(), slot->end(),
                                  [&](const auto& subscription) { return subscription->handler == handler; });
        if (found == slot->end())
            return;
        removed = *found;
        auto list = std::make_shared<Shared::List>();
        list->reserve(slot->size() - 1);
        for (const auto& subscription : *slot)
            if (subscription != removed)
                list->push_back(subscription);
        slot = std::move(list);
    }
    s.retire(*removed);
    s.logger->debug("Unsubscribed {} from {}", removed->handler.name(), to_string(type));
}

void EventBus::publish(EventPtr event)
{
    if (!event)
        return;
    auto& s = *m_shared;
    const bool log_it = s.logger->should_log(spdlog::level::debug);
    std::string text = log_it ? to_log_text(*event) : std::string();
    {
        std::lock_guard lock(s.queue_mutex);
        s.queue.push_back(std::move(event));
    }
    s.queue_changed.notify_all();
    if (log_it)
        s.logger->debug("Published event: {}", text);
}

std::size_t EventBus::queue_size() const
{
    std::lock_guard lock(m_shared->queue_mutex);
    return m_shared->queue.size();
}

void EventBus::set_ui_forwarder(Forwarder forwarder)
{
    auto next = forwarder ? std::make_shared<const Forwarder>(std::move(forwarder)) : nullptr;
    std::shared_ptr<const Forwarder> previous;
    {
        std::lock_guard lock(m_shared->forwarder_mutex);
        previous = std::exchange(m_shared->forwarder, std::move(next));
    }
    // `previous` is released here, outside the lock.
}

void EventBus::forward_to_ui(const EventPtr& event)
{
    if (event)
        m_shared->forward(event);
}

void EventBus::start_processing()
{
    if (m_processing.exchange(true))
        return;
    m_started = true;
    // No wait for a stopped run's thread that is still finishing its event:
    // it takes nothing more once it sees its own token stopped.
    m_thread.start("", [shared = m_shared](util::StopToken token) { shared->run(token); });
    m_shared->logger->info("Event bus processing started");
}

void EventBus::stop_processing()
{
    m_processing.store(false);
    if (!m_started)
        return;
    {
        // Both under the queue lock, so a waiting thread that wakes sees the
        // stop together with its marker and takes that marker.
        std::lock_guard lock(m_shared->queue_mutex);
        m_thread.request_stop();
        m_shared->queue.push_back(nullptr); // the stop marker
    }
    m_shared->queue_changed.notify_all();
    m_thread.join_for(m_stop_timeout);
    m_shared->logger->info("Event bus processing stopped");
}

} // namespace corvanta::events
