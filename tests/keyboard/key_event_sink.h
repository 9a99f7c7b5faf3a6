#pragma once
// Collects the key-press events a bus dispatches, for tests that wait for them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "events/event.h"
#include "events/event_bus.h"

namespace corvanta::testing {

class KeyEventSink {
public:
    // Subscribes to KEY_PRESS on `bus` and starts its dispatch.
    explicit KeyEventSink(events::EventBus& bus)
    {
        bus.subscribe(events::EventType::KEY_PRESS,
                      events::EventHandler("key_event_sink", [state = m_state](const events::EventPtr& event) {
                          std::lock_guard lock(state->mutex);
                          state->events.push_back(event);
                          state->changed.notify_all();
                      }));
        bus.start_processing();
    }

    // Waits until `count` events have arrived (at most `timeout`); all that arrived.
    std::vector<events::EventPtr> wait_for(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_for(lock, timeout, [&] { return m_state->events.size() >= count; });
        return m_state->events;
    }
    std::vector<events::EventPtr> events() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->events;
    }

    static const events::KeyPressEvent& key(const events::EventPtr& event)
    {
        return std::get<events::KeyPressEvent>(*event);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<events::EventPtr> events;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace corvanta::testing
