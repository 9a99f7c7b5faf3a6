#include "events/event_bus.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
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

EventHandler::EventHandler(std::string name, Function function, const Identity& identity)
    : m_name(std::move(name))
    , m_function(std::move(function))
    , m_identity(identity)
{
}

bool operator==(const EventHandler& a, const EventHandler& b)
{
    const auto& x = a.m_identity;
    const auto& y = b.m_identity;
    if (x.object != y.object || (x.method_type == nullptr) != (y.method_type == nullptr))
        return false;
    if (x.method_type && *x.method_type != *y.method_type)
        return false;
    return x.method == y.method;
}

// ---------------------------------------------------------------------------
// Shared state

struct EventBus::Shared {
    // One subscription; `active` drops to false when it is unsubscribed, so a
    // dispatch already holding the old list skips it.
    struct Subscription {
        explicit Subscription(EventHandler h)
            : handler(std::move(h))
        {
        }
        EventHandler handler;
        std::atomic<bool> active{true};
    };
    using List = std::vector<std::shared_ptr<Subscription>>;

    std::shared_ptr<spdlog::logger> logger = core::get_logger("event_bus");

    // Subscriber table: copy on write, so a dispatch takes a list with one
    // pointer copy and never holds the lock while handlers run.
    std::mutex table_mutex;
    std::array<std::shared_ptr<const List>, TYPE_COUNT> table;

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

    void dispatch(const EventPtr& event)
    {
        if (auto list = handlers_of(type_of(*event))) {
            for (const auto& subscription : *list) {
                if (!subscription->active.load())
                    continue; // unsubscribed before its turn
                try {
                    subscription->handler(event);
                } catch (...) {
                    logger->error("Error in event handler {}: {}", subscription->handler.name(),
                                  current_error_text());
                }
            }
        }
        forward(event);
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
    std::string name;
    {
        std::lock_guard lock(s.table_mutex);
        auto& slot = s.table[index_of(type)];
        if (!slot)
            return;
        auto found = std::find_if(slot->begin(), slot->end(),
                                  [&](const auto& subscription) { return subscription->handler == handler; });
        if (found == slot->end())
            return;
        (*found)->active.store(false);
        name = (*found)->handler.name();
        auto list = std::make_shared<Shared::List>();
        list->reserve(slot->size() - 1);
        for (const auto& subscription : *slot)
            if (subscription != *found)
                list->push_back(subscription);
        slot = std::move(list);
    }
    s.logger->debug("Unsubscribed {} from {}", name, to_string(type));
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
