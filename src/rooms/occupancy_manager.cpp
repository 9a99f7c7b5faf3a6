#include "rooms/occupancy_manager.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "core/logger.h"
#include "data/room_records.h"
#include "events/event_bus.h"
#include "rooms/room_dependencies.h"
#include "rooms/room_properties.h"
#include "states/state_manager.h"

namespace corvanta::rooms {

namespace {

constexpr std::string_view OCCUPANCY = "occupancy";
constexpr const char* SENSOR_HANDLER = "OccupancyManager.on_sensor_event";
constexpr const char* STATE_HANDLER = "OccupancyManager.on_state_changed";
constexpr const char* DEVICES_HANDLER = "OccupancyManager.on_devices_updated";

bool is_exactly_true(const util::Value& value) { return value.is_boolean() && value.get<bool>(); }

} // namespace

OccupancyManager::OccupancyManager(RoomDependencies& dependencies, TimerService& timers)
    : m_dependencies(dependencies)
    , m_timers_service(timers)
    , m_logger(core::get_logger("room_manager"))
{
    ensure_room_states();
    auto& bus = m_dependencies.event_bus();
    bus.subscribe(events::EventType::SENSOR,
        events::EventHandler::method(this, &OccupancyManager::on_sensor_event, SENSOR_HANDLER));
    bus.subscribe(events::EventType::STATE_CHANGED,
        events::EventHandler::method(this, &OccupancyManager::on_state_changed, STATE_HANDLER));
    bus.subscribe(events::EventType::DEVICES_UPDATED,
        events::EventHandler::method(this, &OccupancyManager::on_devices_updated, DEVICES_HANDLER));
    rearm_active();
}

OccupancyManager::~OccupancyManager()
{
    auto& bus = m_dependencies.event_bus();
    bus.unsubscribe(events::EventType::SENSOR,
        events::EventHandler::method(this, &OccupancyManager::on_sensor_event, SENSOR_HANDLER));
    bus.unsubscribe(events::EventType::STATE_CHANGED,
        events::EventHandler::method(this, &OccupancyManager::on_state_changed, STATE_HANDLER));
    bus.unsubscribe(events::EventType::DEVICES_UPDATED,
        events::EventHandler::method(this, &OccupancyManager::on_devices_updated, DEVICES_HANDLER));

    std::lock_guard life(m_lifeline->mutex);
    m_lifeline->alive = false;
    std::lock_guard lock(m_timers_mutex);
    for (const auto& [room_id, timer] : m_timers)
        m_timers_service.cancel(timer.handle);
    m_timers.clear();
}

std::chrono::seconds OccupancyManager::timeout_interval(std::int64_t occupancy_timeout_minutes)
{
    const std::int64_t minutes = occupancy_timeout_minutes == 0 ? DEFAULT_TIMEOUT_MINUTES : occupancy_timeout_minutes;
    return std::chrono::minutes(std::max<std::int64_t>(1, minutes));
}

std::size_t OccupancyManager::active_timers() const
{
    std::lock_guard lock(m_timers_mutex);
    return m_timers.size();
}

void OccupancyManager::ensure_room_states()
{
    try {
        devices::DeviceManager* device_manager = m_dependencies.device_manager();
        auto& state_manager = m_dependencies.state_manager();
        for (const auto& room : data::Room::all()) {
            provision_room_state_slots(room, state_manager);
            sync_room_property_states(room, state_manager, device_manager);
        }
    } catch (const std::exception& error) {
        m_logger->error("Failed to ensure room states for existing rooms: {}", error.what());
    }
}

void OccupancyManager::rearm_active()
{
    try {
        auto& state_manager = m_dependencies.state_manager();
        for (const auto& link : data::RoomPropertyState::with_property(OCCUPANCY)) {
            const states::StatePtr state = state_manager.get_state(link.state_id);
            if (!state || !is_exactly_true(state->value))
                continue;
            if (const auto room = data::Room::find(link.room_id))
                schedule_expire(*room);
        }
    } catch (const std::exception& error) {
        m_logger->error("Failed to re-arm active occupancy timers: {}", error.what());
    }
}

void OccupancyManager::on_sensor_event(const events::Event& event)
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
        if (sensor->motion == true && room->state_id_for_property(OCCUPANCY))
            arm(*room);
        sync_room_property_states(*room, m_dependencies.state_manager(), m_dependencies.device_manager());
    } catch (const std::exception& error) {
        m_logger->error("Failed handling sensor event for room states: {}", error.what());
    }
}

