/*
 * Maps rooms, memberships and property links between plain structs and their tables. For each
 * type, a SELECT constant fixes the column order, a read function decodes one row by position, and
 * a query function appends a WHERE or ORDER BY tail and collects the results. Writes turn ids into
 * their stored key form and go through the shared save helpers or direct statements. Nothing is
 * cached, so a struct is a snapshot: direct updates such as set_occupancy_timeout do not reach
 * objects loaded earlier.
 */
#include "data/room_records.h"

#include <algorithm>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "core/clock.h"

#include "data/converters.h"
#include "data/database.h"
#include "data/records_common.h"
#include "util/uuid.h"

namespace corvanta::data {

namespace {

using records::column;

// ---- Room -------------------------------------------------------------------

constexpr const char* ROOM_SELECT = R"(SELECT "id", "name", "sort_order", "created_at", "dashboard_properties",
 "property_sources", "occupancy_timeout_minutes" FROM "baseapp_room")";

// The indexes follow the column order of ROOM_SELECT; a change to one needs the same change in the
// other. A NULL name reads as empty text.
Room read_room(SQLite::Statement& row)
{
    Room room;
    room.id = uuid_str_from_db(row.getColumn(0).getString());
    room.name = text_from_db(column(row, 1)).value_or("");
    room.sort_order = int_from_db(column(row, 2));
    room.created_at = records::time_from_db(column(row, 3));
    room.dashboard_properties = records::json_from_db_value(column(row, 4));
    room.property_sources = records::json_from_db_value(column(row, 5));
    room.occupancy_timeout_minutes = int_from_db(column(row, 6));
    return room;
}

// The tail is glued directly onto the SELECT text, so it must start with a space. An empty result
// gives an empty vector.
std::vector<Room> query_rooms(const std::string& tail, const std::vector<DbValue>& params)
{
    std::vector<Room> rooms;
    records::for_each_row(std::string(ROOM_SELECT) + tail, params, [&](SQLite::Statement& row) { rooms.push_back(read_room(row)); });
    return rooms;
}

// Leaves out id, which is passed separately as the key, and created_at, which save_with_creation
// adds itself. The partial save appends created_at on its own.
std::vector<ColumnValue> room_columns(const Room& room)
{
    return {
        {"name", room.name},
        {"sort_order", room.sort_order},
        {"dashboard_properties", records::json_to_db_value(room.dashboard_properties)},
        {"property_sources", records::json_to_db_value(room.property_sources)},
        {"occupancy_timeout_minutes", room.occupancy_timeout_minutes},
    };
}

// Exact comparison: "CO2" is not a property key, "co2" is.
bool is_property_key(std::string_view text)
{
    return std::find(Room::DASHBOARD_PROPERTY_KEYS.begin(), Room::DASHBOARD_PROPERTY_KEYS.end(), text)
        != Room::DASHBOARD_PROPERTY_KEYS.end();
}

// ---- RoomMembership ---------------------------------------------------------

constexpr const char* MEMBERSHIP_SELECT
    = R"(SELECT "id", "device_id", "item_id", "sort_order", "room_id" FROM "baseapp_roommembership")";
// device_id and item_id break ties, so memberships sharing a sort_order still come out in a fixed
// order.
constexpr const char* MEMBERSHIP_ORDER = R"( ORDER BY "sort_order" ASC, "device_id" ASC, "item_id" ASC)";

// Reads by position in MEMBERSHIP_SELECT, where room_id comes last. Both ids are turned from their
// stored form back into UUID text.
RoomMembership read_membership(SQLite::Statement& row)
{
    RoomMembership membership;
    membership.id = uuid_str_from_db(row.getColumn(0).getString());
    membership.device_id = text_from_db(column(row, 1)).value_or("");
    membership.item_id = text_from_db(column(row, 2)).value_or("");
    membership.sort_order = int_from_db(column(row, 3));
    membership.room_id = uuid_str_from_db(row.getColumn(4).getString());
    return membership;
}

std::vector<RoomMembership> query_memberships(const std::string& tail, const std::vector<DbValue>& params)
{
    std::vector<RoomMembership> memberships;
    records::for_each_row(std::string(MEMBERSHIP_SELECT) + tail, params,
        [&](SQLite::Statement& row) { memberships.push_back(read_membership(row)); });
    return memberships;
}

// Converting room_id throws util::UuidError when it is not a UUID. That includes the empty room_id
// of a new object, so a membership must be given a room before either save.
std::vector<ColumnValue> membership_columns(const RoomMembership& membership)
{
    return {
        {"device_id", membership.device_id},
        {"item_id", membership.item_id},
        {"sort_order", membership.sort_order},
        {"room_id", records::key_to_db(membership.room_id)},
    };
}

// ---- RoomPropertyState ------------------------------------------------------

constexpr const char* LINK_SELECT
    = R"(SELECT "id", "property_key", "room_id", "state_id" FROM "baseapp_roompropertystate")";

// Reads by position in LINK_SELECT. All three ids are stored keys and need converting;
// property_key is plain text.
RoomPropertyState read_link(SQLite::Statement& row)
{
    RoomPropertyState link;
    link.id = uuid_str_from_db(row.getColumn(0).getString());
    link.property_key = text_from_db(column(row, 1)).value_or("");
    link.room_id = uuid_str_from_db(row.getColumn(2).getString());
    link.state_id = uuid_str_from_db(row.getColumn(3).getString());
    return link;
}

std::vector<RoomPropertyState> query_links(const std::string& tail, const std::vector<DbValue>& params)
{
    std::vector<RoomPropertyState> links;
    records::for_each_row(std::string(LINK_SELECT) + tail, params, [&](SQLite::Statement& row) { links.push_back(read_link(row)); });
    return links;
}

} // namespace

