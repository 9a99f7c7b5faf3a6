/*
 * Stores and reads sticker faces and sticker projects, both following one pattern. A fixed SELECT
 * text gets a tail with the condition or order, the rows go through a read function that picks
 * columns by position, and the finders return the resulting values. Writes go the other way: a
 * columns function turns the object into name and value pairs, which the shared record helpers
 * write whole or cut down to the named fields. Each save sets its time stamps on the object first,
 * since the pairs are taken from the object.
 */
#include "data/keypad_sticker_records.h"

#include <algorithm>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "core/clock.h"

#include "data/database.h"
#include "data/records_common.h"
#include "util/uuid.h"

namespace corvanta::data {

namespace {

using records::column;

// Exact, case-sensitive match; the partial saves use it to decide whether updated_at gets a new
// time.
bool names(const std::vector<std::string>& fields, std::string_view field)
{
    return std::find(fields.begin(), fields.end(), field) != fields.end();
}

// ---- KeypadSticker ----------------------------------------------------------

constexpr const char* STICKER_SELECT = R"(SELECT "id", "name", "group", "width_mm", "height_mm", "bg_color",
 "rounded_corners", "corner_radius_mm", "cut_border", "cut_border_width_mm", "icon_inset_mm", "icon_fit",
 "icon_offset_x", "icon_offset_y", "rotate_90", "created_at", "updated_at", "image_id" FROM "baseapp_keypadsticker")";

// Keeps NULL apart from 0: a missing size reads as an empty optional, not as a face of zero width.
std::optional<Decimal2> optional_decimal(const DbValue& stored)
{
    if (is_null(stored))
        return std::nullopt;
    return decimal_from_db(stored);
}

// The reverse of optional_decimal: an empty optional becomes NULL.
DbValue optional_decimal_to_db(const std::optional<Decimal2>& value)
{
    return value ? DbValue{decimal_to_db(*value)} : DbValue{};
}

// The numbers are positions in STICKER_SELECT, from 0 for id to 17 for image_id. A column added in
// the middle of that list shifts the ones after it, so both must change together.
KeypadSticker read_sticker(SQLite::Statement& row)
{
    KeypadSticker sticker;
    sticker.id = uuid_str_from_db(row.getColumn(0).getString());
    sticker.name = text_from_db(column(row, 1)).value_or("");
    sticker.group = text_from_db(column(row, 2)).value_or("");
    sticker.width_mm = optional_decimal(column(row, 3));
    sticker.height_mm = optional_decimal(column(row, 4));
    sticker.bg_color = text_from_db(column(row, 5)).value_or("");
    sticker.rounded_corners = bool_from_db(column(row, 6));
    sticker.corner_radius_mm = decimal_from_db(column(row, 7));
    sticker.cut_border = bool_from_db(column(row, 8));
    sticker.cut_border_width_mm = decimal_from_db(column(row, 9));
    sticker.icon_inset_mm = decimal_from_db(column(row, 10));
    sticker.icon_fit = text_from_db(column(row, 11)).value_or("");
    sticker.icon_offset_x = decimal_from_db(column(row, 12));
    sticker.icon_offset_y = decimal_from_db(column(row, 13));
    sticker.rotate_90 = bool_from_db(column(row, 14));
    sticker.created_at = records::time_from_db(column(row, 15));
    sticker.updated_at = records::time_from_db(column(row, 16));
    // A NULL leaves image_id empty; other text is converted in the same way as the sticker's own
    // id.
    if (auto image = text_from_db(column(row, 17)))
        sticker.image_id = uuid_str_from_db(*image);
    return sticker;
}

// The tail is joined to the SQL as it stands, so it must be fixed text; values belong in params,
// one for each question mark in the tail.
std::vector<KeypadSticker> query_stickers(const std::string& tail, const std::vector<DbValue>& params)
{
    std::vector<KeypadSticker> stickers;
    records::for_each_row(
        std::string(STICKER_SELECT) + tail, params, [&](SQLite::Statement& row) { stickers.push_back(read_sticker(row)); });
    return stickers;
}

// Every column but the key and the creation time.
std::vector<ColumnValue> sticker_columns(const KeypadSticker& sticker)
{
    // The names here are also the ones a partial save can choose from, besides created_at.
    // Building the list converts image_id through key_to_db, so a malformed picture id throws
    // before anything is written.
    return {
        {"name", sticker.name},
        {"group", sticker.group},
        {"width_mm", optional_decimal_to_db(sticker.width_mm)},
        {"height_mm", optional_decimal_to_db(sticker.height_mm)},
        {"bg_color", sticker.bg_color},
        {"rounded_corners", bool_to_db(sticker.rounded_corners)},
        {"corner_radius_mm", decimal_to_db(sticker.corner_radius_mm)},
        {"cut_border", bool_to_db(sticker.cut_border)},
        {"cut_border_width_mm", decimal_to_db(sticker.cut_border_width_mm)},
        {"icon_inset_mm", decimal_to_db(sticker.icon_inset_mm)},
        {"icon_fit", sticker.icon_fit},
        {"icon_offset_x", decimal_to_db(sticker.icon_offset_x)},
        {"icon_offset_y", decimal_to_db(sticker.icon_offset_y)},
        {"rotate_90", bool_to_db(sticker.rotate_90)},
        {"updated_at", records::time_to_db(sticker.updated_at)},
        {"image_id", sticker.image_id ? DbValue{records::key_to_db(*sticker.image_id)} : DbValue{}},
    };
}

// ---- KeypadStickerProject ---------------------------------------------------

constexpr const char* PROJECT_SELECT
    = R"(SELECT "id", "name", "project_json", "created_at", "updated_at" FROM "baseapp_keypadstickerproject")";

// Positions follow PROJECT_SELECT, 0 to 4, and must change with it.
KeypadStickerProject read_project(SQLite::Statement& row)
{
    KeypadStickerProject project;
    project.id = uuid_str_from_db(row.getColumn(0).getString());
    project.name = text_from_db(column(row, 1)).value_or("");
    project.project_json = records::json_from_db_value(column(row, 2));
    project.created_at = records::time_from_db(column(row, 3));
    project.updated_at = records::time_from_db(column(row, 4));
    return project;
}

std::vector<KeypadStickerProject> query_projects(const std::string& tail, const std::vector<DbValue>& params)
{
    std::vector<KeypadStickerProject> projects;
    records::for_each_row(
        std::string(PROJECT_SELECT) + tail, params, [&](SQLite::Statement& row) { projects.push_back(read_project(row)); });
    return projects;
}

// Leaves out created_at as sticker_columns does: a whole save hands it to save_with_creation
// separately, and a partial save appends it.
std::vector<ColumnValue> project_columns(const KeypadStickerProject& project)
{
    return {
        {"name", project.name},
        {"project_json", records::json_to_db_value(project.project_json)},
        {"updated_at", records::time_to_db(project.updated_at)},
    };
}

} // namespace

