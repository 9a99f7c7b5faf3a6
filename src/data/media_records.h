#pragma once
// The stored sounds and pictures of the media library: rows of
// baseapp_audiofile and baseapp_imagefile, each with one file in the media
// folder (data/media_storage.h) named "audio/<id><ext>" or "images/<id><ext>".
//
// Plain values; the static functions are their repository and work on the
// calling thread's connection, so any thread may call them. Ids are the
// 36-character hyphenated UUID text; functions taking ids accept any UUID text
// form and throw util::UuidError (an std::invalid_argument) for other text
// before any query runs. Neither record has a default ordering: queries that
// promise no order return the database's order.
//
// Files and rows: store_file() writes content at once (outside any
// transaction) and sets `file`; save() writes the row. remove() deletes the
// row (and its dependents) in one transaction and removes the file only after
// that commits; a failed removal is logged, never raised.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/translate.h"
#include "util/timestamp.h"
#include "util/value.h"

namespace corvanta::data {

// Reads a sound file's playing time; none when it cannot be read as audio.
// Must not throw.
using DurationReader = std::function<std::optional<std::chrono::microseconds>(const std::filesystem::path&)>;

// Installs the reader that AudioFile::save measures with (the media library
// installs the real one at start-up; without one every duration is none).
// Thread-safe.
void set_duration_reader(DurationReader reader);

// The fields both records share, in column order.
struct MediaFile {
    std::string id; // a new random UUID for every new object
    std::string name;
    std::string file; // name relative to the media folder; empty: no file
    std::optional<util::Timestamp> created_at; // stamped by the first save
    std::string category;
    util::Value tags = util::Value::array();
    bool is_system_asset = false;
    std::optional<std::string> system_asset_name;
    std::optional<std::string> system_asset_hash;

    std::string str() const { return name; }

    // The stored file's absolute path. Throws std::invalid_argument when the
    // record has no file, MediaPathError when its name escapes the media folder.
    std::filesystem::path file_path() const;
    // "/media/" + file as a URI path (bytes other than letters, digits and
    // _.-~/!*()' percent-encoded); "" when there is no file.
    std::string url() const;
};

// The queries both records answer. R is AudioFile or ImageFile.
template <class R>
struct MediaRepository {
    static std::optional<R> find(std::string_view id);
    static bool exists(std::string_view id);
    static std::vector<R> all();
    // The records whose key is among `ids`; each once, in the database's order.
    static std::vector<R> find_many(const std::vector<std::string>& ids);
    // Only the keys (36-char text) of those records.
    static std::vector<std::string> ids_among(const std::vector<std::string>& ids);
    // Whether some record's system_asset_name is exactly `name`.
    static bool system_asset_name_exists(std::string_view name);
    // Every system_asset_name that is not none.
    static std::vector<std::string> system_asset_names();
    // The system assets whose system_asset_name is exactly `name`, lowest id first.
    static std::vector<R> system_assets_named(std::string_view name);
    // The system assets whose system_asset_name is none or not among `names`.
    static std::vector<R> system_assets_not_named(const std::vector<std::string>& names);
    // Deletes the record `id` (with its file; nothing when there is none).
    static void remove(std::string_view id);
};

struct AudioFile : MediaFile, MediaRepository<AudioFile> {
    static constexpr const char* TABLE = "baseapp_audiofile";

    std::optional<std::chrono::microseconds> duration;

    AudioFile();

    // "audio/" + id + the lower-cased extension of `filename`.
    static std::string upload_to(std::string_view id, std::string_view filename);

    // Stores content as this record's file under upload_to(id, filename) (or a
    // free variant) and sets `file`; the row is not saved. The previous file,
    // if any, stays where it is.
    void store_file(std::string_view content, std::string_view filename);
    void store_file_from(const std::filesystem::path& source, std::string_view filename);

    // Measures the stored file, then writes every column (update, insert when
    // missing) with that duration. A record without a file is refused with
    // std::invalid_argument before anything is written.
    void save();
    // The same, writing only the named columns and `duration` of the existing
    // row (RowNotFoundError when there is none; std::invalid_argument for a
    // name that is no column).
    void save(const std::vector<std::string>& update_fields);
    void remove() const;
    using MediaRepository<AudioFile>::remove;

    // "" without a (non-zero) duration; "7.50 sec" under a minute; else
    // "M:SS min" from the duration rounded half to even to whole seconds.
    // Both templates go through `translate` first.
    std::string duration_display(const Translate& translate = {}) const;
};

struct ImageFile : MediaFile, MediaRepository<ImageFile> {
    static constexpr const char* TABLE = "baseapp_imagefile";

    ImageFile();

    // "images/" + id + the lower-cased extension of `filename`.
    static std::string upload_to(std::string_view id, std::string_view filename);

    void store_file(std::string_view content, std::string_view filename);
    void store_file_from(const std::filesystem::path& source, std::string_view filename);

    // Writes every column (update, insert when missing).
    void save();
    // Writes only the named columns of the existing row.
    void save(const std::vector<std::string>& update_fields);
    // Deletes the row and empties the picture of the stickers showing it, in
    // one transaction; the file goes after the commit.
    void remove() const;
    using MediaRepository<ImageFile>::remove;
};

} // namespace corvanta::data
