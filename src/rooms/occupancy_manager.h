#pragma once
// OccupancyManager: keeps each room's occupancy state in step with motion and
// lets it fall back to false when nothing kept it alive for the room's timeout;
// alongside, it keeps the rooms' reading states in step with sensor events and
// device-list changes.
//
//   motion (true) from a member item, room unoccupied -> write true; the timer
//       starts when that write's state-change event comes back
//   motion (true), room occupied                       -> restart the timer
//   occupancy state written true by anyone             -> start / restart the timer
//   occupancy state written anything else              -> cancel the timer
//   timer runs out                                     -> write false
//
// Every arming of a room's timer gets a new generation number; only the timer
// of the room's current generation may clear the room, so a timer that fired
// just as the room was re-armed does nothing. An expiry and an arming of rooms
// are serialised by a lock held across their read-and-write of the occupancy
// state, so fresh motion is never overwritten by an expiry decided before it.
//
// Construction (on the thread that builds the room service, before event
// dispatch starts) provisions and syncs the property states of every room,
// subscribes to sensor, state-change and devices-updated events, and restarts
// the timers of rooms that are occupied. Every handler and start-up pass
// catches, logs (logger "room_manager") and swallows its errors.
//
// Threads: the handlers run on the event bus's dispatch thread; expiries on the
// timer service's thread. Locks: m_timers_mutex guards only the timer map and
// is the innermost lock (the timer service's schedule/cancel run under it);
// m_occupancy_write_mutex is taken before the state manager's lock and never
// while m_timers_mutex is held.
//
// Ownership: the dependencies and the timer service must outlive the manager.
// The destructor removes the subscriptions, cancels the pending timers and waits
// for an expiry under way; a timer callback after that does nothing. Stop event
// dispatch before destroying it (the bus does not wait for a running handler).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "events/event.h"
#include "rooms/timer_service.h"

namespace spdlog {
class logger;
}
namespace corvanta::data {
struct Room;
}

namespace corvanta::rooms {

class RoomDependencies;

class OccupancyManager {
public:
    // Interval used when a room stores no timeout (0).
    static constexpr std::int64_t DEFAULT_TIMEOUT_MINUTES = 10;

    OccupancyManager(RoomDependencies& dependencies, TimerService& timers);
    ~OccupancyManager();
    OccupancyManager(const OccupancyManager&) = delete;
    OccupancyManager& operator=(const OccupancyManager&) = delete;

    // The timer interval for a stored timeout: max(1, m) minutes, m being the
    // default for 0.
    static std::chrono::seconds timeout_interval(std::int64_t occupancy_timeout_minutes);

    // The event handlers (subscribed at construction). Events of other kinds
    // are ignored.
    void on_sensor_event(const events::Event& event);
    void on_state_changed(const events::Event& event);
    void on_devices_updated(const events::Event& event);

    // Number of rooms with a running timer (for diagnostics and tests).
    std::size_t active_timers() const;

private:
    struct Timer {
        TimerService::Handle handle = 0;
        std::uint64_t generation = 0;
    };

    void ensure_room_states();
    void rearm_active();
    void arm(const data::Room& room);
    void schedule_expire(const data::Room& room);
    void cancel(const std::string& room_id);
    void expire(const std::string& room_id, std::uint64_t generation);

    // Held by a running expiry; the destructor takes it to mark the manager
    // gone, so a late timer callback never reaches a destroyed manager.
    struct Lifeline {
        std::mutex mutex;
        bool alive = true;
    };

    RoomDependencies& m_dependencies;
    TimerService& m_timers_service;
    std::shared_ptr<spdlog::logger> m_logger;

    mutable std::mutex m_timers_mutex;
    std::map<std::string, Timer> m_timers; // room id -> that room's one timer
    std::uint64_t m_last_generation = 0;

    std::mutex m_occupancy_write_mutex;
    std::shared_ptr<Lifeline> m_lifeline = std::make_shared<Lifeline>();
};

} // namespace corvanta::rooms