// ---- Room -------------------------------------------------------------------

Room::Room()
    : id(util::new_uuid_str())
{
}

void Room::save()
{
    // created_at is passed by reference and filled in by the call, so after a first save the
    // object holds the stamped time and a second save writes that same time again.
    records::save_with_creation(TABLE, id, room_columns(*this), "created_at", created_at, record_clock().utc_now());
}

void Room::save(const std::vector<std::string>& update_fields)
{
    auto all = room_columns(*this);
    // Makes created_at a valid name for a partial save. It is written only when named, and then an
    // unset value is stored as NULL.
    all.push_back({"created_at", records::time_to_db(created_at)});
    records::save_fields(TABLE, id, all, update_fields);
}

void Room::remove() const { remove(id); }

void Room::remove(std::string_view id)
{
    // Converted before the transaction opens, so a malformed id fails without starting one.
    const std::string key = records::key_to_db(id);
    Transaction transaction;
    // Rows that point at the room go before the room itself, so at no step does a membership or
    // link refer to a deleted room.
    records::execute(R"(DELETE FROM "baseapp_roommembership" WHERE "room_id" = ?)", {key});
    records::execute(R"(DELETE FROM "baseapp_roompropertystate" WHERE "room_id" = ?)", {key});
    records::execute(R"(DELETE FROM "baseapp_room" WHERE "id" = ?)", {key});
    transaction.commit();
}

std::optional<std::string> Room::state_id_for_property(std::string_view property_key) const
{
    const auto stored = records::select_value(
        R"(SELECT "state_id" FROM "baseapp_roompropertystate" WHERE "room_id" = ? AND "property_key" = ? LIMIT 1)",
        {records::key_to_db(id), std::string(property_key)});
    // select_value gives NULL when the room has no link for this key, which becomes none here.
    if (is_null(stored))
        return std::nullopt;
    return uuid_str_from_db(*text_from_db(stored));
}

