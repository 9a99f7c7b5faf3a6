/*
 * Keeps the records of audio and image files and ties each row to its stored file. Templates
 * shared by both types build the SQL, read rows and write columns; a compile-time flag adds the
 * duration column for audio alone. A caller first stores the bytes, which sets the record's file
 * name, and then saves the row. Audio saves also measure the file through a replaceable reader,
 * whose shared slot is guarded by a mutex. Removal deletes the row in a transaction and leaves the
 * file until the commit.
 */
#include "data/media_records.h"

#include <cctype>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "core/clock.h"
#include "data/converters.h"
#include "data/database.h"
#include "util/message_id.h"
#include "data/keypad_sticker_records.h"
#include "data/media_storage.h"
#include "data/records_common.h"
#include "util/interpolate.h"
#include "util/numeric.h"
#include "util/uuid.h"

namespace corvanta::data {

namespace {

using records::column;

std::mutex g_reader_mutex;
DurationReader g_reader;

// Gives no duration when no reader is set, and the audio saves then store NULL over an earlier
// value.
std::optional<std::chrono::microseconds> measure(const std::filesystem::path& path)
{
    DurationReader reader;
    {
        std::lock_guard lock(g_reader_mutex);
        // Copied out so that the reader runs without the lock: a slow file does not hold up
        // set_duration_reader, and a reader may call it without deadlock. A replaced reader can
        // therefore still be running after the change.
        reader = g_reader;
    }
    if (!reader)
        return std::nullopt;
    return reader(path);
}

template <class R>
constexpr bool HAS_DURATION = std::is_same_v<R, AudioFile>;

// The order of columns is the one read_row counts by. The optional duration goes last, at position
// 9, so positions 0 to 8 are the same for both types.
template <class R>
std::string select_sql()
{
    std::string sql = R"(SELECT "id", "name", "file", "created_at", "category", "tags", "is_system_asset",)"
                      R"( "system_asset_name", "system_asset_hash")";
    if constexpr (HAS_DURATION<R>)
        sql += R"(, "duration")";
    return sql + R"( FROM ")" + R::TABLE + "\"";
}

template <class R>
R read_row(SQLite::Statement& row)
{
    R record;
    record.id = uuid_str_from_db(row.getColumn(0).getString());
    record.name = text_from_db(column(row, 1)).value_or("");
    record.file = text_from_db(column(row, 2)).value_or("");
    record.created_at = records::time_from_db(column(row, 3));
    record.category = text_from_db(column(row, 4)).value_or("");
    record.tags = records::json_from_db_value(column(row, 5));
    record.is_system_asset = bool_from_db(column(row, 6));
    record.system_asset_name = text_from_db(column(row, 7));
    record.system_asset_hash = text_from_db(column(row, 8));
    if constexpr (HAS_DURATION<R>) {
        const auto stored = column(row, 9);
        if (!is_null(stored))
            record.duration = duration_from_db(stored);
    }
    return record;
}

template <class R>
std::vector<R> query(const std::string& tail, const std::vector<DbValue>& params)
{
    std::vector<R> found;
    records::for_each_row(select_sql<R>() + tail, params, [&](SQLite::Statement& row) { found.push_back(read_row<R>(row)); });
    return found;
}

// Converts every id before a query is built, so one malformed id fails the whole call rather than
// being skipped.
std::vector<DbValue> keys_of(const std::vector<std::string>& ids)
{
    std::vector<DbValue> keys;
    keys.reserve(ids.size());
    for (const auto& id : ids)
        keys.emplace_back(records::key_to_db(id));
    return keys;
}

// Callers deal with an empty list before they get here, so the count is at least 1.
std::string in_list(std::size_t count) { return "(" + records::placeholders(count) + ")"; }

template <class R>
std::vector<ColumnValue> columns_of(const R& record)
{
    std::vector<ColumnValue> columns{
        {"name", record.name},
        {"file", record.file},
        {"category", record.category},
        {"tags", records::json_to_db_value(record.tags)},
        {"is_system_asset", bool_to_db(record.is_system_asset)},
        {"system_asset_name", db_text(record.system_asset_name)},
        {"system_asset_hash", db_text(record.system_asset_hash)},
    };
    // An unknown duration is stored as NULL, which keeps it apart from a measured length of zero.
    if constexpr (HAS_DURATION<R>)
        columns.push_back({"duration", record.duration ? DbValue{duration_to_db(*record.duration)} : DbValue{}});
    return columns;
}

template <class R>
void save_all(R& record)
{
    records::save_with_creation(R::TABLE, record.id, columns_of(record), "created_at", record.created_at,
        record_clock().utc_now());
}

template <class R>
void save_named(const R& record, const std::vector<std::string>& update_fields)
{
    // created_at joins the choice of columns here because columns_of leaves it to
    // save_with_creation.
    auto all = columns_of(record);
    all.push_back({"created_at", records::time_to_db(record.created_at)});
    records::save_fields(R::TABLE, record.id, all, update_fields);
}

// Deletes the row in one transaction; the stored file goes once the outermost
// transaction on this thread commits (a caller's, when this one is nested).
template <class R>
void remove_record(const R& record)
{
    // Opened before the first change so that clearing the stickers and deleting the row belong
    // together. The stickers let go of the picture first, so the row is not deleted while they
    // still refer to it.
    MediaFileTransaction transaction;
    if constexpr (std::is_same_v<R, ImageFile>)
        KeypadSticker::clear_image(record.id);
    records::delete_row(R::TABLE, record.id);
    remove_stored_file_after_commit(record.file);
    transaction.commit();
}

} // namespace

