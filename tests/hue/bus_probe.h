/*
 * Subscribes one recording handler to the item events and to the marker type, then starts the bus.
 * The handler fills a shared State and signals each change, which drain() and wait_for() wait on.
 * Events pile up over the probe's life: both methods return a copy of the whole list, not just
 * what is new.
 */
#pragma once
// Collects the item events a bus dispatches. drain() publishes a marker and
// waits for it, so every event published before it has been seen.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "events/event.h"
#include "events/event_bus.h"

namespace corvanta::testing {

class BusProbe {
public:
    explicit BusProbe(events::EventBus& bus)
        : m_bus(bus)
        , m_state(std::make_shared<State>())
    {
        // The handler captures the shared state rather than the probe, so a copy still held by the
        // bus stays valid after the probe is gone.
        auto state = m_state;
        auto record = [state](const events::EventPtr& event) {
            std::lock_guard lock(state->mutex);
            if (std::holds_alternative<events::DevicesUpdatedEvent>(*event))
                ++state->markers;
            else
                state->events.push_back(event);
            state->changed.notify_all();
        };
        for (auto type : {events::EventType::LIGHT, events::EventType::PLUG, events::EventType::SWITCH,
                 events::EventType::SENSOR, events::EventType::DEVICES_UPDATED})
            bus.subscribe(type, events::EventHandler("bus_probe", record));
        bus.start_processing();
    }

    // Uses the bus by reference, so the bus must outlive the probe.
    ~BusProbe() { m_bus.stop_processing(); }

    // Every item event published so far.
    std::vector<events::EventPtr> drain()
    {
        int marker;
        {
            std::lock_guard lock(m_state->mutex);
            marker = ++m_state->sent;
        }
        // Published with the mutex released, because the handler needs that mutex to count the
        // marker. On a second drain marker is 2, so the first call's marker alone does not end the
        // wait.
        m_bus.publish(events::make_event(events::DevicesUpdatedEvent{}));
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_state->markers >= marker; });
        return m_state->events;
    }

    // Waits until `count` item events have come.
    std::vector<events::EventPtr> wait_for(std::size_t count)
    {
        std::unique_lock lock(m_state->mutex);
        // After 10 seconds the wait gives up without an error, so the list may hold fewer than
        // count events.
        m_state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_state->events.size() >= count; });
        return m_state->events;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<events::EventPtr> events;
        int markers = 0;
        int sent = 0;
    };
    events::EventBus& m_bus;
    std::shared_ptr<State> m_state;
};

} // namespace corvanta::testing
