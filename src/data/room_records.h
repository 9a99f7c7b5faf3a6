#pragma once
// The stored rooms: Room (baseapp_room), the placement of device items in
// rooms, RoomMembership (baseapp_roommembership), and the binding of each room
// property to the State that carries its value, RoomPropertyState
// (baseapp_roompropertystate). Deleting a room deletes its memberships and
// property links in the same transaction; the bound states stay (deleting a
// state removes its link: State::remove).
//
// Plain values; the static functions are their repositories and work on the
// calling thread's connection, so any thread may call them. Ids (of rooms,
// links, states) are 36-character hyphenated UUID text; functions taking an id
// accept any UUID text form and throw util::UuidError (an
// std::invalid_argument) for other text before any query runs. Database errors
// (a unique rule, a negative sort order) throw SQLite::Exception.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/timestamp.h"
#include "util/value.h"

namespace corvanta::data {

namespace room_keys_detail {

// `keys` without `drop` (which must occur exactly once), in the same order.
template <std::size_t N>
constexpr std::array<std::string_view, N - 1> without(const std::array<std::string_view, N>& keys, std::string_view drop)
{
    std::array<std::string_view, N - 1> out{};
    std::size_t at = 0;
    for (auto key : keys) {
        if (key != drop)
            out[at++] = key;
    }
    return out;
}

} // namespace room_keys_detail

struct Room {
    static constexpr const char* TABLE = "baseapp_room";

    // The room property keys, in display order.
    static constexpr std::array<std::string_view, 7> DASHBOARD_PROPERTY_KEYS{
        "temperature", "humidity", "co2", "pm25", "voc", "light_level", "occupancy"};
    // The properties averaged from readings: every key but "occupancy", same order.
    static constexpr std::array<std::string_view, 6> AVERAGED_PROPERTY_KEYS =
        room_keys_detail::without(DASHBOARD_PROPERTY_KEYS, "occupancy");

    // Declared bounds of occupancy_timeout_minutes (checked by the writers, not the store).
    static constexpr std::int64_t OCCUPANCY_TIMEOUT_MIN = 1;
    static constexpr std::int64_t OCCUPANCY_TIMEOUT_MAX = 60;

    std::string id; // a new random UUID for every new object
    std::string name;
    std::int64_t sort_order = 0;
    std::optional<util::Timestamp> created_at; // stamped by the first save
    util::Value dashboard_properties = util::Value::array();
    util::Value property_sources = util::Value::object();
    std::int64_t occupancy_timeout_minutes = 10;

    Room();

    std::string str() const { return name; }

    // Writes every column (update, insert when missing).
    void save();
    // Writes only the named columns of the existing row (RowNotFoundError when
    // there is none; std::invalid_argument for a name that is no column).
    void save(const std::vector<std::string>& update_fields);
    // Deletes the room with its memberships and property links, in one transaction.
    void remove() const;

    // The id of the State bound to `property_key` (exact match) in this room,
    // read from the database on every call; none when the room binds no state to it.
    std::optional<std::string> state_id_for_property(std::string_view property_key) const;

    // (key, selected) pairs for the dashboard card's choices: the stored
    // dashboard_properties that are property keys, in stored order (repeats
    // kept), each selected; then the other property keys in their order, not
    // selected. Anything else stored is skipped. Reads no database.
    std::vector<std::pair<std::string, bool>> dashboard_property_rows() const;

    static std::optional<Room> find(std::string_view id);
    static bool exists(std::string_view id);
    // Every room by sort_order, then name (character codes).
    static std::vector<Room> all();
    // Whether a room other than `exclude_id` has this name, ignoring the case
    // of the ASCII letters (other characters compare exactly).
    static bool name_taken(std::string_view name, std::optional<std::string_view> exclude_id = std::nullopt);
    // The highest sort_order, none when there are no rooms.
    static std::optional<std::int64_t> max_sort_order();
    // Writes occupancy_timeout_minutes of room `id` alone, without checking its
    // bounds; returns the number of rooms changed (0 or 1).
    static int set_occupancy_timeout(std::string_view id, std::int64_t minutes);
    // Deletes room `id` (nothing when there is none) with its memberships and links.
    static void remove(std::string_view id);
};

struct RoomMembership {
    static constexpr const char* TABLE = "baseapp_roommembership";

    std::string id; // a new random UUID for every new object
    std::string room_id;
    std::string device_id;
    std::string item_id;
    std::int64_t sort_order = 0;

    RoomMembership();

    // "<device_id>/<item_id> → <room_id>"
    std::string str() const;

    // Writes every column (update, insert when missing). A second membership of
    // the same device item is refused by the unique rule uniq_room_membership_item.
    void save();
    // Writes only the named columns of the existing row.
    void save(const std::vector<std::string>& update_fields);
    void remove() const;

    // Every membership by sort_order, then device_id, then item_id.
    static std::vector<RoomMembership> all();
    // The memberships of one room, in the same order.
    static std::vector<RoomMembership> for_room(std::string_view room_id);
    // The membership of a device item, none when it is in no room.
    static std::optional<RoomMembership> find_for_item(std::string_view device_id, std::string_view item_id);
    // Deletes the membership of a device item; returns the number deleted (0 or 1).
    static int remove_for_item(std::string_view device_id, std::string_view item_id);
    // The highest sort_order among a room's memberships, none when it has none.
    static std::optional<std::int64_t> max_sort_order(std::string_view room_id);
    // Places a device item in a room at `sort_order`, in one transaction: its
    // existing membership (in any room) is moved and changed in place, else a
    // new one is made. Returns the stored membership.
    static RoomMembership place(
        std::string_view room_id, std::string_view device_id, std::string_view item_id, std::int64_t sort_order);
    // Sets sort_order of the membership of the device item in that room;
    // returns the number of rows changed (0 when none matches).
    static int set_sort_order(
        std::string_view room_id, std::string_view device_id, std::string_view item_id, std::int64_t sort_order);
};

struct RoomPropertyState {
    static constexpr const char* TABLE = "baseapp_roompropertystate";

    std::string id; // a new random UUID for every new object
    std::string room_id;
    std::string property_key; // one of Room::DASHBOARD_PROPERTY_KEYS
    std::string state_id;

    RoomPropertyState();

    // "<room_id> / <property_key>"
    std::string str() const;

    // Writes every column (update, insert when missing). A second link of one
    // room and key (uniq_room_property_key) or of one state is refused.
    void save();
    // Deletes the link alone; the state stays.
    void remove() const;

    // Every link, in the database's order.
    static std::vector<RoomPropertyState> all();
    // The links of one room, in the database's order.
    static std::vector<RoomPropertyState> for_room(std::string_view room_id);
    // The links binding `property_key` (exact match), in the database's order.
    static std::vector<RoomPropertyState> with_property(std::string_view property_key);
    // The link of a state, none when the state backs no room property.
    static std::optional<RoomPropertyState> find_by_state(std::string_view state_id);
};

} // namespace corvanta::data