std::vector<std::pair<std::string, bool>> Room::dashboard_property_rows() const
{
    std::vector<std::pair<std::string, bool>> rows;
    // The stored JSON can have any shape. Anything but an array counts as no selection, so every
    // key is then listed as not selected.
    if (dashboard_properties.is_array()) {
        for (const auto& entry : dashboard_properties) {
            if (entry.is_string() && is_property_key(entry.get_ref<const std::string&>()))
                rows.emplace_back(entry.get<std::string>(), true);
        }
    }
    // Marks where the selected rows end. With ["co2", "bogus", "co2"] stored, rows holds co2 twice
    // and selected is 2; the loop then adds the six other keys, giving 8 rows.
    const std::size_t selected = rows.size();
    for (auto key : DASHBOARD_PROPERTY_KEYS) {
        // Recomputed on each pass because emplace_back may reallocate the vector and invalidate
        // earlier iterators. Searching only the selected part is enough, since the keys in the
        // constant list are distinct.
        const auto end = rows.begin() + static_cast<std::ptrdiff_t>(selected);
        if (std::none_of(rows.begin(), end, [&](const auto& row) { return row.first == key; }))
            rows.emplace_back(std::string(key), false);
    }
    return rows;
}

std::optional<Room> Room::find(std::string_view id)
{
    auto rooms = query_rooms(R"( WHERE "id" = ?)", {records::key_to_db(id)});
    if (rooms.empty())
        return std::nullopt;
    // A vector element is not moved on return by itself; the explicit move avoids copying the room
    // with its JSON values.
    return std::move(rooms.front());
}

bool Room::exists(std::string_view id)
{
    return records::exists(R"(SELECT 1 FROM "baseapp_room" WHERE "id" = ?)", {records::key_to_db(id)});
}

// Rooms sharing a sort_order are ordered by name.
std::vector<Room> Room::all() { return query_rooms(R"( ORDER BY "sort_order" ASC, "name" ASC)", {}); }

bool Room::name_taken(std::string_view name, std::optional<std::string_view> exclude_id)
{
    // NOCASE folds the ASCII letters only, as the writers' check requires.
    if (exclude_id)
        return records::exists(R"(SELECT 1 FROM "baseapp_room" WHERE "name" = ? COLLATE NOCASE AND NOT ("id" = ?))",
            {std::string(name), records::key_to_db(*exclude_id)});
    // Without an id to exclude, every room counts, as when naming a new one: "kitchen" is taken if
    // "Kitchen" exists, but "É" and "é" are different names.
    return records::exists(R"(SELECT 1 FROM "baseapp_room" WHERE "name" = ? COLLATE NOCASE)", {std::string(name)});
}

std::optional<std::int64_t> Room::max_sort_order()
{
    // MAX over an empty table still yields one row, holding NULL. Returning none keeps "no rooms"
    // apart from a highest order of 0.
    const auto value = records::select_value(R"(SELECT MAX("sort_order") FROM "baseapp_room")", {});
    if (is_null(value))
        return std::nullopt;
    return int_from_db(value);
}

int Room::set_occupancy_timeout(std::string_view id, std::int64_t minutes)
{
    // Touches one column, so it cannot overwrite other fields with stale values. The reverse can
    // happen: a Room loaded earlier keeps its old timeout, and a full save() of it writes that
    // back.
    return records::execute(R"(UPDATE "baseapp_room" SET "occupancy_timeout_minutes" = ? WHERE "id" = ?)",
        {minutes, records::key_to_db(id)});
}

// ---- RoomMembership ---------------------------------------------------------

RoomMembership::RoomMembership()
    : id(util::new_uuid_str())
{
}

std::string RoomMembership::str() const { return device_id + "/" + item_id + " \u2192 " + room_id; }

// The row is chosen by id alone, so changing room_id and saving moves the membership instead of
// adding a second one.
void RoomMembership::save() { save_row(TABLE, records::key_to_db(id), membership_columns(*this)); }

void RoomMembership::save(const std::vector<std::string>& update_fields)
{
    records::save_fields(TABLE, id, membership_columns(*this), update_fields);
}

void RoomMembership::remove() const { records::delete_row(TABLE, id); }

std::vector<RoomMembership> RoomMembership::all() { return query_memberships(MEMBERSHIP_ORDER, {}); }

std::vector<RoomMembership> RoomMembership::for_room(std::string_view room_id)
{
    // The std::string is needed because two character pointers cannot be joined with +. The WHERE
    // clause must come before the ORDER BY.
    return query_memberships(std::string(R"( WHERE "room_id" = ?)") + MEMBERSHIP_ORDER, {records::key_to_db(room_id)});
}

