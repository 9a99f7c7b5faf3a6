/*
 * Drives each room's occupancy from events and timers. Sensor events write the state or restart a
 * running countdown; the resulting state changes start or cancel countdowns; an expiry writes
 * false, which comes back as a state change too. All of it works on one shared Tracker, which
 * handlers and timer callbacks reach weakly. Where locks nest, the order is life_mutex,
 * occupancy_write_mutex, timers_mutex.
 */
#include "rooms/occupancy_manager.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/logger.h"
#include "data/room_records.h"
#include "events/event_bus.h"
#include "rooms/room_dependencies.h"
#include "rooms/room_properties.h"
#include "rooms/timer_service.h"
#include "states/state_manager.h"

namespace corvanta::rooms {

namespace {

constexpr std::string_view OCCUPANCY = "occupancy";
constexpr const char* SENSOR_HANDLER = "OccupancyManager.on_sensor_event";
constexpr const char* STATE_HANDLER = "OccupancyManager.on_state_changed";
constexpr const char* DEVICES_HANDLER = "OccupancyManager.on_devices_updated";

// The type is checked first, so a number 1 or a text "true" counts as not occupied instead of
// being converted.
bool is_exactly_true(const util::Value& value) { return value.is_boolean() && value.get<bool>(); }

} // namespace

// Must be owned by a shared_ptr: schedule_expire hands weak_from_this() to the timer callbacks.
struct OccupancyManager::Tracker : std::enable_shared_from_this<Tracker> {
    struct Timer {
        TimerService::Handle handle = 0;
        std::uint64_t generation = 0;
    };

    Tracker(RoomDependencies& dependencies_, TimerService& timers_service_)
        : dependencies(dependencies_)
        , timers_service(timers_service_)
        , logger(core::get_logger("room_manager"))
    {
    }

    RoomDependencies& dependencies;
    TimerService& timers_service;
    std::shared_ptr<spdlog::logger> logger;

    mutable std::mutex timers_mutex; // guards only what follows; the innermost lock
    std::map<std::string, Timer> timers; // room id -> that room's one timer
    // One counter for all rooms, raised under timers_mutex and never reset. A room that is
    // cancelled and armed again therefore cannot get an old number back, which a counter kept in
    // its erased map entry could not ensure.
    std::uint64_t last_generation = 0;

    // Held by arm and expire from reading to writing, so neither acts on a value the other is
    // about to change.
    std::mutex occupancy_write_mutex;

    // Held by a running expiry; shut_down takes it to end the manager, so a
    // late timer callback never acts for a destroyed manager.
    std::mutex life_mutex;
    bool alive = true;

