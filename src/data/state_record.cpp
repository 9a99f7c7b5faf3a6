/*
 * Maps State objects to rows of baseapp_state and back. Reads go through query, which adds a WHERE
 * tail to one fixed SELECT and has read_row build a State from each row; the existence checks run
 * their own small statements. Full and partial saves share columns_of, and both single and bulk
 * deletes end in delete_with_links. Ids are turned into stored keys before they are bound, so a
 * malformed id fails before any SQL runs.
 */
#include "data/state_record.h"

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

// read_row picks columns by position, 0 for "id" to 9 for "created_at", so a change to this list
// must be matched there.
constexpr const char* SELECT = R"(SELECT "id", "name", "state_type", "value", "default_value", "min_value",
 "max_value", "group", "readonly", "created_at" FROM "baseapp_state")";

// Keeps a missing limit apart from a limit of 0: NULL gives nullopt, a stored 0 gives 0.
std::optional<std::int64_t> optional_int(const DbValue& stored)
{
    if (is_null(stored))
        return std::nullopt;
    return int_from_db(stored);
}

DbValue optional_int_to_db(const std::optional<std::int64_t>& value) { return value ? DbValue{*value} : DbValue{}; }

State read_row(SQLite::Statement& row)
{
    State state;
    state.id = uuid_str_from_db(row.getColumn(0).getString());
    state.name = text_from_db(column(row, 1)).value_or("");
    state.state_type = text_from_db(column(row, 2)).value_or("");
    state.value = records::nullable_json_from_db(column(row, 3));
    state.default_value = records::nullable_json_from_db(column(row, 4));
    state.min_value = optional_int(column(row, 5));
    state.max_value = optional_int(column(row, 6));
    state.group = text_from_db(column(row, 7)).value_or("");
    state.readonly = bool_from_db(column(row, 8));
    state.created_at = records::time_from_db(column(row, 9));
    return state;
}

std::vector<State> query(const std::string& tail, const std::vector<DbValue>& params)
{
    std::vector<State> states;
    records::for_each_row(std::string(SELECT) + tail, params, [&](SQLite::Statement& row) { states.push_back(read_row(row)); });
    return states;
}

// Leaves out "id", which the save calls take as the key, and "created_at", which each save handles
// in its own way.
std::vector<ColumnValue> columns_of(const State& state)
{
    return {
        {"name", state.name},
        {"state_type", state.state_type},
        {"value", records::nullable_json_to_db(state.value)},
        {"default_value", records::nullable_json_to_db(state.default_value)},
        {"min_value", optional_int_to_db(state.min_value)},
        {"max_value", optional_int_to_db(state.max_value)},
        {"group", state.group},
        {"readonly", bool_to_db(state.readonly)},
    };
}

// Throws at the first malformed id, so a bulk call with one bad id among good ones changes
// nothing.
std::vector<DbValue> keys_of(const std::vector<std::string>& ids)
{
    std::vector<DbValue> keys;
    keys.reserve(ids.size());
    for (const auto& id : ids)
        keys.emplace_back(records::key_to_db(id));
    return keys;
}

// Deletes the states with the stored keys `keys` and, first, their links.
void delete_with_links(const std::vector<DbValue>& keys)
{
    // With no keys there is nothing to match, so no transaction is opened.
    if (keys.empty())
        return;
    const std::string in = "(" + records::placeholders(keys.size()) + ")";
    Transaction transaction;
    // The links go first, so that no link row is left naming a state that is already gone. Both
    // statements bind the same keys in the same order.
    records::execute(R"(DELETE FROM "baseapp_roompropertystate" WHERE "state_id" IN )" + in, keys);
    records::execute(R"(DELETE FROM "baseapp_state" WHERE "id" IN )" + in, keys);
    transaction.commit();
}

} // namespace

State::State()
    : id(util::new_uuid_str())
{
}

void State::save()
{
    records::save_with_creation(TABLE, id, columns_of(*this), "created_at", created_at, record_clock().utc_now());
}

void State::save(const std::vector<std::string>& update_fields)
{
    auto all = columns_of(*this);
    // Added here so that a caller may name "created_at" in update_fields; without it that name
    // would count as unknown.
    all.push_back({"created_at", records::time_to_db(created_at)});
    records::save_fields(TABLE, id, all, update_fields);
}

void State::remove() const { remove(id); }

void State::remove(std::string_view id) { delete_with_links({records::key_to_db(id)}); }

void State::remove_many(const std::vector<std::string>& ids) { delete_with_links(keys_of(ids)); }

std::optional<State> State::find(std::string_view id)
{
    auto states = query(R"( WHERE "id" = ?)", {records::key_to_db(id)});
    if (states.empty())
        return std::nullopt;
    return std::move(states.front());
}

bool State::exists(std::string_view id)
{
    return records::exists(R"(SELECT 1 FROM "baseapp_state" WHERE "id" = ?)", {records::key_to_db(id)});
}

bool State::name_exists(std::string_view name)
{
    return records::exists(R"(SELECT 1 FROM "baseapp_state" WHERE "name" = ?)", {std::string(name)});
}

std::vector<State> State::all() { return query("", {}); }

std::vector<State> State::find_many(const std::vector<std::string>& ids)
{
    if (ids.empty())
        return {};
    auto keys = keys_of(ids);
    // IN tests membership only: an id given twice yields one state, an unknown id yields none, and
    // the result doesn't follow the order of ids.
    return query(R"( WHERE "id" IN ()" + records::placeholders(keys.size()) + ")", keys);
}

} // namespace corvanta::data
