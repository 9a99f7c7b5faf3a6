/*
 * Prepares statements from SQL text and DbValue parameters, and builds the save protocol of
 * records on top of them. Each query helper prepares a fresh statement, binds it through bind_all
 * and steps it, so no statement outlives its call. Saves start from ColumnValue lists, which are
 * narrowed by pick_columns or extended with the creation time before they reach save_row. Only
 * values can be bound; table and column names are spliced into the SQL text, so callers must pass
 * fixed names.
 */
#include "data/records_common.h"

#include <stdexcept>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "data/converters.h"
#include "util/json_text.h"
#include "util/uuid.h"

namespace corvanta::data::records {

namespace {

void bind_all(SQLite::Statement& statement, const std::vector<DbValue>& params)
{
    // SQLite numbers bound parameters from 1, unlike getColumn, which counts from 0.
    int index = 1;
    for (const auto& value : params)
        bind_value(statement, index++, value);
}

} // namespace

void for_each_row(const std::string& sql, const std::vector<DbValue>& params,
    const std::function<void(SQLite::Statement&)>& row)
{
    SQLite::Statement statement(connection(), sql);
    bind_all(statement, params);
    // The callback gets the live statement standing on its current row, so it must copy out what
    // it needs: the next step replaces the column data.
    while (statement.executeStep())
        row(statement);
}

int execute(const std::string& sql, const std::vector<DbValue>& params)
{
    SQLite::Statement statement(connection(), sql);
    bind_all(statement, params);
    return statement.exec();
}

DbValue select_value(const std::string& sql, const std::vector<DbValue>& params)
{
    SQLite::Statement statement(connection(), sql);
    bind_all(statement, params);
    // No row and a stored NULL look the same to the caller. Use exists() where the difference
    // matters.
    if (!statement.executeStep())
        return {};
    return column_value(statement.getColumn(0));
}

bool exists(const std::string& sql, const std::vector<DbValue>& params)
{
    SQLite::Statement statement(connection(), sql);
    bind_all(statement, params);
    return statement.executeStep();
}

DbValue column(SQLite::Statement& row, int index) { return column_value(row.getColumn(index)); }

DbValue time_to_db(const std::optional<util::Timestamp>& value)
{
    return value ? DbValue{datetime_to_db(*value)} : DbValue{};
}

std::optional<util::Timestamp> time_from_db(const DbValue& stored)
{
    if (is_null(stored))
        return std::nullopt;
    return datetime_from_db(*text_from_db(stored));
}

DbValue nullable_json_to_db(const std::optional<util::Value>& value)
{
    if (!value || value->is_null())
        return {};
    return db_text(json_to_db(value));
}

std::optional<util::Value> nullable_json_from_db(const DbValue& stored)
{
    // A column may hold the JSON text null as well as a database NULL; both come back as none.
    auto value = json_from_db(stored);
    if (value && value->is_null())
        return std::nullopt;
    return value;
}

DbValue json_to_db_value(const util::Value& value) { return DbValue{util::dump_json(value)}; }

// A NULL column becomes a default-constructed Value, so readers need no separate case for it.
util::Value json_from_db_value(const DbValue& stored) { return json_from_db(stored).value_or(util::Value{}); }

std::string key_to_db(std::string_view id) { return uuid_to_db(id); }

std::string placeholders(std::size_t count)
{
    // A count of 0 gives an empty string.
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += i == 0 ? "?" : ", ?";
    return out;
}

std::vector<ColumnValue> pick_columns(const std::vector<ColumnValue>& all, const std::vector<std::string>& names)
{
    // All names are checked before any column is picked, so one unknown name rejects the whole
    // request.
    for (const auto& name : names) {
        bool known = false;
        for (const auto& c : all)
            known = known || c.column == name;
        if (!known)
            throw std::invalid_argument("The following fields do not exist in this model: " + name);
    }
    std::vector<ColumnValue> picked;
    // Looping over the columns outside and the names inside drops repeated names: columns a, b, c
    // with names c, a, c give a, c.
    for (const auto& c : all) {
        for (const auto& name : names) {
            if (c.column == name) {
                picked.push_back(c);
                break;
            }
        }
    }
    return picked;
}

void save_with_creation(std::string_view table, const std::string& id, std::vector<ColumnValue> columns,
    std::string_view created_column, std::optional<util::Timestamp>& created_at, const util::Timestamp& now)
{
    const std::string key = key_to_db(id);
    // One transaction spans the update attempt, the read-back of the creation time and the insert.
    Transaction transaction;
    if (created_at) {
        columns.push_back({created_column, datetime_to_db(*created_at)});
        save_row(table, key, columns);
        transaction.commit();
        return;
    }
    try {
        // The missing row is detected by the exception of this update, which leads to the insert
        // below.
        save_row(table, key, columns, SaveMode::UpdateOnly);
        const auto stored = select_value(
            "SELECT \"" + std::string(created_column) + "\" FROM \"" + std::string(table) + "\" WHERE \"id\" = ?", {key});
        transaction.commit();
        // Set only after the commit, here and in the insert branch, so a failed commit leaves the
        // caller's record without a creation time.
        created_at = time_from_db(stored);
    } catch (const RowNotFoundError&) {
        columns.push_back({created_column, datetime_to_db(now)});
        save_row(table, key, columns, SaveMode::ForceInsert);
        transaction.commit();
        created_at = now;
    }
}

void save_fields(std::string_view table, const std::string& id, const std::vector<ColumnValue>& all,
    const std::vector<std::string>& names)
{
    auto picked = pick_columns(all, names);
    // This returns before the row is looked for, so an empty list raises no RowNotFoundError even
    // when the row is missing.
    if (picked.empty())
        return; // nothing named: nothing written
    save_row(table, key_to_db(id), picked, SaveMode::UpdateOnly);
}

int delete_row(std::string_view table, const std::string& id)
{
    return execute("DELETE FROM \"" + std::string(table) + "\" WHERE \"id\" = ?", {key_to_db(id)});
}

} // namespace corvanta::data::records
