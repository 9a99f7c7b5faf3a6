#pragma once
// Keeps the "system assets" (sound and picture records with is_system_asset)
// in step with the shipped folders assets/soundfiles and assets/images.
//
// A shipped file is identified by its asset key, the file name without its
// extension (letter case counts). A new key gets a new record; changed content
// replaces the stored file of the existing record in place (id kept); category
// (first sub-folder) and tags ("<key>.meta.json" beside the file) follow the
// shipped ones; a system asset whose key is no longer shipped is deleted unless
// some rule's stored JSON names its id. Records that are not system assets are
// never read or changed.
//
// Stored files follow the database: a replaced or orphaned file is removed only
// after the step's rows have committed (after the whole refresh for
// refresh_assets_once) and is kept when they roll back; files stored by a step
// that rolls back are removed. Replaced content keeps the record's file name.
//
// Stateless functions; they run on the start-up thread inside the start-up
// database command, on the calling thread's connection.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/setup_db.h"
#include "media/media_kinds.h"
#include "util/value.h"

namespace corvanta::media {

using data::LineWriter;

// The revision of the shipped sound and picture set; stored in
// AppSettings::assets_revision once synced.
inline constexpr std::int64_t SHIPPED_ASSETS_REVISION = 1;

// The outcome of one folder sync.
struct SyncCounts {
    std::int64_t created = 0;
    std::int64_t updated = 0;
    std::int64_t unchanged = 0;
    std::int64_t deleted_unused = 0;
    std::int64_t kept_used_orphan = 0;

    friend bool operator==(const SyncCounts&, const SyncCounts&) = default;
};

// The two shipped folders.
struct ShippedFolders {
    std::filesystem::path sounds;
    std::filesystem::path images;

    // get_resource_path("assets/soundfiles") and get_resource_path("assets/images").
    static ShippedFolders resolve();
};

// The files of `bundled_dir` (all depths) whose lower-cased extension is in
// `allowed_exts`, in descending order of their lower-cased path components.
std::vector<std::filesystem::path> iter_bundled_files(
    const std::filesystem::path& bundled_dir, const std::vector<std::string>& allowed_exts);

// SHA-256 of the file's bytes, 64 lower-case hex digits. Throws when unreadable.
std::string sha256_of_file(const std::filesystem::path& path);

// The asset key: the file name without its extension ("Door Bell.WAV" → "Door Bell").
std::string derive_system_asset_name(const std::filesystem::path& path);

// The first folder below `bundled_root` on the path; "" for a file directly in it.
std::string category_from_bundled_path(const std::filesystem::path& path, const std::filesystem::path& bundled_root);

// The "tags" of "<key>.meta.json" beside `path`, each element as text; an
// empty array when the sidecar is missing, unreadable, not JSON (a leading
// byte-order mark and nesting beyond util::MAX_NESTING included) or its "tags"
// is no array. A sidecar whose bytes are not UTF-8, or whose JSON is not an
// object, throws std::runtime_error.
util::Value tags_from_sidecar(const std::filesystem::path& path);

// Syncs one shipped folder into the records of `kind`, reporting through `log`
// (when given). Opens no transaction of its own beyond one per record change,
// so it joins the caller's transaction when there is one. A missing folder is
// reported and leaves the records alone. Other errors throw at once.
SyncCounts sync_bundled_dir(MediaKind kind, const std::filesystem::path& bundled_dir,
    const std::vector<std::string>& allowed_exts, const LineWriter& log = {});

// Syncs both folders (sounds first) and stores SHIPPED_ASSETS_REVISION, all in
// one transaction; then writes the summary line "[asset_sync] Refresh r<old>->r<new>: …"
// to `log` and, at info level, to the logger "baseapp.asset_sync". On an error
// everything rolls back (files stored meanwhile are removed, none were deleted)
// and the error is thrown.
void refresh_assets_once(const LineWriter& log = {}, const ShippedFolders& folders = ShippedFolders::resolve());

} // namespace corvanta::media
