/*
 * Writes, moves and deletes files under the media folder and ties these changes to the transaction
 * open on the calling thread. Both ways of storing feed chunks into one writer, which checks the
 * name, creates the file exclusively, flushes it and its folder and returns the name used; a
 * rollback hook then takes the file away again. Setting a file aside renames it to a random
 * variant, with one hook to move it back on rollback and another to delete it after the commit.
 * Names are checked first as text, then by the folder they resolve to on disk.
 */
#include "data/media_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <system_error>

#include "core/app_info.h"
#include "core/logger.h"
#include "util/unicode.h"
#include "util/value.h"

namespace corvanta::data {

namespace fs = std::filesystem;

namespace {

std::mutex g_root_mutex;
std::optional<fs::path> g_root_override;

std::mutex g_sync_mutex;
SyncCall g_sync_call;

// Bytes store_file_copy reads at a time; store_file_bytes hands over its whole content as one
// chunk instead.
constexpr std::size_t CHUNK = 65536;
// In store() the wanted name uses up the first attempt, leaving 99 variants; set_aside_stored_file
// spends all 100 on variants.
constexpr int MAX_NAME_ATTEMPTS = 100;

// Refuses names that could leave the media folder, before any path is built.
void check_name(std::string_view name)
{
    if (name.empty())
        throw MediaPathError("Empty stored file name");
    // A NUL must be refused because system calls take the path as a C string: "a.wav", NUL, "x"
    // would pass as one name here but open "a.wav".
    if (name.front() == '/' || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        throw MediaPathError("Stored file name outside the media folder: " + util::repr_string(name));
    // Takes the name apart at each slash: "audio/x.wav" gives "audio" and "x.wav". A doubled or
    // trailing slash yields an empty part and is refused.
    std::size_t start = 0;
    while (true) {
        const auto end = name.find('/', start);
        const auto part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            throw MediaPathError("Stored file name outside the media folder: " + util::repr_string(name));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

// Compares whole components rather than text, so "/srv/media2" is not within "/srv/media". A path
// equal to the root counts as within.
bool is_within(const fs::path& path, const fs::path& root)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty())
            continue; // a trailing separator of the root
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

// The folder that will hold `full`, resolved through existing links, must stay
// inside the resolved media folder.
void check_confined(const fs::path& full, std::string_view name)
{
    // weakly_canonical resolves the part of a path that exists and only normalises the rest, so
    // this works before the folders are made. Both sides are resolved, so a media folder that is
    // itself reached through a link still matches. The last component of `full` is not resolved
    // here.
    const auto root = fs::weakly_canonical(media_root());
    const auto parent = fs::weakly_canonical(full.parent_path());
    if (!is_within(parent, root))
        throw MediaPathError("Stored file name outside the media folder: " + util::repr_string(name));
}

// "audio/x.wav" → "audio/x_<7 random letters and digits>.wav"
std::string free_variant(std::string_view name)
{
    static constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One engine for each thread, so no lock is needed. The names need not be unique: callers
    // create or rename in a way that fails on a taken name, then ask for another.
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
    std::string suffix = "_";
    for (int i = 0; i < 7; ++i)
        suffix += ALPHABET[pick(engine)];
    // For "audio/x.wav" the extension has 4 of the 11 characters, so the stem is "audio/x". The
    // variant stays in the same folder, which keeps a later rename within that folder.
    const auto ext = upload_extension(name);
    const auto stem = name.substr(0, name.size() - ext.size());
    return std::string(stem) + suffix + ext;
}

// Reads errno itself, so nothing that may change errno can run between the failed call and this
// one.
[[noreturn]] void throw_errno(const char* what, const fs::path& path)
{
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Flushes `fd` (open on `path`) to the disk: 0, or -1 with errno set.
int flush(int fd, const fs::path& path)
{
    SyncCall call;
    {
        // The replacement is copied under the lock and called after its release, so a slow flush
        // does not hold up other threads and the call may itself use set_sync_call.
        std::lock_guard lock(g_sync_mutex);
        call = g_sync_call;
    }
    return call ? call(fd, path) : ::fsync(fd);
}

// Flushes a folder's entries (a new file's name, say) to the disk. A file
// system that cannot flush folders (EINVAL) has nothing to flush.
void sync_folder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw_errno("Cannot flush folder", folder);
    const int rc = flush(fd, folder);
    // close() may overwrite errno, so the flush's error is kept first and put back before
    // throwing.
    const int error = errno;
    ::close(fd);
    if (rc != 0 && error != EINVAL) {
        errno = error;
        throw_errno("Cannot flush folder", folder);
    }
}

// Makes `folder` and its missing parents; each new folder's name is flushed
// in its parent.
void make_folders(const fs::path& folder)
{
    std::vector<fs::path> missing;
    std::error_code ec;
    // Collected before anything is created, since afterwards new folders look like old ones. With
    // "/m" missing, "/m/audio" gives "/m/audio", "/m"; walking that backwards flushes "/" first
    // and then "/m". symlink_status makes a dangling link count as present.
    for (auto p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path())
        missing.push_back(p);
    fs::create_directories(folder);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        sync_folder(it->parent_path());
}

// Writes chunks from `next` (which returns an empty view at the end) into a new
// file under `name` or a free variant; returns the name used.
template <class Source>
std::string store(std::string_view wanted, Source&& next)
{
    check_name(wanted);
    const auto first = stored_file_path(wanted);
    check_confined(first, wanted);
    make_folders(first.parent_path());
    // Checked again now that the folders exist, because the first check could only resolve what
    // was there at the time.
    check_confined(first, wanted);

    std::string name(wanted);
    int fd = -1;
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        const auto path = stored_file_path(name);
        // O_EXCL makes the test for a taken name and the creation a single step, so of two writers
        // wanting one name just one succeeds; the other gets EEXIST.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0)
            break;
        if (errno != EEXIST)
            throw_errno("Cannot create stored file", path);
        // Built from the wanted name, not from the last variant, so suffixes do not pile up over
        // several attempts.
        name = free_variant(wanted);
    }
    if (fd < 0)
        throw fs::filesystem_error("No free name for stored file", first, std::make_error_code(std::errc::file_exists));

    const auto path = stored_file_path(name);
    try {
        while (true) {
            const std::string_view chunk = next();
            if (chunk.empty())
                break;
            // write() may take fewer bytes than asked, so the loop goes on from where it stopped;
            // a call interrupted by a signal is repeated.
            std::size_t written = 0;
            while (written < chunk.size()) {
                const auto n = ::write(fd, chunk.data() + written, chunk.size() - written);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    throw_errno("Cannot write stored file", path);
                }
                written += static_cast<std::size_t>(n);
            }
        }
        // The content is flushed while the descriptor is still open, and the folder entry after
        // that. Only when both are on disk does the caller learn the name.
        if (flush(fd, path) != 0)
            throw_errno("Cannot flush stored file", path);
        if (::close(fd) != 0) {
            // Linux releases the descriptor even when close() fails. Without this reset the
            // handler below would close the number again, which another thread may own by then.
            fd = -1;
            throw_errno("Cannot write stored file", path);
        }
        fd = -1;
        sync_folder(path.parent_path());
    } catch (...) {
        // Reached for errors thrown by `next` as well. A failure to remove the partial file is
        // ignored so that the first error is the one raised.
        if (fd >= 0)
            ::close(fd);
        std::error_code ignored;
        fs::remove(path, ignored);
        throw;
    }
    return name;
}

void log_removal_failure(const std::string& name, const std::string& error)
{
    core::get_logger("app")->warn("Could not delete stored file {}: {}", util::repr_string(name), error);
}

// A file stored inside a transaction belongs to no row when that level rolls back.
void remove_on_rollback(const std::string& name)
{
    // Keeps the name rather than a path, so the media folder is looked up when the rollback
    // happens.
    Transaction::on_rollback([name] {
        std::error_code ec;
        fs::remove(stored_file_path(name), ec);
    });
}

// Moves a set-aside file back under its own name.
void restore_on_rollback(const std::string& original, const std::string& moved_to)
{
    Transaction::on_rollback([original, moved_to] {
        const auto from = stored_file_path(moved_to);
        const auto to = stored_file_path(original);
        // RENAME_NOREPLACE keeps a file that holds the original name by then; the set-aside file
        // then stays under its variant and a warning is logged. New content stored under that name
        // in the same transaction must therefore be removed before this runs.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
            core::get_logger("app")->warn("Could not restore stored file {} from {}: {}", util::repr_string(original),
                util::repr_string(moved_to), std::error_code(errno, std::generic_category()).message());
    });
}

} // namespace

fs::path media_root()
{
    {
        std::lock_guard lock(g_root_mutex);
        if (g_root_override)
            return *g_root_override;
    }
    return core::BACKEND_PATH() / "media";
}

void set_media_root(std::optional<fs::path> path)
{
    std::lock_guard lock(g_root_mutex);
    g_root_override = std::move(path);
}

void set_sync_call(SyncCall call)
{
    std::lock_guard lock(g_sync_mutex);
    g_sync_call = std::move(call);
}

std::string upload_extension(std::string_view filename)
{
    // Examples: "C:\x\Song.WAV" gives ".WAV", "a.tar.gz" gives ".gz" and "a." gives ".". In
    // ".hidden" the first other character (1) lies behind the last dot (0), so there is none.
    const auto slash = filename.find_last_of("/\\");
    const auto base = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    const auto dot = base.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // Only leading dots ("..hidden"): no extension.
    if (base.find_first_not_of('.') > dot)
        return {};
    return std::string(base.substr(dot));
}

// Only the extension of `filename` survives: "Song.WAV" becomes "audio/<id>.wav". The id is not
// checked here but when a path is built from the result.
std::string audio_file_upload_to(std::string_view record_id, std::string_view filename)
{
    return "audio/" + std::string(record_id) + util::to_lower(upload_extension(filename));
}

std::string image_file_upload_to(std::string_view record_id, std::string_view filename)
{
    return "images/" + std::string(record_id) + util::to_lower(upload_extension(filename));
}

// Judges the text of the name only; code that must also rule out links in the folders calls
// check_confined on the result.
fs::path stored_file_path(std::string_view name)
{
    check_name(name);
    return media_root() / fs::path(std::string(name));
}

bool stored_file_exists(std::string_view name)
{
    try {
        const auto path = stored_file_path(name);
        check_confined(path, name);
        std::error_code ec;
        return fs::is_regular_file(path, ec);
    } catch (const std::exception&) {
        return false;
    }
}

std::string store_file_bytes(std::string_view name, std::string_view content)
{
    // The content goes out on the first call and an empty view on the second. Empty content ends
    // the loop at once and leaves a file of zero bytes.
    bool handed = false;
    auto used = store(name, [&]() -> std::string_view {
        if (handed)
            return {};
        handed = true;
        return content;
    });
    // Registered only after store() succeeded, which cleans up its own failures, and under the
    // name actually used.
    remove_on_rollback(used);
    return used;
}

std::string store_file_copy(std::string_view name, const fs::path& source)
{
    // Opened before store() runs, so an unreadable source leaves no new folder or file behind.
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("Cannot read file", source, std::make_error_code(std::errc::no_such_file_or_directory));
    std::array<char, CHUNK> buffer{};
    auto used = store(name, [&]() -> std::string_view {
        // The last read falls short and sets the fail state, yet gcount() still tells what
        // arrived: 150000 bytes come as 65536, 65536, 18928 and then 0. bad() tells a read error
        // from the plain end. The view points into `buffer`, so each chunk must be written before
        // the next call.
        in.read(buffer.data(), buffer.size());
        const auto n = in.gcount();
        if (n <= 0 && in.bad())
            throw fs::filesystem_error("Cannot read file", source, std::make_error_code(std::errc::io_error));
        return {buffer.data(), static_cast<std::size_t>(n > 0 ? n : 0)};
    });
    remove_on_rollback(used);
    return used;
}

void delete_stored_file(std::string_view name)
{
    // Both checks run when the file is removed, so a deferred removal judges the folders as they
    // are after the commit.
    const auto path = stored_file_path(name);
    check_confined(path, name);
    fs::remove(path); // a missing file is no error; other failures throw
}

void remove_stored_file_after_commit(std::string name, RemovalFailure on_failure)
{
    if (name.empty())
        return;
    // The hook owns its name and callback because it may run long after this call returned. Errors
    // are caught since the rows are already committed and the removal can no longer undo them.
    Transaction::on_commit([name = std::move(name), on_failure = std::move(on_failure)] {
        try {
            delete_stored_file(name);
        } catch (const std::exception& error) {
            if (on_failure)
                on_failure(error.what());
            else
                log_removal_failure(name, error.what());
        }
    });
}

bool set_aside_stored_file(const std::string& name, RemovalFailure on_failure)
{
    if (name.empty())
        return true;
    const auto report = [&](const std::string& error) {
        if (on_failure)
            on_failure(error);
        else
            log_removal_failure(name, error);
    };
    // Without a transaction nothing can roll back, so there is no reason to keep the old file.
    if (!Transaction::active()) {
        try {
            delete_stored_file(name);
            return true;
        } catch (const std::exception& error) {
            report(error.what());
            return false;
        }
    }
    try {
        const auto path = stored_file_path(name);
        check_confined(path, name);
        std::error_code ec;
        // Looks at the entry itself, so a dangling link is moved out of the way too instead of
        // passing for a missing file.
        const auto status = fs::symlink_status(path, ec);
        if (!fs::exists(status))
            return true;
        if (fs::is_directory(status))
            throw fs::filesystem_error("Cannot move stored file", path, std::make_error_code(std::errc::is_a_directory));
        for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
            const auto moved_to = free_variant(name);
            const auto target = stored_file_path(moved_to);
            // A variant that is already taken gives EEXIST instead of being overwritten, and the
            // loop draws another.
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
                // Each outcome has its hook: after "audio/x.wav" moved to "audio/x_a1B2c3D.wav", a
                // rollback renames it back and the outermost commit deletes the variant.
                restore_on_rollback(name, moved_to);
                remove_stored_file_after_commit(moved_to, std::move(on_failure));
                return true;
            }
            if (errno == ENOENT)
                return true; // gone meanwhile
            if (errno != EEXIST)
                throw fs::filesystem_error(
                    "Cannot move stored file", path, target, std::error_code(errno, std::generic_category()));
        }
        throw fs::filesystem_error("No free name to move stored file", path, std::make_error_code(std::errc::file_exists));
    } catch (const std::exception& error) {
        report(error.what());
        return false;
    }
}

} // namespace corvanta::data
