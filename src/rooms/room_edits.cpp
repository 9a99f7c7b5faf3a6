// The editing operations of RoomService. Each runs under the service's edit
// lock, checks its arguments in a fixed order (the first failing check answers
// with its fixed reply and writes nothing) and turns any other failure into
// {"success": false, "error": message}.
#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/logger.h"
#include "data/room_records.h"
#include "data/state_record.h"
#include "rooms/room_dependencies.h"
#include "rooms/room_properties.h"
#include "rooms/room_service.h"
#include "states/state_manager.h"
#include "util/unicode.h"

namespace corvanta::rooms {

namespace {

// Gives the bare success reply; callers that have a payload add their own keys to it before
// returning.
util::Value success()
{
    util::Value reply = util::Value::object();
    reply["success"] = true;
    return reply;
}

// Builds the reply for arguments of the wrong shape. It carries text only, unlike coded_refusal,
// which adds an error_code that a caller can test without comparing texts.
util::Value refusal(const std::string& error)
{
    util::Value reply = util::Value::object();
    reply["success"] = false;
    reply["error"] = error;
    return reply;
}

util::Value coded_refusal(const char* code, const std::string& error)
{
    util::Value reply = util::Value::object();
    reply["success"] = false;
    reply["error_code"] = code;
    reply["error"] = error;
    return reply;
}

// Shared by the edits that look up a room, so an unknown id gets the same code and text from each
// of them.
util::Value room_not_found() { return coded_refusal("room_not_found", "Room not found"); }

// An element taken "by its text form": texts as they are, anything else as
// its literal text ("None", "True", "5").
std::string element_text(const util::Value& value)
{
    // Differs from text_of on falsy values: a 0 in a list becomes "0" here, where text_of would
    // give "". An odd element therefore stays visible as a name that matches nothing.
    return value.is_string() ? value.get<std::string>() : util::to_str(value);
}

// A missing key and a stored null look the same to the caller, and text_of turns both into "".
// Callers make sure first that the mapping is an object.
util::Value entry_of(const util::Value& mapping, const char* key)
{
    auto found = mapping.find(key);
    return found == mapping.end() ? util::Value(nullptr) : *found;
}

// The whole-number timeout the page sent, or none when it does not convert.
std::optional<std::int64_t> timeout_minutes(const util::Value& minutes)
{
    // Null, lists and objects are turned away before any conversion is tried.
    if (!minutes.is_string() && !util::is_number(minutes))
        return std::nullopt;
    try {
        return minutes.is_string() ? util::parse_int(minutes.get_ref<const std::string&>()) : util::to_int(minutes);
    } catch (const util::ValueError&) {
        // A failed conversion becomes "none", so the caller can answer invalid_timeout; an
        // escaping exception would end in the general failure reply.
        return std::nullopt;
    } catch (const util::ValueTypeError&) {
        return std::nullopt;
    }
}

} // namespace

// Validates the name, then stores the room and provisions its states in one edit of the state map.
util::Value RoomService::create_room(const util::Value& name_argument)
{
    // Held to the end of the method, so no other edit under this lock can take the name or the
    // sort order between the checks and the save.
    std::lock_guard edit(m_edit_mutex);
    try {
        const std::string name = util::strip(text_of(name_argument));
        if (name.empty())
            return coded_refusal("room_name_required", "Name is required");
        // The stripped name is compared and stored, so " Kitchen " collides with an existing
        // "Kitchen".
        if (data::Room::name_taken(name)) {
            util::Value reply = util::Value::object();
            reply["success"] = false;
            reply["error_code"] = "room_name_exists";
            // The name also travels apart from the sentence, so a caller can build its own message
            // from the code and this value.
            reply["params"] = {{"name", name}};
            reply["error"] = "A room named '" + name + "' already exists";
            return reply;
        }
        data::Room room;
        room.name = name;
        // Puts the room last: a highest order of 4 gives 5, and with no rooms the first one gets
        // 1. Reordering later renumbers from 0.
        room.sort_order = data::Room::max_sort_order().value_or(0) + 1;
        // The room, its states and their links are stored together or not at all.
        m_dependencies.state_manager().edit_map([&](states::StateMapEdit& state_edit) {
            // Saved before provisioning, because the links written next refer to this room's id.
            room.save();
            // Passes on the open edit instead of the state manager, which keeps the states in the
            // same all-or-nothing unit as the room.
            provision_room_state_slots(room, state_edit);
        });

        util::Value reply = success();
        reply["room"] = room_to_dict(room);
        return reply;
    } catch (const std::exception& error) {
        return failure("Failed to create room", error);
    }
}

// Takes the complete new order and rewrites sort_order to match the list positions, counted from
// 0.
util::Value RoomService::reorder_rooms(const util::Value& ordered_ids)
{
    std::lock_guard edit(m_edit_mutex);
    try {
        if (!ordered_ids.is_array())
            return refusal("ordered_ids must be a list");
        std::vector<std::string> ids;
        for (const auto& entry : ordered_ids)
            ids.push_back(element_text(entry));

        std::map<std::string, data::Room> rooms;
        for (auto& room : data::Room::all())
            rooms.emplace(room.id, std::move(room));
        const std::set<std::string> named(ids.begin(), ids.end());
        // Equal counts plus every stored room being named rules out repeats and strangers. With
        // rooms A, B and C, the list A, A, B has the right length but lacks C, so it is refused.
        const bool every_room_once = ids.size() == rooms.size()
            && std::all_of(rooms.begin(), rooms.end(), [&](const auto& entry) { return named.count(entry.first); });
        if (!every_room_once)
            return refusal("ordered_ids must include every room exactly once");

        util::Value listed = util::Value::array();
        for (std::size_t position = 0; position < ids.size(); ++position) {
            // The check above guarantees that this id is in the map, so at() does not throw here.
            data::Room& room = rooms.at(ids[position]);
            const auto sort_order = static_cast<std::int64_t>(position);
            // Saves only rooms whose place changed: going from A, B, C at 0, 1, 2 to A, C, B
            // writes two rows and leaves A alone.
            if (room.sort_order != sort_order) {
                room.sort_order = sort_order;
                room.save({"sort_order"});
            }
            listed.push_back(room_to_dict(room));
        }
        util::Value reply = success();
        reply["rooms"] = std::move(listed);
        return reply;
    } catch (const std::exception& error) {
        return failure("Failed to reorder rooms", error);
    }
}

util::Value RoomService::set_room_dashboard_properties(const util::Value& room_id, const util::Value& properties)
{
    std::lock_guard edit(m_edit_mutex);
    try {
        if (!properties.is_array())
            return refusal("properties must be a list");
        util::Value chosen = util::Value::array();
        // Unknown keys and repeats are dropped without an error, and the first occurrence fixes
        // the place: "co2", "bogus", "co2" is stored as "co2" alone. The order matters, since
        // iter_room_property_links lists by it.
        for (const auto& entry : properties) {
            const std::string key = element_text(entry);
            if (is_dashboard_property_key(key) && std::find(chosen.begin(), chosen.end(), util::Value(key)) == chosen.end())
                chosen.push_back(key);
        }
        auto room = data::Room::find(text_of(room_id));
        if (!room)
            return room_not_found();
        room->dashboard_properties = chosen;
        room->save({"dashboard_properties"});
        // Refreshes all linked readings of the room, not just the chosen ones; the choice affects
        // display, not which states are kept up.
        sync_room_property_states(*room, m_dependencies.state_manager(), m_dependencies.device_manager());

        util::Value reply = success();
        reply["dashboard_properties"] = std::move(chosen);
        return reply;
    } catch (const std::exception& error) {
        return failure("Failed to set room dashboard properties", error);
    }
}

// Chooses how one reading property is computed: as the mean of the room's items or from a single
// item.
util::Value RoomService::set_room_property_source(
    const util::Value& room_id, const util::Value& prop_argument, const util::Value& source)
{
    std::lock_guard edit(m_edit_mutex);
    try {
        const std::string prop = text_of(prop_argument);
        if (!is_averaged_property_key(prop))
            return refusal("invalid property");
        if (!source.is_object())
            return refusal("source must be an object");

        util::Value chosen = util::Value::object();
        const std::string mode = text_of(entry_of(source, "mode"));
        if (mode == "average") {
            chosen["mode"] = "average";
        } else if (mode == "item") {
            // The ids are only checked for being present. If the pair is not a reporting member of
            // the room, compute_room_property falls back to the mean.
            const std::string device_id = util::strip(text_of(entry_of(source, "device_id")));
            const std::string item_id = util::strip(text_of(entry_of(source, "item_id")));
            if (device_id.empty() || item_id.empty())
                return refusal("device_id and item_id required");
            // The mapping is built afresh from known fields, so extra keys in the argument are not
            // stored.
            chosen["mode"] = "item";
            chosen["device_id"] = device_id;
            chosen["item_id"] = item_id;
        } else {
            return refusal("mode must be average or item");
        }

        auto room = data::Room::find(text_of(room_id));
        if (!room)
            return room_not_found();
        // Starts from the stored mapping so that the sources of other properties survive; a stored
        // value that is no object is replaced by an empty one.
        util::Value sources = room->property_sources.is_object() ? room->property_sources : util::Value::object();
        sources[prop] = std::move(chosen);
        room->property_sources = sources;
        room->save({"property_sources"});
        // Must follow the change to property_sources, because the computation reads the source
        // from this room object.
        sync_room_property_states(*room, m_dependencies.state_manager(), m_dependencies.device_manager());

        util::Value reply = success();
        reply["property_sources"] = std::move(sources);
        return reply;
    } catch (const std::exception& error) {
        return failure("Failed to set room property source", error);
    }
}

util::Value RoomService::delete_room(const util::Value& room_id)
{
    std::lock_guard edit(m_edit_mutex);
    try {
        // The room with its memberships, links and states, stored rows and
        // runtime records, goes together or not at all.
        bool found = false;
        // For an unknown room the callback returns before writing, and the flag carries that
        // result out of the edit.
        m_dependencies.state_manager().edit_map([&](states::StateMapEdit& state_edit) {
            const auto room = data::Room::find(text_of(room_id));
            if (!room)
                return;
            found = true;
            // Collected before the room is removed, because the links are what tells which states
            // belong to it.
            std::vector<std::string> state_ids;
            for (const auto& link : data::RoomPropertyState::for_room(room->id))
                state_ids.push_back(link.state_id);
            room->remove();
            data::State::remove_many(state_ids);
            for (const auto& state_id : state_ids)
                state_edit.erase(state_id);
        });
        return found ? success() : room_not_found();
    } catch (const std::exception& error) {
        return failure("Failed to delete room", error);
    }
}

util::Value RoomService::set_room_occupancy_timeout(const util::Value& room_id, const util::Value& minutes_argument)
{
    std::lock_guard edit(m_edit_mutex);
    try {
        const auto minutes = timeout_minutes(minutes_argument);
        // The empty case is tested first, which makes the dereferences valid. Both limits are
        // themselves accepted.
        if (!minutes || *minutes < data::Room::OCCUPANCY_TIMEOUT_MIN || *minutes > data::Room::OCCUPANCY_TIMEOUT_MAX)
            return coded_refusal("invalid_timeout", "Timeout must be 1-60");
        // The number of updated rows doubles as the existence check, so no separate look-up is
        // needed.
        if (data::Room::set_occupancy_timeout(text_of(room_id), *minutes) == 0)
            return room_not_found();
        util::Value reply = success();
        reply["occupancy_timeout_minutes"] = *minutes;
        return reply;
    } catch (const std::exception& error) {
        return failure("Failed to set room occupancy timeout", error);
    }
}

// Moves an item into a room, or out of its room when the room id is empty, then recomputes the
// readings of the rooms affected.
util::Value RoomService::assign_item_to_room(
    const util::Value& device_id_argument, const util::Value& item_id_argument, const util::Value& room_id_argument)
{
    std::lock_guard edit(m_edit_mutex);
    try {
        const std::string device_id = util::strip(text_of(device_id_argument));
        const std::string item_id = util::strip(text_of(item_id_argument));
        if (device_id.empty() || item_id.empty())
            return refusal("device_id and item_id are required");

        // Read before any write, since afterwards the old room could no longer be found and its
        // readings would keep counting the item.
        std::vector<std::string> previous_rooms;
        if (auto membership = data::RoomMembership::find_for_item(device_id, item_id))
            previous_rooms.push_back(membership->room_id);

        const std::string room_id = text_of(room_id_argument);
        // Null, false and "" all mean "no room". Removing an item that is in no room also
        // succeeds.
        if (room_id.empty()) {
            data::RoomMembership::remove_for_item(device_id, item_id);
            for (const auto& previous : previous_rooms)
                resync_room(previous);
            util::Value reply = success();
            reply["room_id"] = nullptr;
            return reply;
        }

        const auto room = data::Room::find(room_id);
        if (!room)
            return room_not_found();
        const auto last = data::RoomMembership::max_sort_order(room->id);
        // Appends at the end: a highest place of 3 gives 4, an empty room gives 0. An item already
        // in this room is counted too, so with places 0, 1 and 2 it receives 3.
        const std::int64_t place = last ? *last + 1 : 0;
        data::RoomMembership::place(room->id, device_id, item_id, place);

        resync_room(room->id);
        for (const auto& previous : previous_rooms) {
            // When the item stays in its room, that room has just been recomputed and is not done
            // twice.
            if (previous != room->id)
                resync_room(previous);
        }
        util::Value reply = success();
        reply["room_id"] = room_id;
        return reply;
    } catch (const std::exception& error) {
        return failure("Failed to assign item to room", error);
    }
}

util::Value RoomService::reorder_room_items(const util::Value& room_id, const util::Value& ordered_items)
{
    std::lock_guard edit(m_edit_mutex);
    try {
        const auto room = data::Room::find(text_of(room_id));
        if (!room)
            return room_not_found();
        if (!ordered_items.is_array())
            return refusal("ordered_items must be a list");
        std::int64_t position = 0;
        for (const auto& entry : ordered_items) {
            // The position advances even for entries skipped below, so a list of A, an invalid
            // entry and B gives A place 0 and B place 2. The gap does not disturb the order.
            const std::int64_t place = position++;
            if (!entry.is_object())
                continue;
            const std::string device_id = util::strip(text_of(entry_of(entry, "device_id")));
            const std::string item_id = util::strip(text_of(entry_of(entry, "item_id")));
            if (device_id.empty() || item_id.empty())
                continue;
            data::RoomMembership::set_sort_order(room->id, device_id, item_id, place);
        }
        return success();
    } catch (const std::exception& error) {
        return failure("Failed to reorder room items", error);
    }
}

} // namespace corvanta::rooms
