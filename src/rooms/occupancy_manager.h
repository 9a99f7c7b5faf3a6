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
// timer service's thread. Locks: the timer map's lock is the innermost (the
// timer service's schedule/cancel run under it); the occupancy write lock is
// taken before the state manager's lock and never under the timer map's.
//
// Ownership: the dependencies and the timer service must outlive the manager.
// The handlers and the timer callbacks hold only a weak reference to the
// manager's state. The destructor removes the subscriptions (waiting for a
// handler under way), cancels the pending timers and waits for an expiry
// under way; a timer callback after that does nothing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvanta::rooms {

class RoomDependencies;
class TimerService;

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

    // Number of rooms with a running timer (for diagnostics and tests).
    std::size_t active_timers() const;

private:
    struct Tracker; // the handlers' and the timers' state, shared with them weakly

    std::shared_ptr<Tracker> m_tracker;
};

} // namespace corvanta::rooms
