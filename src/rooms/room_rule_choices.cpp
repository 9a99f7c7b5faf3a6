// The rule side's two views of the room properties: the rule editor's choices
// (RoomService::list_rooms_for_rules) and the rules page's room cards
// (rooms_for_state_list).
#include <map>
#include <utility>

#include "data/room_records.h"
#include "data/state_record.h"
#include "rooms/room_dependencies.h"
#include "rooms/room_properties.h"
#include "rooms/room_service.h"
#include "rooms/room_state_list.h"
#include "states/state_manager.h"

namespace corvanta::rooms {

namespace {

// Every link in one read, grouped by room id (read order kept).
std::map<std::string, std::vector<data::RoomPropertyState>> links_by_room()
{
    std::map<std::string, std::vector<data::RoomPropertyState>> grouped;
    // std::move is only a cast here: the link is emptied inside push_back, after room_id has
    // picked the group, so the key is still intact when it is read.
    for (auto& link : data::RoomPropertyState::all())
        grouped[link.room_id].push_back(std::move(link));
    return grouped;
}

// Looks up without inserting, so a room without links leaves the map unchanged. The result refers
// into grouped or to the static empty vector, so the map must outlive every use of it; both
// callers keep theirs in a local for the whole loop.
const std::vector<data::RoomPropertyState>& links_of(
    const std::map<std::string, std::vector<data::RoomPropertyState>>& grouped, const std::string& room_id)
{
    static const std::vector<data::RoomPropertyState> NONE;
    auto found = grouped.find(room_id);
    return found == grouped.end() ? NONE : found->second;
}

} // namespace

util::Value RoomService::list_rooms_for_rules() const
{
    states::StateManager& state_manager = m_dependencies.state_manager();
    const MembershipContext context = load_membership_context(m_dependencies.device_manager());
    const auto rooms = data::Room::all();
    const auto links = links_by_room();

    util::Value list = util::Value::array();
    for (const auto& room : rooms) {
        const auto& members = context.members_of(room.id);
        const bool live_occupancy = room_has_live_occupancy(members, context.items);
        const auto live_properties = live_sensor_properties(members, context.items);

        util::Value properties = util::Value::array();
        for (const auto& [key, link] : iter_room_property_links(room, links_of(links, room.id))) {
            // A link with an empty state id, or whose state the state manager does not hold, is
            // left out, so each choice carries a state_id that resolved during this call.
            if (link.state_id.empty() || !state_manager.get_state(link.state_id))
                continue;
            const PropertyMeta* meta = find_property_meta(key);
            util::Value choice = util::Value::object();
            choice["key"] = key;
            choice["state_id"] = link.state_id;
            choice["type"] = key == "occupancy" ? "bool" : std::string(states::to_string(state_type_for_prop(key)));
            // A key without metadata is still listed, with the key itself as its label and an
            // empty unit.
            choice["label_key"] = meta ? std::string(meta->label_key) : key;
            choice["unit"] = meta ? std::string(meta->unit) : std::string();
            // A property without a live sensor stays in the list with available false; only a
            // missing state removes it.
            choice["available"] = key == "occupancy" ? live_occupancy : live_properties.count(key) > 0;
            properties.push_back(std::move(choice));
        }
        if (properties.empty())
            continue;
        util::Value entry = util::Value::object();
        entry["id"] = room.id;
        entry["name"] = room.name;
        entry["properties"] = std::move(properties);
        list.push_back(std::move(entry));
    }
    return list;
}

std::vector<RoomWithStates> rooms_for_state_list(
    std::optional<std::vector<data::Room>> rooms, devices::DeviceManager* device_manager)
{
    device_manager = device_manager_or_none(device_manager);
    std::vector<data::Room> room_list = rooms ? std::move(*rooms) : data::Room::all();

    const auto links = links_by_room();
    std::vector<std::string> state_ids;
    // Collects the ids of every link, also those of rooms outside room_list, so that one find_many
    // call serves all rooms instead of one read per room.
    for (const auto& [room_id, room_links] : links) {
        for (const auto& link : room_links)
            state_ids.push_back(link.state_id);
    }
    std::map<std::string, data::State> stored;
    if (!state_ids.empty()) {
        // The pair's key is built before its value, so state.id is copied before the state is
        // moved.
        for (auto& state : data::State::find_many(state_ids))
            stored.emplace(state.id, std::move(state));
    }
    const MembershipContext context = load_membership_context(device_manager);

    std::vector<RoomWithStates> result;
    result.reserve(room_list.size());
    for (auto& room : room_list) {
        // The room is moved into the entry here, so the rest of the loop must read entry.room, not
        // room.
        RoomWithStates entry{std::move(room), {}, std::nullopt};
        const bool live_occupancy = room_has_live_occupancy(context.members_of(entry.room.id), context.items);
        for (const auto& [key, link] : iter_room_property_links(entry.room, links_of(links, entry.room.id))) {
            auto state = stored.find(link.state_id);
            if (state == stored.end())
                continue;
            if (key == "occupancy") {
                if (live_occupancy)
                    entry.occupancy_state_obj = state->second;
            } else if (is_averaged_property_key(key)) {
                // No value and an explicit null both mean no card. For example, a room with two
                // averaged links whose states hold 21.5 and null gets one card.
                const auto& value = state->second.value;
                if (value && !value->is_null())
                    entry.property_state_cards.push_back({key, state->second, std::string(property_unit(key))});
            }
        }
        result.push_back(std::move(entry));
    }
    return result;
}

} // namespace corvanta::rooms