void set_duration_reader(DurationReader reader)
{
    std::lock_guard lock(g_reader_mutex);
    g_reader = std::move(reader);
}

std::filesystem::path MediaFile::file_path() const
{
    // The audio saves rely on this throw to stop before writing a record that has no file.
    if (file.empty())
        throw std::invalid_argument("The 'file' attribute has no file associated with it.");
    return stored_file_path(file);
}

std::string MediaFile::url() const
{
    if (file.empty())
        return {};
    // The name as a URI path: every byte but the unreserved ones and /~!*()' is percent-encoded.
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string url = "/media/";
    // Works byte by byte on the UTF-8 name: "a b.png" gives "/media/a%20b.png", and "é", the bytes
    // C3 A9, gives "%C3%A9". A backslash becomes a slash.
    for (const char c : file) {
        // Unsigned, because a negative char is not a valid argument for isalnum and would give a
        // wrong index into HEX.
        const auto byte = static_cast<unsigned char>(c);
        // The range check keeps out bytes above 0x7F, which some locales count as letters.
        if (std::isalnum(byte) && byte < 0x80)
            url += c;
        else if (std::string_view("_.-~/!*()'").find(c) != std::string_view::npos)
            url += c;
        else if (c == '\\')
            url += '/';
        else {
            url += '%';
            url += HEX[byte >> 4];
            url += HEX[byte & 0x0F];
        }
    }
    return url;
}

