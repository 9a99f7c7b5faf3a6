/*
 * Maps VirtualScreen objects to rows of baseapp_virtualscreen and back. find and all share query,
 * which extends one fixed SELECT and converts each row through read_row. Both saves start from
 * columns_of and differ in how they treat the creation time. The name and sort order lookups ask
 * the database directly and build no objects.
 */
#include "data/virtual_screen_record.h"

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

// The order here fixes the indexes 0 to 3 used in read_row; change both together.
constexpr const char* SELECT = R"(SELECT "id", "name", "sort_order", "created_at" FROM "baseapp_virtualscreen")";

VirtualScreen read_row(SQLite::Statement& row)
{
    VirtualScreen screen;
    screen.id = uuid_str_from_db(row.getColumn(0).getString());
    screen.name = text_from_db(column(row, 1)).value_or("");
    screen.sort_order = int_from_db(column(row, 2));
    screen.created_at = records::time_from_db(column(row, 3));
    return screen;
}

std::vector<VirtualScreen> query(const std::string& tail, const std::vector<DbValue>& params)
{
    std::vector<VirtualScreen> screens;
    records::for_each_row(
        std::string(SELECT) + tail, params, [&](SQLite::Statement& row) { screens.push_back(read_row(row)); });
    return screens;
}

// The key and "created_at" are missing on purpose: the save functions pass them separately.
std::vector<ColumnValue> columns_of(const VirtualScreen& screen)
{
    return {{"name", screen.name}, {"sort_order", screen.sort_order}};
}

} // namespace

VirtualScreen::VirtualScreen()
    : id(util::new_uuid_str())
{
}

void VirtualScreen::save()
{
    records::save_with_creation(TABLE, id, columns_of(*this), "created_at", created_at, record_clock().utc_now());
}

void VirtualScreen::save(const std::vector<std::string>& update_fields)
{
    auto all = columns_of(*this);
    // Makes "created_at" a valid name for a partial save, which writes the value held by the
    // object, not the current time.
    all.push_back({"created_at", records::time_to_db(created_at)});
    records::save_fields(TABLE, id, all, update_fields);
}

void VirtualScreen::remove() const { records::delete_row(TABLE, id); }

std::optional<VirtualScreen> VirtualScreen::find(std::string_view id)
{
    auto screens = query(R"( WHERE "id" = ?)", {records::key_to_db(id)});
    if (screens.empty())
        return std::nullopt;
    return std::move(screens.front());
}

bool VirtualScreen::exists(std::string_view id)
{
    return records::exists(R"(SELECT 1 FROM "baseapp_virtualscreen" WHERE "id" = ?)", {records::key_to_db(id)});
}

// Screens with equal sort_order fall back to name order, so ties don't come out in an arbitrary
// order.
std::vector<VirtualScreen> VirtualScreen::all() { return query(R"( ORDER BY "sort_order" ASC, "name" ASC)", {}); }

// Pass the screen's own id when renaming it; otherwise its stored row would count as a clash with
// itself. A new screen needs no exclusion.
bool VirtualScreen::name_taken(std::string_view name, std::optional<std::string_view> exclude_id)
{
    // NOCASE folds the ASCII letters only, as the writers' check requires.
    if (exclude_id)
        return records::exists(
            R"(SELECT 1 FROM "baseapp_virtualscreen" WHERE "name" = ? COLLATE NOCASE AND NOT ("id" = ?))",
            {std::string(name), records::key_to_db(*exclude_id)});
    return records::exists(
        R"(SELECT 1 FROM "baseapp_virtualscreen" WHERE "name" = ? COLLATE NOCASE)", {std::string(name)});
}

std::optional<std::int64_t> VirtualScreen::max_sort_order()
{
    const auto value = records::select_value(R"(SELECT MAX("sort_order") FROM "baseapp_virtualscreen")", {});
    // MAX over an empty table gives one row holding NULL, not zero rows. Returning nullopt keeps
    // "no screens" apart from a highest order of 0.
    if (is_null(value))
        return std::nullopt;
    return int_from_db(value);
}

} // namespace corvanta::data
