#pragma once
// Helpers shared by the record repositories of the data layer (rules, states,
// screens, phones, rooms, stickers): row queries with bound parameters, the
// stored forms of optional times and JSON values, and the save protocol of
// records with a creation time. Internal to src/data; every function works on
// the calling thread's connection.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/database.h"
#include "util/timestamp.h"
#include "util/value.h"

namespace SQLite {
class Statement;
}

namespace corvanta::data::records {

// Runs `sql` with `params` bound in order and calls `row` for each result row.
void for_each_row(const std::string& sql, const std::vector<DbValue>& params,
    const std::function<void(SQLite::Statement&)>& row);

// Runs a statement that returns no rows; returns the number of rows it changed.
int execute(const std::string& sql, const std::vector<DbValue>& params);

// The first column of the first row, or NULL when there is none.
DbValue select_value(const std::string& sql, const std::vector<DbValue>& params);

// Whether `sql` yields at least one row.
bool exists(const std::string& sql, const std::vector<DbValue>& params);

// The column `index` of the current row as a stored value.
DbValue column(SQLite::Statement& row, int index);

// Optional times: none is NULL.
DbValue time_to_db(const std::optional<util::Timestamp>& value);
std::optional<util::Timestamp> time_from_db(const DbValue& stored);

// JSON values whose column allows NULL: none and a JSON null are both NULL,
// and NULL reads back as none.
DbValue nullable_json_to_db(const std::optional<util::Value>& value);
std::optional<util::Value> nullable_json_from_db(const DbValue& stored);

// JSON values of NOT NULL columns.
DbValue json_to_db_value(const util::Value& value);
util::Value json_from_db_value(const DbValue& stored);

// The stored form of a record key given as any UUID text. Throws util::UuidError
// (an std::invalid_argument) for text that is not a UUID.
std::string key_to_db(std::string_view id);

// Texts of the form "?, ?, ?" with `count` parameters.
std::string placeholders(std::size_t count);

// The columns of `all` whose names are listed in `names`, in the order of `all`.
// Throws std::invalid_argument naming the first unknown name.
std::vector<ColumnValue> pick_columns(const std::vector<ColumnValue>& all, const std::vector<std::string>& names);

// Whole-row save of a record keyed by `id` (36-char text) with a creation time
// in `created_column`. `columns` are the other columns. When `created_at` is
// set it is written as well (update, insert when missing). When it is unset the
// row is updated without touching its creation time, or, when there is no row,
// inserted with the creation time `now`; `created_at` then holds the row's
// creation time. Runs in one transaction.
void save_with_creation(std::string_view table, const std::string& id, std::vector<ColumnValue> columns,
    std::string_view created_column, std::optional<util::Timestamp>& created_at, const util::Timestamp& now);

// Save restricted to named columns of the existing row `id`: throws
// RowNotFoundError when there is none. `all` holds every column but the key.
void save_fields(std::string_view table, const std::string& id, const std::vector<ColumnValue>& all,
    const std::vector<std::string>& names);

// Deletes the row `id` of `table`; returns the number of rows deleted (0 or 1).
int delete_row(std::string_view table, const std::string& id);

} // namespace corvanta::data::records