template <class R>
std::optional<R> MediaRepository<R>::find(std::string_view id)
{
    auto found = query<R>(R"( WHERE "id" = ?)", {records::key_to_db(id)});
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

template <class R>
bool MediaRepository<R>::exists(std::string_view id)
{
    return records::exists(std::string(R"(SELECT 1 FROM ")") + R::TABLE + R"(" WHERE "id" = ?)", {records::key_to_db(id)});
}

template <class R>
std::vector<R> MediaRepository<R>::all()
{
    return query<R>("", {});
}

template <class R>
std::vector<R> MediaRepository<R>::find_many(const std::vector<std::string>& ids)
{
    // An empty list is answered without a query. Otherwise a repeated id yields its record once,
    // an unknown id yields nothing, and the result does not follow the order of ids.
    if (ids.empty())
        return {};
    auto keys = keys_of(ids);
    return query<R>(R"( WHERE "id" IN )" + in_list(keys.size()), keys);
}

template <class R>
std::vector<std::string> MediaRepository<R>::ids_among(const std::vector<std::string>& ids)
{
    if (ids.empty())
        return {};
    // The ids come back as read from the database, so their spelling may differ from the caller's
    // if it passed another UUID form.
    auto keys = keys_of(ids);
    std::vector<std::string> found;
    records::for_each_row(std::string(R"(SELECT "id" FROM ")") + R::TABLE + R"(" WHERE "id" IN )" + in_list(keys.size()),
        keys, [&](SQLite::Statement& row) { found.push_back(uuid_str_from_db(row.getColumn(0).getString())); });
    return found;
}

template <class R>
bool MediaRepository<R>::system_asset_name_exists(std::string_view name)
{
    return records::exists(
        std::string(R"(SELECT 1 FROM ")") + R::TABLE + R"(" WHERE "system_asset_name" = ?)", {std::string(name)});
}

template <class R>
std::vector<std::string> MediaRepository<R>::system_asset_names()
{
    std::vector<std::string> names;
    records::for_each_row(
        std::string(R"(SELECT "system_asset_name" FROM ")") + R::TABLE + R"(" WHERE "system_asset_name" IS NOT NULL)", {},
        [&](SQLite::Statement& row) { names.push_back(text_from_db(column(row, 0)).value_or("")); });
    return names;
}

template <class R>
std::vector<R> MediaRepository<R>::system_assets_named(std::string_view name)
{
    // Several rows may share a name; the order by id makes their sequence the same on each call.
    return query<R>(R"( WHERE "is_system_asset" = 1 AND "system_asset_name" = ? ORDER BY "id" ASC)", {std::string(name)});
}

template <class R>
std::vector<R> MediaRepository<R>::system_assets_not_named(const std::vector<std::string>& names)
{
    // With no names to keep out, all system assets match.
    if (names.empty())
        return query<R>(R"( WHERE "is_system_asset" = 1)", {});
    std::vector<DbValue> params(names.begin(), names.end());
    // NULL needs its own test: in SQL, NULL NOT IN (...) is not true, so system assets without a
    // name would be left out.
    return query<R>(R"( WHERE "is_system_asset" = 1 AND ("system_asset_name" IS NULL OR "system_asset_name" NOT IN )"
            + in_list(params.size()) + ")",
        params);
}

template <class R>
void MediaRepository<R>::remove(std::string_view id)
{
    // Goes through the record's own remove, so the stored file and a picture's stickers are
    // handled too. An unknown id does nothing.
    if (auto record = find(id))
        record->remove();
}

// The template bodies are in this source file, so both types are instantiated here for other files
// to link against; a further record type needs its own line.
template struct MediaRepository<AudioFile>;
template struct MediaRepository<ImageFile>;

AudioFile::AudioFile() { id = util::new_uuid_str(); }

std::string AudioFile::upload_to(std::string_view id, std::string_view filename)
{
    return audio_file_upload_to(id, filename);
}

void AudioFile::store_file(std::string_view content, std::string_view filename)
{
    // Changes only the object; the row learns the new name at the next save. If storing throws,
    // file keeps its old value.
    file = store_file_bytes(upload_to(id, filename), content);
}

void AudioFile::store_file_from(const std::filesystem::path& source, std::string_view filename)
{
    file = store_file_copy(upload_to(id, filename), source);
}

void AudioFile::save()
{
    duration = measure(file_path()); // refuses a record without a file before any write
    save_all(*this);
}

void AudioFile::save(const std::vector<std::string>& update_fields)
{
    // Measured on every partial save, whatever fields are named, so the file must exist even for a
    // change of name. The extra field below writes the result.
    duration = measure(file_path());
    auto names = update_fields;
    names.emplace_back("duration");
    save_named(*this, names);
}

void AudioFile::remove() const { remove_record(*this); }

std::string AudioFile::duration_display(const Translate& translate) const
{
    // Unknown and zero lengths both show as empty text.
    if (!duration || duration->count() == 0)
        return {};
    const double total = static_cast<double>(duration->count()) / 1e6;
    // Below a minute two decimals are shown: 12.5 seconds gives "12.50 sec" before translation.
    if (total < 60)
        return util::interpolate(translate_text(translate, N_("%(seconds).2f sec")), {{"seconds", total}});
    // Rounded to whole seconds before the split, so the seconds part never reaches 60: 119.6
    // becomes 120 and shows "2:00 min". Halves go to the even number: 61.5 becomes 62, "1:02 min".
    const auto whole = util::round_half_even_to_int(total);
    return util::interpolate(
        translate_text(translate, N_("%(minutes)d:%(seconds)02d min")), {{"minutes", whole / 60}, {"seconds", whole % 60}});
}

ImageFile::ImageFile() { id = util::new_uuid_str(); }

std::string ImageFile::upload_to(std::string_view id, std::string_view filename)
{
    return image_file_upload_to(id, filename);
}

void ImageFile::store_file(std::string_view content, std::string_view filename)
{
    file = store_file_bytes(upload_to(id, filename), content);
}

void ImageFile::store_file_from(const std::filesystem::path& source, std::string_view filename)
{
    file = store_file_copy(upload_to(id, filename), source);
}

// Unlike audio, nothing is measured, so the file name is not checked and an empty one is passed on
// to the database.
void ImageFile::save() { save_all(*this); }

void ImageFile::save(const std::vector<std::string>& update_fields) { save_named(*this, update_fields); }

void ImageFile::remove() const { remove_record(*this); }

} // namespace corvanta::data