    void ensure_room_states();
    void rearm_active();
    void on_sensor_event(const events::Event& event);
    void on_state_changed(const events::Event& event);
    void on_devices_updated(const events::Event& event);
    void arm(const data::Room& room);
    void schedule_expire(const data::Room& room);
    void cancel(const std::string& room_id);
    void expire(const std::string& room_id, std::uint64_t generation);
    void shut_down();
};

namespace {

// The manager's three subscriptions; the same handlers subscribe and unsubscribe.
template <class State, class Visit>
void for_each_subscription(const std::shared_ptr<State>& state, Visit&& visit)
{
    using events::EventHandler;
    using events::EventType;
    visit(EventType::SENSOR, EventHandler::method(state, &State::on_sensor_event, SENSOR_HANDLER));
    visit(EventType::STATE_CHANGED, EventHandler::method(state, &State::on_state_changed, STATE_HANDLER));
    visit(EventType::DEVICES_UPDATED, EventHandler::method(state, &State::on_devices_updated, DEVICES_HANDLER));
}

} // namespace

OccupancyManager::OccupancyManager(RoomDependencies& dependencies, TimerService& timers)
    : m_tracker(std::make_shared<Tracker>(dependencies, timers))
{
    // The order matters: property states are provisioned before anything looks them up, and the
    // subscriptions come before the re-arming, so a room that turns occupied in between is not
    // missed. A room reached both ways just has its timer replaced.
    m_tracker->ensure_room_states();
    auto& bus = dependencies.event_bus();
    for_each_subscription(m_tracker, [&](events::EventType type, events::EventHandler handler) {
        bus.subscribe(type, std::move(handler));
    });
    m_tracker->rearm_active();
}

OccupancyManager::~OccupancyManager()
{
    // Each unsubscribe waits for a call of its handler under way.
    auto& bus = m_tracker->dependencies.event_bus();
    for_each_subscription(m_tracker, [&](events::EventType type, const events::EventHandler& handler) {
        bus.unsubscribe(type, handler);
    });
    // Comes after the unsubscribing because schedule_expire does not look at `alive`: a handler
    // still running could otherwise put a new timer into the map just cleared.
    m_tracker->shut_down();
}

void OccupancyManager::Tracker::shut_down()
{
    // Waits for an expiry under way. A callback that gets this lock later finds `alive` false and
    // leaves without touching the dependencies.
    std::lock_guard life(life_mutex);
    alive = false;
    std::lock_guard lock(timers_mutex);
    for (const auto& [room_id, timer] : timers)
        timers_service.cancel(timer.handle);
    timers.clear();
}

std::chrono::seconds OccupancyManager::timeout_interval(std::int64_t occupancy_timeout_minutes)
{
    // Zero is replaced before the lower bound applies: 0 gives 10 minutes (600 s), 25 gives 1500
    // s, and -5 is raised to 1 minute (60 s).
    const std::int64_t minutes = occupancy_timeout_minutes == 0 ? DEFAULT_TIMEOUT_MINUTES : occupancy_timeout_minutes;
    return std::chrono::minutes(std::max<std::int64_t>(1, minutes));
}

std::size_t OccupancyManager::active_timers() const
{
    // A timer that has fired still counts until expire has removed its entry.
    std::lock_guard lock(m_tracker->timers_mutex);
    return m_tracker->timers.size();
}

void OccupancyManager::Tracker::ensure_room_states()
{
    try {
        devices::DeviceManager* device_manager = dependencies.device_manager();
        auto& state_manager = dependencies.state_manager();
        for (const auto& room : data::Room::all()) {
            provision_room_state_slots(room, state_manager);
            sync_room_property_states(room, state_manager, device_manager);
        }
    } catch (const std::exception& error) {
        logger->error("Failed to ensure room states for existing rooms: {}", error.what());
    }
}

// Timers live only in memory, so an occupied room gets its full interval again, however long it
// had been occupied before the start.
void OccupancyManager::Tracker::rearm_active()
{
    try {
        auto& state_manager = dependencies.state_manager();
        for (const auto& link : data::RoomPropertyState::with_property(OCCUPANCY)) {
            const states::StatePtr state = state_manager.get_state(link.state_id);
            if (!state || !is_exactly_true(state->value))
                continue;
            if (const auto room = data::Room::find(link.room_id))
                schedule_expire(*room);
        }
    } catch (const std::exception& error) {
        logger->error("Failed to re-arm active occupancy timers: {}", error.what());
    }
}

void OccupancyManager::Tracker::on_sensor_event(const events::Event& event)
{
    const auto* sensor = std::get_if<events::SensorEvent>(&event);
    if (!sensor)
        return;
    try {
        const auto membership = data::RoomMembership::find_for_item(sensor->device_id, sensor->item_id);
        if (!membership)
            return;
        const auto room = data::Room::find(membership->room_id);
        if (!room)
            return;
        // Only true motion matters here. A report of no motion neither clears the room nor stops
        // its timer; the room falls back when the countdown ends. The sync below runs for each
        // event of a member item of a known room, with or without motion.
        if (sensor->motion == true && room->state_id_for_property(OCCUPANCY))
            arm(*room);
        sync_room_property_states(*room, dependencies.state_manager(), dependencies.device_manager());
    } catch (const std::exception& error) {
        logger->error("Failed handling sensor event for room states: {}", error.what());
    }
}

void OccupancyManager::Tracker::arm(const data::Room& room)
{
    const auto state_id = room.state_id_for_property(OCCUPANCY);
    if (!state_id)
        return;

    // Read, write and re-arm as one step against expiries (see the header).
    std::lock_guard write(occupancy_write_mutex);
    try {
        auto& state_manager = dependencies.state_manager();
        const states::StatePtr state = state_manager.get_state(*state_id);
        if (!state || !is_exactly_true(state->value)) {
            // The timer starts when this write's state change comes back.
            state_manager.set_value(*state_id, true);
            return;
        }
    } catch (const std::exception& error) {
        logger->error("Failed to set occupancy True for room {}: {}", room.id, error.what());
        return;
    }
    // The room is already true, so nothing is written and no state change would restart the timer;
    // it is done here, still under the write lock. Say timer 4 fires meanwhile: its expire waits
    // for the lock, then finds generation 5 and leaves the room occupied. Had the expiry got the
    // lock first, arm would have read false and written true again.
    schedule_expire(room);
}

void OccupancyManager::Tracker::on_state_changed(const events::Event& event)
{
    const auto* changed = std::get_if<events::StateChangedEvent>(&event);
    if (!changed)
        return;
    try {
        const auto link = data::RoomPropertyState::find_by_state(changed->state_id);
        if (!link || link->property_key != OCCUPANCY)
            return;
        if (is_exactly_true(changed->value)) {
            if (const auto room = data::Room::find(link->room_id))
                schedule_expire(*room);
        } else {
            // The manager's own false write from expire arrives here as well; its timer entry is
            // already gone, so cancel finds nothing to do.
            cancel(link->room_id);
        }
    } catch (const std::exception& error) {
        logger->error("Failed handling occupancy state change: {}", error.what());
    }
}

// Refreshes the property states of all rooms against the new device list; occupancy timers are not
// touched directly.
void OccupancyManager::Tracker::on_devices_updated(const events::Event&)
{
    try {
        devices::DeviceManager* device_manager = dependencies.device_manager();
        auto& state_manager = dependencies.state_manager();
        for (const auto& room : data::Room::all())
            sync_room_property_states(room, state_manager, device_manager);
    } catch (const std::exception& error) {
        logger->error("Failed syncing room property states after devices update: {}", error.what());
    }
}

void OccupancyManager::Tracker::schedule_expire(const data::Room& room)
{
    // Copied because the callback runs long after the caller's `room` reference has ended.
    const std::string room_id = room.id;
    const auto interval = timeout_interval(room.occupancy_timeout_minutes);

    // Held from the removal of the old timer until the new one is stored, so a room never has two
    // entries in force, and a callback that fires at once waits in expire until its generation can
    // be found.
    std::lock_guard lock(timers_mutex);
    if (auto old = timers.find(room_id); old != timers.end()) {
        timers_service.cancel(old->second.handle);
        // Erased before the new timer is requested: should schedule throw, the map does not keep
        // the handle of a cancelled timer.
        timers.erase(old);
    }
    const std::uint64_t generation = ++last_generation;
    const auto handle = timers_service.schedule(std::chrono::duration_cast<std::chrono::milliseconds>(interval),
        [weak = weak_from_this(), room_id, generation] {
            // The strong reference keeps the Tracker, and with it life_mutex, alive until the
            // callback returns. It is declared before the guard, so the mutex is released before
            // the reference is dropped.
            const auto tracker = weak.lock();
            if (!tracker)
                return;
            std::lock_guard life(tracker->life_mutex);
            if (tracker->alive)
                tracker->expire(room_id, generation);
        });
    timers[room_id] = Timer{handle, generation};
}

void OccupancyManager::Tracker::cancel(const std::string& room_id)
{
    std::lock_guard lock(timers_mutex);
    auto found = timers.find(room_id);
    // Normal for a room whose timer has run out or was never started.
    if (found == timers.end())
        return;
    timers_service.cancel(found->second.handle);
    timers.erase(found);
}

void OccupancyManager::Tracker::expire(const std::string& room_id, std::uint64_t generation)
{
    // Taken before the generation check and kept through the write, so no arming can slip in
    // between the two. timers_mutex is released earlier, at the end of the inner block, because
    // the state manager must not be called under it.
    std::lock_guard write(occupancy_write_mutex);
    {
        // Only the room's current timer may clear it: one that fired just as
        // the room was re-armed (or cancelled) finds a newer generation or none.
        std::lock_guard lock(timers_mutex);
        auto found = timers.find(room_id);
        if (found == timers.end() || found->second.generation != generation)
            return;
        timers.erase(found);
    }
    try {
        const auto room = data::Room::find(room_id);
        // The room may have been deleted, or have lost its occupancy state, while the timer ran;
        // its entry is already removed, so nothing is left to tidy up.
        if (!room)
            return;
        const auto state_id = room->state_id_for_property(OCCUPANCY);
        if (!state_id)
            return;
        dependencies.state_manager().set_value(*state_id, false);
    } catch (const std::exception& error) {
        logger->error("Failed to clear occupancy for room {}: {}", room_id, error.what());
    }
}

} // namespace corvanta::rooms
