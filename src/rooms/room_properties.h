#pragma once
// Room properties backed by states. Every room has seven properties (the keys
// of data::Room::DASHBOARD_PROPERTY_KEYS); each is carried by one ordinary
// state of the state manager, bound to the room by a stored RoomPropertyState
// link. The six reading properties are read-only states kept equal to the
// readings of the room's device items (their mean, or one chosen item);
// "occupancy" is a writable bool state set by the occupancy manager and rules.
//
// This file holds the property tables and the stateless functions over them:
// provisioning a room's states, recomputing its readings, the reading
// computation and its rounding, the (room, property) <-> state look-ups and
// the small helpers the room listings share. Nothing is kept between calls.
//
// Threads: every function may run on any thread, several at once; state writes
// are serialised by the state manager, device look-ups by the registry. Errors
// that a function does not handle itself (stored-record reads, a reading that
// does not convert to a number) reach the caller.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/room_records.h"
#include "states/state.h"
#include "util/value.h"

namespace corvanta::devices {
class DeviceItem;
class DeviceManager;
} // namespace corvanta::devices

namespace corvanta::states {
class StateManager;
class StateMapEdit;
} // namespace corvanta::states

namespace corvanta::rooms {

// One row of the property table: the display label (also used in state
// names) and the unit of the property.
struct PropertyMeta {
    std::string_view key;
    std::string_view label_key;
    std::string_view unit;
};

// The property table, in the order of the property keys.
inline constexpr std::array<PropertyMeta, 7> ROOM_PROPERTY_META{{
    {"temperature", "Temperature", "\u00b0C"},
    {"humidity", "Humidity", "%"},
    {"co2", "CO\u2082", "ppm"},
    {"pm25", "PM2.5", "\u03bcg/m\u00b3"},
    {"voc", "VOC", "ppb"},
    {"light_level", "Light level", "lux"},
    {"occupancy", "Occupancy", ""},
}};

// Each property key with its unit, in the order of the property table.
inline constexpr auto PROPERTY_UNITS = [] {
    std::array<std::pair<std::string_view, std::string_view>, ROOM_PROPERTY_META.size()> units{};
    for (std::size_t i = 0; i < ROOM_PROPERTY_META.size(); ++i)
        units[i] = {ROOM_PROPERTY_META[i].key, ROOM_PROPERTY_META[i].unit};
    return units;
}();

// The table row of `key`, or null for a key the table lacks.
const PropertyMeta* find_property_meta(std::string_view key);
// The unit of `key` (the PROPERTY_UNITS look-up); "" for a key the table lacks.
std::string_view property_unit(std::string_view key);

bool is_dashboard_property_key(std::string_view key);
bool is_averaged_property_key(std::string_view key);

// (device id, item id) of a device item.
using ItemKey = std::pair<std::string, std::string>;
// Each membership's item as the device registry has it now (a copy), or null
// when its device is not registered or lacks the item. Built anew per call.
using ItemCache = std::map<ItemKey, std::shared_ptr<const devices::DeviceItem>>;

// The memberships of every room grouped by room id (stored order kept within
// each room), and the item cache over all of them.
struct MembershipContext {
    std::map<std::string, std::vector<data::RoomMembership>> by_room;
    ItemCache items;

    // The members of `room_id` (empty when it has none).
    const std::vector<data::RoomMembership>& members_of(const std::string& room_id) const;
};

// Creates the missing property states of `room` and their links, in the order
// of the property keys, as one edit of the states: all or nothing. A property
// whose two candidate names are both taken is logged and left without state;
// any other failure rolls the whole edit back and reaches the caller. The
// second form works inside an edit the caller holds, together with its other
// writes. Publishes no state change.
void provision_room_state_slots(const data::Room& room, states::StateManager& state_manager);
void provision_room_state_slots(const data::Room& room, states::StateMapEdit& edit);

// Recomputes the room's reading properties and writes each value that changed
// (read-only waiver, depth 0). A failed write is logged and skipped; a reading
// that does not convert to a number ends the pass and reaches the caller.
// `device_manager` null: every reading computes to none.
void sync_room_property_states(
    const data::Room& room, states::StateManager& state_manager, devices::DeviceManager* device_manager);

// The room's reading of `prop` over `members`: the chosen item's reading when
// the property's source is {"mode": "item", …} and that item reports it, else
// the mean over the reporting members; rounded; null when nothing reports or
// `prop` is no reading property. Throws util::ValueError / ValueTypeError for
// a field that does not convert to a number.
util::Value compute_room_property(const data::Room& room, std::string_view prop,
    const std::vector<data::RoomMembership>& members, const ItemCache& items);

// Integers (half to even) for "co2", "pm25", "voc", "light_level"; one decimal
// (half to even on the exact double) for "temperature" and "humidity"; null
// stays null; other keys unchanged. Throws for a value that is no number.
util::Value round_room_reading(std::string_view prop, const util::Value& value);

// The id of the state bound to (room, key); none for a key that is no property
// key (without reading the store), a room that does not exist or a key the room
// does not bind. A room id that is no UUID throws util::UuidError.
std::optional<std::string> resolve_room_property_state_id(std::string_view room_id, std::string_view property_key);

// (room id, property key) of the room property that `state_id` backs, or none.
std::optional<std::pair<std::string, std::string>> room_property_for_state_id(std::string_view state_id);

// Creates a state named `base_name`, or, when the state manager refuses that
// name, `base_name` + " (" + first 8 characters of the room id + ")". Both
// refused: logs "Failed to create state '…' for room …" and answers null.
states::StatePtr create_named_state(states::StateMapEdit& edit, const data::Room& room,
    const std::string& base_name, states::StateType state_type, const util::Value& default_value,
    std::string_view group, bool readonly = false);

// FLOAT for "temperature" and "humidity", INT for every other key.
states::StateType state_type_for_prop(std::string_view prop);

// Whether a trigger descriptor of the item has `prop` as "id", or the item has
// a field `prop` holding a value (0 and false are values).
bool item_offers_property(const devices::DeviceItem& item, std::string_view prop);

// The item cache over `memberships` (each distinct item looked up once); empty
// without a device manager.
ItemCache item_cache_for_memberships(
    devices::DeviceManager* device_manager, const std::vector<data::RoomMembership>& memberships);

// One read of all memberships, grouped by room, with their item cache.
MembershipContext load_membership_context(devices::DeviceManager* device_manager);

// The reading properties that at least one member's item offers.
std::set<std::string> live_sensor_properties(
    const std::vector<data::RoomMembership>& members, const ItemCache& items);

// Whether a member's item has reported motion (its "motion" field holds true or false).
bool room_has_live_occupancy(const std::vector<data::RoomMembership>& members, const ItemCache& items);

// The room's property links as (key, link) in display order: the keys of its
// dashboard_properties that have a link, then its other linked keys in the
// order read. The first form reads the room's links; the second uses `links`
// (the room's links, already read).
std::vector<std::pair<std::string, data::RoomPropertyState>> iter_room_property_links(const data::Room& room);
std::vector<std::pair<std::string, data::RoomPropertyState>> iter_room_property_links(
    const data::Room& room, const std::vector<data::RoomPropertyState>& links);

// `device_manager` when given, else the process's registry
// (DeviceManager::shared()), else null. Never throws.
devices::DeviceManager* device_manager_or_none(devices::DeviceManager* device_manager = nullptr);

// Text arguments and source fields as the page hands them: missing, null,
// false, 0 and "" give ""; texts are taken as they are; anything else by its
// text form (util::to_str).
std::string text_of(const util::Value& value);

} // namespace corvanta::rooms
