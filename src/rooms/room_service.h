#pragma once
// RoomService: the one room service of the process (AppContext::room_manager).
// It lists rooms for the Rooms page, the dashboard and the phone (list_rooms),
// offers the room properties to the rule editor (list_rooms_for_rules), edits
// rooms (create, order, dashboard properties, property sources, timeout, item
// placement, delete) and owns the occupancy manager.
//
// Replies are JSON mappings with the keys in the order the page reads them.
// The listings pass errors of the stored-record reads to their caller; the
// edits never throw: every outcome is a {"success": …} reply, and an
// unexpected failure is logged on "room_manager" and answered with its message.
//
// Threads: every operation may be called from any thread. The edits are
// serialised by the service's edit lock (so two rooms created at once cannot
// share a name or a sort order); that lock is taken before the state
// manager's, and the database's write lock after both. The listings take no lock of their own and are no snapshot.
//
// Ownership: the dependencies must outlive the service. Construction (on the
// thread that builds the context, before event dispatch starts) builds the
// occupancy manager, which provisions and syncs every room's states,
// subscribes to the event bus and restarts the timers of occupied rooms.
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/value.h"

namespace spdlog {
class logger;
}

namespace corvanta::data {
struct Room;
struct RoomMembership;
} // namespace corvanta::data

namespace corvanta::rooms {

class OccupancyManager;
class RoomDependencies;
class TimerService;

class RoomService {
public:
    // `timers` null: the service runs its occupancy timers on its own
    // LoopTimerService; otherwise `timers` must outlive the service.
    explicit RoomService(RoomDependencies& dependencies, TimerService* timers = nullptr);
    ~RoomService();
    RoomService(const RoomService&) = delete;
    RoomService& operator=(const RoomService&) = delete;

    // ---- listings -----------------------------------------------------------

    // {"rooms": [room mapping…], "memberships": [membership mapping…],
    //  "readings": {room id: {key: {"value", "unit"}}}, "property_options"
    //  (only with include_options): {room id: {key: [candidate…]}}}.
    util::Value list_rooms(bool include_options = false) const;

    // [{"id", "name", "properties": [{"key", "state_id", "type", "label_key",
    // "unit", "available"}…]}…]: every room with at least one property whose
    // state the state manager holds.
    util::Value list_rooms_for_rules() const;

    // {"id", "name", "sort_order", "dashboard_properties", "property_sources",
    // "occupancy_timeout_minutes"}.
    static util::Value room_to_dict(const data::Room& room);

    // ---- edits --------------------------------------------------------------
    // Arguments are the page's decoded JSON values; each operation checks their
    // shape itself. Text arguments: missing, null, false, 0 and "" give "".

    // create_room and delete_room are each one edit of the state manager
    // (StateManager::edit_map): the room's rows, its property states and their
    // links are stored or removed in one transaction, and the state manager's
    // map follows only when it commits. A failure leaves nothing half done and
    // is answered as a failure.

    // {"success": true, "room": room mapping}
    util::Value create_room(const util::Value& name);
    // {"success": true, "rooms": [room mapping…] in the given order}
    util::Value reorder_rooms(const util::Value& ordered_ids);
    // {"success": true, "dashboard_properties": [...]}
    util::Value set_room_dashboard_properties(const util::Value& room_id, const util::Value& properties);
    // {"success": true, "property_sources": {...}}
    util::Value set_room_property_source(const util::Value& room_id, const util::Value& prop, const util::Value& source);
    // {"success": true}
    util::Value delete_room(const util::Value& room_id);
    // {"success": true, "occupancy_timeout_minutes": n}
    util::Value set_room_occupancy_timeout(const util::Value& room_id, const util::Value& minutes);
    // {"success": true, "room_id": the room id text, or null when taken out}
    util::Value assign_item_to_room(
        const util::Value& device_id, const util::Value& item_id, const util::Value& room_id = nullptr);
    // {"success": true}
    util::Value reorder_room_items(const util::Value& room_id, const util::Value& ordered_items);

    OccupancyManager& occupancy() { return *m_occupancy; }

private:
    util::Value room_readings(const std::vector<data::Room>& rooms,
        const std::vector<data::RoomMembership>& memberships) const;
    util::Value room_property_options(const std::vector<data::RoomMembership>& memberships) const;
    // Re-syncs the readings of the room `room_id` when it still exists.
    void resync_room(const std::string& room_id);
    // Logs `text` with the failure and answers {"success": false, "error": message}.
    util::Value failure(const char* text, const std::exception& error) const;

    RoomDependencies& m_dependencies;
    std::shared_ptr<spdlog::logger> m_logger;
    std::unique_ptr<TimerService> m_own_timers;
    std::unique_ptr<OccupancyManager> m_occupancy;
    std::mutex m_edit_mutex;
};

} // namespace corvanta::rooms
