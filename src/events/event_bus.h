#pragma once
// The one publish/subscribe hub of the process. Producers on any thread call
// publish(), which only queues the event (the queue has no bound, so it never
// blocks). One dispatch thread per run takes the events in queue order, calls
// the handlers subscribed to the event's type in subscription order, then hands
// the event to the page forwarder. A failing handler is logged and skipped.
//
// The bus does not know the page: the desktop window registers its forwarder
// with set_ui_forwarder(). Subscriptions and the forwarder survive stops and
// restarts; events queued while dispatch is stopped wait for the next run.
//
// Threads: every method may be called from any thread; publish, subscribe,
// unsubscribe, set_ui_forwarder and forward_to_ui also from a handler on the
// dispatch thread. start_processing/stop_processing are called by the main loop
// only, never on the dispatch thread, and not concurrently with each other.
// No lock is held while a handler or the forwarder runs.
//
// Lifetimes: when unsubscribe() returns, the handler is not running and will
// not run again, so its subscriber may then be destroyed; the only call not
// waited for is one that the unsubscribing thread is itself inside (directly,
// or through a handler that waits for it). Destroying the bus waits the same
// way for every handler call under way and lets no further call begin.
// Subscribers that are objects subscribe with EventHandler::method, which
// holds them weakly and keeps them alive for the length of each call.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "events/event.h"
#include "events/event_type.h"
#include "util/named_thread.h"

namespace corvanta::events {

// A subscriber's callable with the name used in log lines. Two handlers formed
// by EventHandler::method from the same object and member function are equal,
// however often the caller forms them; any other handler is equal only to
// itself and its copies.
class EventHandler {
public:
    using Function = std::function<void(const EventPtr&)>;

    // `function` must stay safe to call until it is unsubscribed: what it
    // touches is shared with it or outlives the subscription (unsubscribe
    // waits for a call under way).
    EventHandler(std::string name, Function function);

    // Runs `(object->*method)(event)`; `method` takes `const EventPtr&` or
    // `const Event&`. The handler keeps only a weak reference: each call holds
    // the object for its duration, and once the object is gone the handler
    // does nothing.
    template <class T, class Method>
    static EventHandler method(const std::weak_ptr<T>& object, Method method, std::string name)
    {
        static_assert(std::is_member_function_pointer_v<Method>);
        static_assert(sizeof(Method) <= sizeof(Identity::method));
        Function function;
        if constexpr (std::is_invocable_v<Method, T*, const EventPtr&>) {
            function = [object, method](const EventPtr& event) {
                if (const auto held = object.lock())
                    (held.get()->*method)(event);
            };
        } else {
            function = [object, method](const EventPtr& event) {
                if (const auto held = object.lock())
                    (held.get()->*method)(*event);
            };
        }
        Identity identity;
        identity.owner = object;
        identity.object = static_cast<const void*>(object.lock().get());
        identity.method_type = &typeid(Method);
        std::memcpy(identity.method.data(), &method, sizeof(Method));
        return EventHandler(std::move(name), std::move(function), identity);
    }

    template <class T, class Method>
    static EventHandler method(const std::shared_ptr<T>& object, Method method, std::string name)
    {
        return EventHandler::method(std::weak_ptr<T>(object), method, std::move(name));
    }

    const std::string& name() const { return m_name; }
    void operator()(const EventPtr& event) const { m_function(event); }

    friend bool operator==(const EventHandler& a, const EventHandler& b);

private:
    struct Identity {
        std::weak_ptr<const void> owner; // method handlers: the object's owner
        const void* object = nullptr;    // its address, when it was alive at forming
        const std::type_info* method_type = nullptr; // null for a plain callable
        std::array<unsigned char, 2 * sizeof(void*)> method{}; // member pointer bytes, or a serial number
    };
    EventHandler(std::string name, Function function, Identity identity);

    std::string m_name;
    Function m_function;
    Identity m_identity;
};

class EventBus {
public:
    // Runs on the dispatch thread for every queued event, and on the caller's
    // thread for forward_to_ui; it may run on both at the same time.
    using Forwarder = std::function<void(const EventPtr&)>;

    // How long stop_processing waits for the dispatch thread.
    static constexpr std::chrono::milliseconds STOP_TIMEOUT{1000};

    // `stop_timeout` replaces STOP_TIMEOUT (tests).
    explicit EventBus(std::chrono::milliseconds stop_timeout = STOP_TIMEOUT);
    // Stops dispatch (bounded wait), then waits for the handler calls still
    // under way; no handler runs after it. Queued events are dropped.
    ~EventBus();
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // Appends `handler` to the type's list unless an equal handler is there.
    void subscribe(EventType type, EventHandler handler);
    // Removes the equal handler from the type's list, if there, and waits until
    // no call of it is under way on another thread (a stopped run's thread
    // included). Called from inside the handler it does not wait for that
    // call; where two handlers remove each other while both run, only the
    // first waits. The caller must not hold a lock that the handler takes.
    void unsubscribe(EventType type, const EventHandler& handler);

    // Queues `event` (a null pointer is ignored). Never blocks.
    void publish(EventPtr event);
    // Entries waiting in the queue, stop markers included.
    std::size_t queue_size() const;

    // Replaces the page forwarder; an empty function removes it.
    void set_ui_forwarder(Forwarder forwarder);
    // Runs the forwarder with `event` on the caller's thread, bypassing the
    // queue and the handlers. A failing forwarder is logged, never thrown.
    void forward_to_ui(const EventPtr& event);

    // Starts a run with its own dispatch thread; no-op when processing.
    void start_processing();
    // Ends the current run, waiting up to the stop time-out for its thread. A
    // handler still running finishes its event; the events behind it stay
    // queued for the next run.
    void stop_processing();
    bool processing() const { return m_processing.load(); }

private:
    struct Shared; // what the dispatch thread uses; outlives a thread let go

    std::shared_ptr<Shared> m_shared;
    std::chrono::milliseconds m_stop_timeout;
    std::atomic<bool> m_processing{false};
    bool m_started = false; // a dispatch thread was ever started
    util::NamedThread m_thread;
};

} // namespace corvanta::events