// ---- KeypadSticker ----------------------------------------------------------

KeypadSticker::KeypadSticker()
    : id(util::new_uuid_str())
{
}

void KeypadSticker::save()
{
    // One clock reading serves both stamps, so a first save does not give created_at and
    // updated_at times a moment apart.
    const auto now = record_clock().utc_now();
    // Must come before sticker_columns, which copies the value from the object. If the write then
    // throws, the object keeps the new time although the row does not have it.
    updated_at = now;
    records::save_with_creation(TABLE, id, sticker_columns(*this), "created_at", created_at, now);
}

void KeypadSticker::save(const std::vector<std::string>& update_fields)
{
    // Stamped before the columns are gathered; otherwise the old time would be written. When the
    // field is not named, the object's value stays as it was.
    if (names(update_fields, "updated_at"))
        updated_at = record_clock().utc_now();
    auto all = sticker_columns(*this);
    // Added here so that a caller may name created_at; it is written as the object holds it, with
    // no new stamp.
    all.push_back({"created_at", records::time_to_db(created_at)});
    records::save_fields(TABLE, id, all, update_fields);
}

void KeypadSticker::remove() const { records::delete_row(TABLE, id); }

std::optional<KeypadSticker> KeypadSticker::find(std::string_view id)
{
    // The id is converted to its stored form before comparing, so other spellings of the same UUID
    // find the same row.
    auto stickers = query_stickers(R"( WHERE "id" = ?)", {records::key_to_db(id)});
    if (stickers.empty())
        return std::nullopt;
    return std::move(stickers.front());
}

bool KeypadSticker::exists(std::string_view id)
{
    return records::exists(R"(SELECT 1 FROM "baseapp_keypadsticker" WHERE "id" = ?)", {records::key_to_db(id)});
}

// Order by character codes puts capitals before small letters: "Zebra" comes before "apple".
std::vector<KeypadSticker> KeypadSticker::all() { return query_stickers(R"( ORDER BY "name" ASC)", {}); }

std::vector<KeypadSticker> KeypadSticker::using_image(std::string_view image_id)
{
    return query_stickers(R"( WHERE "image_id" = ? ORDER BY "name" ASC)", {records::key_to_db(image_id)});
}

int KeypadSticker::clear_image(std::string_view image_id)
{
    // Touches image_id alone, so the stickers keep their updated_at. Sticker objects already in
    // memory still carry the old id, and saving one whole would write it back.
    return records::execute(
        R"(UPDATE "baseapp_keypadsticker" SET "image_id" = NULL WHERE "image_id" = ?)", {records::key_to_db(image_id)});
}

// ---- KeypadStickerProject ---------------------------------------------------

KeypadStickerProject::KeypadStickerProject()
    : id(util::new_uuid_str())
{
}

// Same order as for a sticker: read the clock once, stamp the object, then collect its columns.
void KeypadStickerProject::save()
{
    const auto now = record_clock().utc_now();
    updated_at = now;
    records::save_with_creation(TABLE, id, project_columns(*this), "created_at", created_at, now);
}

// As for stickers, a new time is set only when updated_at is named, and before the columns are
// collected.
void KeypadStickerProject::save(const std::vector<std::string>& update_fields)
{
    if (names(update_fields, "updated_at"))
        updated_at = record_clock().utc_now();
    auto all = project_columns(*this);
    all.push_back({"created_at", records::time_to_db(created_at)});
    records::save_fields(TABLE, id, all, update_fields);
}

void KeypadStickerProject::remove() const { records::delete_row(TABLE, id); }

std::optional<KeypadStickerProject> KeypadStickerProject::find(std::string_view id)
{
    auto projects = query_projects(R"( WHERE "id" = ?)", {records::key_to_db(id)});
    if (projects.empty())
        return std::nullopt;
    return std::move(projects.front());
}

std::vector<KeypadStickerProject> KeypadStickerProject::all() { return query_projects("", {}); }

std::vector<KeypadStickerProject> KeypadStickerProject::newest_first()
{
    // Projects with equal times come in no fixed order, and SQLite would put a NULL time last, as
    // it sorts NULL lowest.
    return query_projects(R"( ORDER BY "updated_at" DESC)", {});
}

} // namespace corvanta::data