std::optional<RoomMembership> RoomMembership::find_for_item(std::string_view device_id, std::string_view item_id)
{
    // No ORDER BY or LIMIT is needed, since the unique rule on device and item allows at most one
    // row.
    auto found = query_memberships(
        R"( WHERE "device_id" = ? AND "item_id" = ?)", {std::string(device_id), std::string(item_id)});
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

int RoomMembership::remove_for_item(std::string_view device_id, std::string_view item_id)
{
    // Matches whatever room the item is in; the caller need not know it.
    return records::execute(R"(DELETE FROM "baseapp_roommembership" WHERE "device_id" = ? AND "item_id" = ?)",
        {std::string(device_id), std::string(item_id)});
}

std::optional<std::int64_t> RoomMembership::max_sort_order(std::string_view room_id)
{
    // A room without memberships also gives one row holding NULL, which becomes none.
    const auto value = records::select_value(
        R"(SELECT MAX("sort_order") FROM "baseapp_roommembership" WHERE "room_id" = ?)", {records::key_to_db(room_id)});
    if (is_null(value))
        return std::nullopt;
    return int_from_db(value);
}

RoomMembership RoomMembership::place(
    std::string_view room_id, std::string_view device_id, std::string_view item_id, std::int64_t sort_order)
{
    Transaction transaction;
    // A membership that is found keeps its id, so save() updates that row even when it belongs to
    // another room. Otherwise the default object brings a new UUID and save() inserts it. Always
    // starting from a new object would break the unique rule for items already placed.
    RoomMembership membership = find_for_item(device_id, item_id).value_or(RoomMembership{});
    // Parsing brings any accepted UUID form into the standard text, so the returned membership has
    // the same room_id text as one read from the database.
    membership.room_id = util::Uuid::parse(room_id).str();
    membership.device_id = std::string(device_id);
    membership.item_id = std::string(item_id);
    membership.sort_order = sort_order;
    membership.save();
    transaction.commit();
    return membership;
}

int RoomMembership::set_sort_order(
    std::string_view room_id, std::string_view device_id, std::string_view item_id, std::int64_t sort_order)
{
    // The room is part of the condition, so an item that has since moved to another room keeps its
    // order there and the call returns 0.
    return records::execute(
        R"(UPDATE "baseapp_roommembership" SET "sort_order" = ? WHERE "room_id" = ? AND "device_id" = ? AND "item_id" = ?)",
        {sort_order, records::key_to_db(room_id), std::string(device_id), std::string(item_id)});
}

// ---- RoomPropertyState ------------------------------------------------------

RoomPropertyState::RoomPropertyState()
    : id(util::new_uuid_str())
{
}

std::string RoomPropertyState::str() const { return room_id + " / " + property_key; }

// room_id and state_id both start empty in a new link, and key_to_db throws for text that is no
// UUID, so both must be set before saving. property_key is not checked against the known keys
// here.
void RoomPropertyState::save()
{
    save_row(TABLE, records::key_to_db(id),
        {
            {"property_key", property_key},
            {"room_id", records::key_to_db(room_id)},
            {"state_id", records::key_to_db(state_id)},
        });
}

void RoomPropertyState::remove() const { records::delete_row(TABLE, id); }

std::vector<RoomPropertyState> RoomPropertyState::all() { return query_links("", {}); }

std::vector<RoomPropertyState> RoomPropertyState::for_room(std::string_view room_id)
{
    return query_links(R"( WHERE "room_id" = ?)", {records::key_to_db(room_id)});
}

// Searches across rooms; since a room can bind a key only once, each room appears at most once in
// the result.
std::vector<RoomPropertyState> RoomPropertyState::with_property(std::string_view property_key)
{
    return query_links(R"( WHERE "property_key" = ?)", {std::string(property_key)});
}

std::optional<RoomPropertyState> RoomPropertyState::find_by_state(std::string_view state_id)
{
    // A state can back only one link, so the first row is the whole answer.
    auto links = query_links(R"( WHERE "state_id" = ?)", {records::key_to_db(state_id)});
    if (links.empty())
        return std::nullopt;
    return std::move(links.front());
}

} // namespace corvanta::data
