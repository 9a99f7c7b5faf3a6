/*
 * Binds each property of a room to a state and keeps the reading states equal to what the room's
 * items report. Provisioning comes first, because the recompute works from the stored links and
 * passes over a property that has none. A recompute goes from links and memberships through an
 * item cache to one rounded value per property, and writes it only if it differs from the state's
 * value. The checks on what a room's items can report use the same memberships and cache.
 */
#include "rooms/room_properties.h"

#include <algorithm>
#include <exception>

#include "core/logger.h"
#include "devices/device.h"
#include "devices/device_item.h"
#include "devices/device_manager.h"
#include "states/state_manager.h"

namespace corvanta::rooms {

namespace {

// The one key treated apart: provisioning makes its state writable, and the recompute leaves it
// alone.
constexpr std::string_view OCCUPANCY = "occupancy";

std::shared_ptr<spdlog::logger> logger() { return core::get_logger("room_manager"); }

// The field's value, or none when the item has no such field.
util::Value field_value(const devices::DeviceItem& item, std::string_view field)
{
    // Callers cannot tell a missing field from one holding null, and need not: both mean that
    // there is no reading.
    auto value = item.get_field(field);
    return value ? std::move(*value) : util::Value(nullptr);
}

// The room's source mapping of `prop`; an empty mapping when missing, null,
// empty or not a mapping.
util::Value source_of(const data::Room& room, std::string_view prop)
{
    const util::Value& sources = room.property_sources;
    if (!sources.is_object())
        return util::Value::object();
    auto found = sources.find(std::string(prop));
    if (found == sources.end() || !found->is_object())
        return util::Value::object();
    return *found;
}

// Returns a copy, so the result does not depend on how long the mapping lives.
util::Value entry_of(const util::Value& mapping, const char* key)
{
    auto found = mapping.find(key);
    return found == mapping.end() ? util::Value(nullptr) : *found;
}

} // namespace

// The pointer refers into a constant table with static lifetime, so it may be kept. Callers must
// expect null for a key without a row.
const PropertyMeta* find_property_meta(std::string_view key)
{
    for (const PropertyMeta& meta : ROOM_PROPERTY_META) {
        if (meta.key == key)
            return &meta;
    }
    return nullptr;
}

std::string_view property_unit(std::string_view key)
{
    for (const auto& [unit_key, unit] : PROPERTY_UNITS) {
        if (unit_key == key)
            return unit;
    }
    return {};
}

bool is_dashboard_property_key(std::string_view key)
{
    const auto& keys = data::Room::DASHBOARD_PROPERTY_KEYS;
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool is_averaged_property_key(std::string_view key)
{
    const auto& keys = data::Room::AVERAGED_PROPERTY_KEYS;
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Returns a reference to avoid copying the list; it stays valid while the context lives and the
// room's entry is not removed.
const std::vector<data::RoomMembership>& MembershipContext::members_of(const std::string& room_id) const
{
    // Static, so that the reference handed out for a room without members does not dangle.
    static const std::vector<data::RoomMembership> NONE;
    auto found = by_room.find(room_id);
    return found == by_room.end() ? NONE : found->second;
}

// Matches round_room_reading: the two keys kept to one decimal need FLOAT, while the other
// readings are rounded to whole numbers.
states::StateType state_type_for_prop(std::string_view prop)
{
    return prop == "temperature" || prop == "humidity" ? states::StateType::FLOAT : states::StateType::INT;
}

states::StatePtr create_named_state(states::StateMapEdit& edit, const data::Room& room,
    const std::string& base_name, states::StateType state_type, const util::Value& default_value,
    std::string_view group, bool readonly)
{
    // The second name tells apart rooms whose state names collide: "Kitchen Humidity" in a room
    // whose id starts with 3f2a91bc becomes "Kitchen Humidity (3f2a91bc)".
    const std::string candidates[] = {base_name, base_name + " (" + room.id.substr(0, 8) + ")"};
    for (const std::string& name : candidates) {
        try {
            // Only ValueError leads to the next candidate; any other exception leaves the loop and
            // reaches the holder of the edit.
            return edit.create_state(name, state_type, default_value, group, readonly);
        } catch (const util::ValueError&) {
            // The name is taken (ignoring case): try the next candidate.
        }
    }
    logger()->error("Failed to create state '{}' for room {}", base_name, room.id);
    // Null instead of an exception lets provisioning carry on with the remaining properties.
    return nullptr;
}

void provision_room_state_slots(const data::Room& room, states::StateManager& state_manager)
{
    // Opens an edit of its own for callers that have nothing else to store with it.
    state_manager.edit_map([&](states::StateMapEdit& edit) { provision_room_state_slots(room, edit); });
}

void provision_room_state_slots(const data::Room& room, states::StateMapEdit& edit)
{
    // Keys that already have a link are skipped below, so a repeated call fills gaps and creates
    // no second state for a property.
    std::set<std::string> linked;
    for (const auto& link : data::RoomPropertyState::for_room(room.id))
        linked.insert(link.property_key);

    for (std::string_view key : data::Room::DASHBOARD_PROPERTY_KEYS) {
        if (linked.count(std::string(key)))
            continue;
        states::StatePtr state;
        if (key == OCCUPANCY) {
            // Starts as false and writable, whereas the readings below start as null and read-only
            // until a recompute supplies a value.
            state = create_named_state(edit, room, room.name + " Occupancy", states::StateType::BOOL,
                util::Value(false), "Occupancy", false);
        } else {
            // The result is used unchecked, so each dashboard key other than occupancy must have a
            // row in ROOM_PROPERTY_META. Room "Kitchen" with key "pm25" gives "Kitchen PM2.5".
            const std::string base_name = room.name + " " + std::string(find_property_meta(key)->label_key);
            state = create_named_state(edit, room, base_name, state_type_for_prop(key),
                util::Value(nullptr), "Rooms", true);
        }
        // Without a state no link is stored either, so the key still counts as missing and a later
        // provisioning tries it again.
        if (!state)
            continue;
        data::RoomPropertyState link;
        link.room_id = room.id;
        link.property_key = std::string(key);
        link.state_id = state->id;
        link.save();
    }
}

void sync_room_property_states(
    const data::Room& room, states::StateManager& state_manager, devices::DeviceManager* device_manager)
{
    std::vector<data::RoomPropertyState> links;
    for (auto& link : data::RoomPropertyState::for_room(room.id)) {
        // Occupancy is not computed from readings here; leaving its link in would overwrite the
        // value set elsewhere.
        if (link.property_key != OCCUPANCY)
            links.push_back(std::move(link));
    }
    // Saves the membership read and the device look-ups when there is nothing to update.
    if (links.empty())
        return;

    // Members and items are read once, so all properties in this pass are computed from the same
    // set of items.
    const auto members = data::RoomMembership::for_room(room.id);
    const ItemCache items = item_cache_for_memberships(device_manager, members);
    for (const auto& link : links) {
        // Stands outside the try block on purpose of scope: a conversion error ends the whole
        // pass, while a failed write below costs only its own property.
        const util::Value value = compute_room_property(room, link.property_key, members, items);
        const states::StatePtr state = state_manager.get_state(link.state_id);
        if (!state)
            continue;
        // An unchanged reading is not written, so a recompute without news causes no state writes.
        if (util::loose_equal(state->value, value))
            continue;
        try {
            // The last argument waives the read-only flag that provisioning put on these states.
            state_manager.set_value(link.state_id, value, 0, true);
        } catch (const std::exception& error) {
            logger()->error("Failed to update property state {} for room {}: {}", link.state_id, room.id,
                error.what());
        }
    }
}

util::Value compute_room_property(const data::Room& room, std::string_view prop,
    const std::vector<data::RoomMembership>& members, const ItemCache& items)
{
    if (!is_averaged_property_key(prop))
        return nullptr;

    // Holds one reading per distinct item; the mean below divides by its size, so a repeated pair
    // must not add an entry.
    std::vector<std::pair<ItemKey, double>> recorded;
    for (const auto& member : members) {
        ItemKey key{member.device_id, member.item_id};
        auto found = items.find(key);
        // Both cases occur: the cache is empty without a device manager, and holds null for an
        // item that could not be found.
        if (found == items.end() || !found->second)
            continue;
        const util::Value value = field_value(*found->second, prop);
        // An item without a value is left out, not counted as zero: 20, nothing and 22 average to
        // 21, not 14.
        if (value.is_null())
            continue;
        const double number = util::to_float(value);
        auto same = std::find_if(recorded.begin(), recorded.end(), [&](const auto& entry) { return entry.first == key; });
        if (same != recorded.end())
            same->second = number; // a pair listed twice counts once, with its latest reading
        else
            recorded.emplace_back(std::move(key), number);
    }
    if (recorded.empty())
        return nullptr;

    std::optional<double> chosen;
    const util::Value source = source_of(room, prop);
    const util::Value mode = entry_of(source, "mode");
    if (mode.is_string() && mode.get_ref<const std::string&>() == "item") {
        // Missing ids become "", so an incomplete source simply matches no item unless one has
        // empty ids.
        const ItemKey wanted{text_of(entry_of(source, "device_id")), text_of(entry_of(source, "item_id"))};
        for (const auto& [key, number] : recorded) {
            if (key == wanted)
                chosen = number;
        }
    }
    // Reached for mode "average", for a missing source and for a chosen item that reports nothing,
    // so the property keeps a value while any member reports.
    if (!chosen) {
        double sum = 0.0;
        for (const auto& entry : recorded)
            sum += entry.second;
        // The list is not empty here, so the division is valid. Temperatures 20.5, 21.0 and 21.4
        // sum to 62.9, average about 20.97 and are rounded to 21.0.
        chosen = sum / static_cast<double>(recorded.size());
    }
    return round_room_reading(prop, util::Value(*chosen));
}

util::Value round_room_reading(std::string_view prop, const util::Value& value)
{
    if (value.is_null())
        return nullptr;
    // Ties go to the even number: 412.5 becomes 412 and 413.5 becomes 414.
    if (prop == "co2" || prop == "pm25" || prop == "voc" || prop == "light_level")
        return util::round_value(util::Value(util::to_float(value)));
    // A tie at one decimal also goes to the even digit: 21.25, which a double holds exactly,
    // becomes 21.2.
    if (prop == "temperature" || prop == "humidity")
        return util::round_value(util::Value(util::to_float(value)), 1);
    return value;
}

std::optional<std::string> resolve_room_property_state_id(std::string_view room_id, std::string_view property_key)
{
    if (!is_dashboard_property_key(property_key))
        return std::nullopt;
    const auto room = data::Room::find(room_id);
    if (!room)
        return std::nullopt;
    return room->state_id_for_property(property_key);
}

// The reverse of resolve_room_property_state_id, answered from the stored link alone without
// loading the room.
std::optional<std::pair<std::string, std::string>> room_property_for_state_id(std::string_view state_id)
{
    const auto link = data::RoomPropertyState::find_by_state(state_id);
    if (!link)
        return std::nullopt;
    return std::make_pair(link->room_id, link->property_key);
}

// A matching trigger is enough, so an item can count as offering a property before it has reported
// a first value.
bool item_offers_property(const devices::DeviceItem& item, std::string_view prop)
{
    const util::Value triggers = item.get_triggers();
    if (triggers.is_array()) {
        for (const auto& trigger : triggers) {
            if (!trigger.is_object())
                continue;
            // The type is tested before the text is taken by reference, so a descriptor with a
            // non-text id is passed over.
            auto id = trigger.find("id");
            if (id != trigger.end() && id->is_string() && id->get_ref<const std::string&>() == prop)
                return true;
        }
    }
    return !field_value(item, prop).is_null();
}

ItemCache item_cache_for_memberships(
    devices::DeviceManager* device_manager, const std::vector<data::RoomMembership>& memberships)
{
    ItemCache items;
    if (!device_manager)
        return items;
    for (const auto& membership : memberships) {
        ItemKey key{membership.device_id, membership.item_id};
        if (items.count(key))
            continue;
        std::shared_ptr<const devices::DeviceItem> item;
        // Shared ownership keeps the item usable after the device handle goes out of scope.
        if (auto device = device_manager->get_device(membership.device_id))
            item = device->get_item(membership.item_id);
        // Stored even when null, so that a missing item is not looked up again for a repeated
        // pair.
        items.emplace(std::move(key), std::move(item));
    }
    return items;
}

MembershipContext load_membership_context(devices::DeviceManager* device_manager)
{
    MembershipContext context;
    const auto memberships = data::RoomMembership::all();
    for (const auto& membership : memberships)
        context.by_room[membership.room_id].push_back(membership);
    // One cache serves all rooms, so callers can pair it with the members of any single room.
    context.items = item_cache_for_memberships(device_manager, memberships);
    return context;
}

std::set<std::string> live_sensor_properties(
    const std::vector<data::RoomMembership>& members, const ItemCache& items)
{
    std::set<std::string> live;
    for (const auto& member : members) {
        auto found = items.find({member.device_id, member.item_id});
        if (found == items.end() || !found->second)
            continue;
        // Each member is tested for every averaged key, and the set merges keys that several items
        // offer.
        for (std::string_view key : data::Room::AVERAGED_PROPERTY_KEYS) {
            if (item_offers_property(*found->second, key))
                live.insert(std::string(key));
        }
    }
    return live;
}

bool room_has_live_occupancy(const std::vector<data::RoomMembership>& members, const ItemCache& items)
{
    for (const auto& member : members) {
        auto found = items.find({member.device_id, member.item_id});
        // A motion value of false counts as well, since only null means that nothing was reported.
        if (found != items.end() && found->second && !field_value(*found->second, "motion").is_null())
            return true;
    }
    return false;
}

std::vector<std::pair<std::string, data::RoomPropertyState>> iter_room_property_links(const data::Room& room)
{
    return iter_room_property_links(room, data::RoomPropertyState::for_room(room.id));
}

std::vector<std::pair<std::string, data::RoomPropertyState>> iter_room_property_links(
    const data::Room& room, const std::vector<data::RoomPropertyState>& links)
{
    // A wish list that may hold repeats and keys without a link; the last loop filters both out.
    std::vector<std::string> order;
    if (room.dashboard_properties.is_array()) {
        for (const auto& entry : room.dashboard_properties) {
            if (entry.is_string())
                order.push_back(entry.get<std::string>());
        }
    }
    // Appends linked keys that the dashboard does not name. With dashboard "co2", "voc" and links
    // humidity, co2, the order is co2, voc, humidity and the result is co2, humidity.
    for (const auto& link : links) {
        if (std::find(order.begin(), order.end(), link.property_key) == order.end())
            order.push_back(link.property_key);
    }

    std::vector<std::pair<std::string, data::RoomPropertyState>> result;
    std::set<std::string> produced;
    for (const std::string& key : order) {
        if (produced.count(key))
            continue;
        auto link = std::find_if(links.begin(), links.end(), [&](const auto& l) { return l.property_key == key; });
        if (link == links.end())
            continue;
        produced.insert(key);
        result.emplace_back(key, *link);
    }
    return result;
}

devices::DeviceManager* device_manager_or_none(devices::DeviceManager* device_manager)
{
    if (device_manager)
        return device_manager;
    // Any failure to get the shared registry counts as having none, which
    // item_cache_for_memberships accepts by returning an empty cache.
    try {
        return devices::DeviceManager::shared();
    } catch (...) {
        return nullptr;
    }
}

std::string text_of(const util::Value& value)
{
    // Tested before the type, so a number 0 gives "" while 5 gives "5". Callers rely on "" as the
    // single sign of a missing argument.
    if (!util::truthy(value))
        return "";
    if (value.is_string())
        return value.get<std::string>();
    return util::to_str(value);
}

} // namespace corvanta::rooms
