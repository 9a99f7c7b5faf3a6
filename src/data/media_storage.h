#pragma once
// The media folder: where the stored files of sound and picture records live
// (BACKEND_PATH/"media" unless a test points it elsewhere). Records keep a
// file's name relative to this folder, with forward slashes ("audio/<id>.wav").
//
// Names handed to these functions come from records and uploads and are never
// trusted: a name that is absolute, holds "..", a backslash, an empty or "."
// component, or that would resolve outside the folder (through a symbolic
// link, say) is refused with MediaPathError before anything is touched.
//
// Files are created with O_EXCL, so two writers never share a name: when the
// wanted name is taken, the file goes under a free variant instead
// ("audio/<id>_a1B2c3D.wav") and the caller learns the name actually used.
//
// Stored files follow the database transaction open on the calling thread
// (data/database.h), at whatever level it was opened: removals wait for the
// outermost commit, files stored inside a level that rolls back are removed
// again and files set aside go back under their names. Free functions, no
// shared state beyond the test seams; callable from any thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data/database.h"

namespace corvanta::data {

// A stored-file name that is not confined to the media folder.
class MediaPathError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The media folder: the override when set, else BACKEND_PATH()/"media".
std::filesystem::path media_root();
// Test seam: points the media folder at `path` (nullopt: back to the default).
void set_media_root(std::optional<std::filesystem::path> path);

// The extension of an uploaded file's name: from the last dot of its last
// component ("/" and "\" both separate), dot included, as given; empty when
// the component has no dot or only leading dots (".hidden").
std::string upload_extension(std::string_view filename);

// Upload names: "audio/" or "images/", the record id as given (36-char text),
// then the lower-cased extension of `filename`.
std::string audio_file_upload_to(std::string_view record_id, std::string_view filename);
std::string image_file_upload_to(std::string_view record_id, std::string_view filename);

// The absolute path of a stored name. Throws MediaPathError for a name that
// escapes the media folder.
std::filesystem::path stored_file_path(std::string_view name);

// Whether a regular file is stored under `name` (false for names that escape).
bool stored_file_exists(std::string_view name);

// Stores content under `name` (or a free variant of it) and returns the name
// used. Missing folders are made. Before the name is returned the content, the
// file's folder and every folder made for it are flushed to the disk, so a row
// saved afterwards never points at a file that a power cut could leave empty.
// A partly written or unflushed file is removed again and the error thrown
// (std::filesystem::filesystem_error, MediaPathError). Inside a Transaction
// the file is removed again when that level rolls back.
std::string store_file_bytes(std::string_view name, std::string_view content);
std::string store_file_copy(std::string_view name, const std::filesystem::path& source);

// Removes the stored file `name` at once; a missing file is no error. Throws
// std::filesystem::filesystem_error or MediaPathError.
void delete_stored_file(std::string_view name);

// Called with the error text when a deferred removal fails.
using RemovalFailure = std::function<void(const std::string& error)>;

// Removes the stored file `name` once the calling thread's outermost
// Transaction commits (at once when none is open); nothing is removed when the
// level it was asked in rolls back. A failure is not raised: it goes to
// `on_failure`, or is logged as a warning on "app" when none is given. An
// empty name does nothing.
void remove_stored_file_after_commit(std::string name, RemovalFailure on_failure = {});

// Frees the name of the stored file `name` for new content, reversibly. With a
// Transaction open, the file moves to a free variant of its name that is
// removed once the outermost transaction commits and moved back when the level
// it was set aside in rolls back; with none open, the file is removed at once.
// A missing file is nothing to do. When the file cannot be moved (or removed)
// it stays under its name, the failure goes to `on_failure` (or is logged as a
// warning on "app") and false is returned. An empty name does nothing.
bool set_aside_stored_file(const std::string& name, RemovalFailure on_failure = {});

// Flushes an open file or folder to the disk: 0, or -1 with errno set (as fsync).
using SyncCall = std::function<int(int fd, const std::filesystem::path& path)>;

// Test seam: replaces ::fsync for stored files and their folders (empty: back to fsync).
void set_sync_call(SyncCall call);

// The transaction that changes stored files: any Transaction carries them, so
// this name only tells the reader what the transaction is for.
using MediaFileTransaction = Transaction;

} // namespace corvanta::data
