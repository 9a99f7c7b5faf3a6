/*
 * Builds the room service and answers the room listing, combining stored room and membership rows
 * with current device and state values. list_rooms reads both tables once and hands the same rows
 * to room_readings and, on request, room_property_options, so the live parts of a reply rest on
 * the rows it lists. Those two helpers turn an exception into an empty object, so a device or
 * state failure costs the live values but not the room list. The constructor settles which timer
 * service is used before it builds the occupancy manager on it.
 */
#include "rooms/room_service.h"

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/logger.h"
#include "data/room_records.h"
#include "devices/device.h"
#include "devices/device_item.h"
#include "devices/device_manager.h"
#include "rooms/occupancy_manager.h"
#include "rooms/room_dependencies.h"
#include "rooms/room_properties.h"
#include "rooms/timer_service.h"
#include "states/state_manager.h"

namespace corvanta::rooms {

namespace {

// The caller picks the empty shape, so a falsy stored value still reaches the page as an array or
// object. A truthy value passes through with its shape unchecked.
util::Value copy_or_empty(const util::Value& stored, util::Value empty)
{
    return util::truthy(stored) ? stored : empty;
}

util::Value reading(util::Value value, std::string_view unit)
{
    util::Value mapping = util::Value::object();
    mapping["value"] = std::move(value);
    mapping["unit"] = std::string(unit);
    return mapping;
}

// The memberships grouped by room id, the groups in the order of their first membership.
std::vector<std::pair<std::string, std::vector<data::RoomMembership>>> group_in_order(
    const std::vector<data::RoomMembership>& memberships)
{
    std::vector<std::pair<std::string, std::vector<data::RoomMembership>>> groups;
    std::map<std::string, std::size_t> index;
    for (const auto& membership : memberships) {
        // groups.size() is the position a new group would take; for a known room emplace keeps the
        // old position. Room ids B, A, B give B position 0 and A position 1, and the third
        // membership goes back to 0, so the result is B with two members, then A with one.
        auto [at, added] = index.emplace(membership.room_id, groups.size());
        if (added)
            groups.emplace_back(membership.room_id, std::vector<data::RoomMembership>{});
        groups[at->second].second.push_back(membership);
    }
    return groups;
}

} // namespace

RoomService::RoomService(RoomDependencies& dependencies, TimerService* timers)
    : m_dependencies(dependencies)
    , m_logger(core::get_logger("room_manager"))
{
    // m_own_timers only holds ownership; from here on both cases go through the plain timers
    // pointer. It stays null when the caller supplied a service.
    if (!timers) {
        m_own_timers = std::make_unique<LoopTimerService>();
        timers = m_own_timers.get();
    }
    // Must come last: the occupancy manager receives the timer service by reference, so that has
    // to exist first.
    m_occupancy = std::make_unique<OccupancyManager>(dependencies, *timers);
}

// Defined here because the header only forward-declares the types held by unique_ptr, which must
// be complete to be deleted. Members die in reverse order, so the occupancy manager goes before
// the timers it refers to.
RoomService::~RoomService() = default;

util::Value RoomService::room_to_dict(const data::Room& room)
{
    util::Value mapping = util::Value::object();
    mapping["id"] = room.id;
    mapping["name"] = room.name;
    mapping["sort_order"] = room.sort_order;
    mapping["dashboard_properties"] = copy_or_empty(room.dashboard_properties, util::Value::array());
    mapping["property_sources"] = copy_or_empty(room.property_sources, util::Value::object());
    mapping["occupancy_timeout_minutes"] = room.occupancy_timeout_minutes;
    return mapping;
}

util::Value RoomService::list_rooms(bool include_options) const
{
    const auto rooms = data::Room::all();
    const auto memberships = data::RoomMembership::all();

    util::Value reply = util::Value::object();
    // The reference is used only until the next key is added to reply, so nothing depends on it
    // surviving that insertion.
    util::Value& room_list = reply["rooms"] = util::Value::array();
    for (const auto& room : rooms)
        room_list.push_back(room_to_dict(room));
    util::Value& membership_list = reply["memberships"] = util::Value::array();
    for (const auto& membership : memberships) {
        util::Value mapping = util::Value::object();
        mapping["room_id"] = membership.room_id;
        mapping["device_id"] = membership.device_id;
        mapping["item_id"] = membership.item_id;
        mapping["sort_order"] = membership.sort_order;
        membership_list.push_back(std::move(mapping));
    }
    reply["readings"] = room_readings(rooms, memberships);
    if (include_options)
        reply["property_options"] = room_property_options(memberships);
    return reply;
}

// One try block covers all rooms, so an exception in any of them drops the readings of every room,
// not just its own.
util::Value RoomService::room_readings(
    const std::vector<data::Room>& rooms, const std::vector<data::RoomMembership>& memberships) const
{
    try {
        devices::DeviceManager* device_manager = m_dependencies.device_manager();
        std::map<std::string, std::vector<data::RoomMembership>> by_room;
        for (const auto& membership : memberships)
            by_room[membership.room_id].push_back(membership);
        // Resolved once for all memberships, so the per-room work below shares one cache.
        const ItemCache items = item_cache_for_memberships(device_manager, memberships);
        static const std::vector<data::RoomMembership> NO_MEMBERS;

        util::Value all = util::Value::object();
        for (const auto& room : rooms) {
            auto group = by_room.find(room.id);
            const auto& members = group == by_room.end() ? NO_MEMBERS : group->second;
            util::Value readings = util::Value::object();
            // The stored value may have another shape; such a room gets an empty readings object.
            // Entries that are not strings, or are neither occupancy nor an averaged key, are
            // skipped.
            if (room.dashboard_properties.is_array()) {
                for (const auto& entry : room.dashboard_properties) {
                    if (!entry.is_string())
                        continue;
                    const std::string& key = entry.get_ref<const std::string&>();
                    if (key == "occupancy") {
                        // Occupancy is shown only if a motion sensor is live, the room has a
                        // linked state and the state manager holds it. If any of these is missing
                        // the key is absent, which the page can tell apart from a reading of
                        // false.
                        if (!room_has_live_occupancy(members, items))
                            continue;
                        const auto state_id = room.state_id_for_property(key);
                        if (!state_id)
                            continue;
                        const states::StatePtr state = m_dependencies.state_manager().get_state(*state_id);
                        if (!state)
                            continue;
                        readings[key] = reading(util::truthy(state->value), "");
                    } else if (is_averaged_property_key(key)) {
                        util::Value value = compute_room_property(room, key, members, items);
                        if (value.is_null())
                            continue;
                        readings[key] = reading(std::move(value), property_unit(key));
                    }
                }
            }
            // Every room in the list gets an entry, even an empty one, including rooms without
            // members.
            all[room.id] = std::move(readings);
        }
        return all;
    } catch (const std::exception& error) {
        m_logger->error("Failed to build room readings: {}", error.what());
        return util::Value::object();
    }
}

// Groups come from the memberships, so a room without any has no entry here, unlike in
// room_readings.
util::Value RoomService::room_property_options(const std::vector<data::RoomMembership>& memberships) const
{
    try {
        devices::DeviceManager* device_manager = m_dependencies.device_manager();
        util::Value all = util::Value::object();
        for (const auto& [room_id, members] : group_in_order(memberships)) {
            util::Value candidates = util::Value::object();
            // Seeds every key with an empty array, so a room in the result has all keys even where
            // no item qualifies.
            for (std::string_view key : data::Room::AVERAGED_PROPERTY_KEYS)
                candidates[std::string(key)] = util::Value::array();
            candidates["occupancy"] = util::Value::array();

            for (const auto& membership : members) {
                // Checked inside the loop so that a missing device manager is a failure only when
                // there are memberships to resolve; without any, the result is an empty object and
                // nothing is logged.
                if (!device_manager)
                    throw std::runtime_error("no device manager");
                const auto device = device_manager->get_device(membership.device_id);
                if (!device)
                    continue;
                const auto item = device->get_item(membership.item_id);
                if (!item)
                    continue;

                std::vector<std::string> trigger_ids;
                const util::Value triggers = item->get_triggers();
                for (const auto& trigger : triggers) {
                    if (!trigger.is_object())
                        continue;
                    auto id = trigger.find("id");
                    // Keeps only the averaged property keys among the item's triggers; they show
                    // below what the item can report, whether or not it has a value yet.
                    if (id != trigger.end() && id->is_string() && is_averaged_property_key(id->get_ref<const std::string&>()))
                        trigger_ids.push_back(id->get<std::string>());
                }

                // Captures membership and item by reference, so it must not be kept beyond this
                // loop pass.
                auto candidate = [&](util::Value value, std::string_view unit) {
                    util::Value mapping = util::Value::object();
                    mapping["device_id"] = membership.device_id;
                    mapping["item_id"] = membership.item_id;
                    mapping["name"] = item->name;
                    mapping["value"] = std::move(value);
                    mapping["unit"] = std::string(unit);
                    return mapping;
                };
                for (std::string_view key : data::Room::AVERAGED_PROPERTY_KEYS) {
                    const util::Value field = item->get_field(key).value_or(util::Value(nullptr));
                    const bool declared = std::find(trigger_ids.begin(), trigger_ids.end(), key) != trigger_ids.end();
                    // A declared trigger is enough to offer the item before its first reading; an
                    // item that declares nothing qualifies once its field is not null.
                    if (declared || !field.is_null())
                        candidates[std::string(key)].push_back(
                            candidate(round_room_reading(key, field), property_unit(key)));
                }
                const util::Value motion = item->get_field("motion").value_or(util::Value(nullptr));
                // The test is for null, not for truth: a sensor whose motion is false is still a
                // candidate, with the value false. Declared triggers do not count here.
                if (!motion.is_null())
                    candidates["occupancy"].push_back(candidate(util::truthy(motion), ""));
            }
            all[room_id] = std::move(candidates);
        }
        return all;
    } catch (const std::exception& error) {
        m_logger->error("Failed to build room property options: {}", error.what());
        return util::Value::object();
    }
}

util::Value RoomService::failure(const char* text, const std::exception& error) const
{
    m_logger->error("{}: {}", text, error.what());
    util::Value reply = util::Value::object();
    reply["success"] = false;
    reply["error"] = error.what();
    return reply;
}

void RoomService::resync_room(const std::string& room_id)
{
    // Reads the row again by id, so the sync works on what is stored now rather than on a caller's
    // copy.
    if (const auto room = data::Room::find(room_id))
        sync_room_property_states(*room, m_dependencies.state_manager(), m_dependencies.device_manager());
}

} // namespace corvanta::rooms