void OccupancyManager::arm(const data::Room& room)
{
    const auto state_id = room.state_id_for_property(OCCUPANCY);
    if (!state_id)
        return;

    // Read, write and re-arm as one step against expiries (see the header).
    std::lock_guard write(m_occupancy_write_mutex);
    try {
        auto& state_manager = m_dependencies.state_manager();
        const states::StatePtr state = state_manager.get_state(*state_id);
        if (!state || !is_exactly_true(state->value)) {
            // The timer starts when this write's state change comes back.
            state_manager.set_value(*state_id, true);
            return;
        }
    } catch (const std::exception& error) {
        m_logger->error("Failed to set occupancy True for room {}: {}", room.id, error.what());
        return;
    }
    schedule_expire(room);
}

void OccupancyManager::on_state_changed(const events::Event& event)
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
            cancel(link->room_id);
        }
    } catch (const std::exception& error) {
        m_logger->error("Failed handling occupancy state change: {}", error.what());
    }
}

void OccupancyManager::on_devices_updated(const events::Event&)
{
    try {
        devices::DeviceManager* device_manager = m_dependencies.device_manager();
        auto& state_manager = m_dependencies.state_manager();
        for (const auto& room : data::Room::all())
            sync_room_property_states(room, state_manager, device_manager);
    } catch (const std::exception& error) {
        m_logger->error("Failed syncing room property states after devices update: {}", error.what());
    }
}

void OccupancyManager::schedule_expire(const data::Room& room)
{
    const std::string room_id = room.id;
    const auto interval = timeout_interval(room.occupancy_timeout_minutes);

    std::lock_guard lock(m_timers_mutex);
    if (auto old = m_timers.find(room_id); old != m_timers.end()) {
        m_timers_service.cancel(old->second.handle);
        m_timers.erase(old);
    }
    const std::uint64_t generation = ++m_last_generation;
    std::weak_ptr<Lifeline> lifeline = m_lifeline;
    const auto handle = m_timers_service.schedule(
        std::chrono::duration_cast<std::chrono::milliseconds>(interval), [this, lifeline, room_id, generation] {
            auto life = lifeline.lock();
            if (!life)
                return;
            std::lock_guard guard(life->mutex);
            if (life->alive)
                expire(room_id, generation);
        });
    m_timers[room_id] = Timer{handle, generation};
}

void OccupancyManager::cancel(const std::string& room_id)
{
    std::lock_guard lock(m_timers_mutex);
    auto found = m_timers.find(room_id);
    if (found == m_timers.end())
        return;
    m_timers_service.cancel(found->second.handle);
    m_timers.erase(found);
}

void OccupancyManager::expire(const std::string& room_id, std::uint64_t generation)
{
    std::lock_guard write(m_occupancy_write_mutex);
    {
        // Only the room's current timer may clear it: one that fired just as
        // the room was re-armed (or cancelled) finds a newer generation or none.
        std::lock_guard lock(m_timers_mutex);
        auto found = m_timers.find(room_id);
        if (found == m_timers.end() || found->second.generation != generation)
            return;
        m_timers.erase(found);
    }
    try {
        const auto room = data::Room::find(room_id);
        if (!room)
            return;
        const auto state_id = room->state_id_for_property(OCCUPANCY);
        if (!state_id)
            return;
        m_dependencies.state_manager().set_value(*state_id, false);
    } catch (const std::exception& error) {
        m_logger->error("Failed to clear occupancy for room {}: {}", room_id, error.what());
    }
}

} // namespace corvanta::rooms
