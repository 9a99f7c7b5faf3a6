/*
 * Replaces a file by filling a temporary one in the same folder and renaming it over the target,
 * so a reader opening the path gets the old content or the new, not a mix. The overload for ready
 * bytes wraps them in a producer and hands over to the other, which sets the mode, writes,
 * flushes, closes, renames and then syncs the folder. A failure up to the rename unlinks the
 * temporary file and is thrown on.
 */
#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "util/unique_fd.h"

namespace corvanta::util {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// ".<name>.<random>.tmp" beside the target: hidden, and never a name the
// target's own readers look for.
fs::path temporary_name(const fs::path& path)
{
    static constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded once, so no lock is needed.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
    std::string suffix;
    for (int i = 0; i < 10; ++i)
        suffix += ALPHABET[pick(engine)];
    return path.parent_path() / ("." + path.filename().string() + "." + suffix + ".tmp");
}

// Opens a new temporary file beside `path`; `tmp` gets its name.
int create_temporary(const fs::path& path, fs::path& tmp)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = temporary_name(path);
        // O_EXCL makes the open fail when the name exists, so another writer's file is never
        // reused; only that case tries a fresh name. The process umask narrows 0666.
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            fail("Cannot create a temporary file", tmp, errno);
    }
    fail("Cannot create a temporary file", path, EEXIST);
}

void write_all(int fd, std::string_view bytes, const fs::path& tmp)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked: with 4 of 10 written, the next round starts at
        // offset 4 with 6 left.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write", tmp, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Flushes the folder's entries; a file system that cannot flush folders
// (EINVAL) has nothing to flush. The new file is in place by now, so a
// failure here is no reason to report the write as failed.
void sync_folder(const fs::path& folder)
{
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

} // namespace

void write_file_atomically(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options)
{
    write_file_atomically(path, [bytes](const ByteSink& write) { write(bytes); }, options);
}

void write_file_atomically(
    const fs::path& path, const std::function<void(const ByteSink&)>& produce, const AtomicWriteOptions& options)
{
    if (path.filename().empty())
        fail("Not a file name", path, EISDIR);
    // A bare name such as "a.txt" has an empty parent, which could not be opened for the sync.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();

    std::optional<unsigned> mode = options.mode;
    // An explicit mode wins; otherwise an existing regular file passes on its permission bits,
    // with the mask dropping the file type.
    if (struct stat existing {}; !mode && ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;

    fs::path tmp;
    UniqueFd fd(create_temporary(path, tmp));
    try {
        if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0)
            fail("Cannot set the mode of", tmp, errno);
        produce([&fd, &tmp](std::string_view bytes) { write_all(fd.get(), bytes, tmp); });
        // A custom flush replaces fsync and must return 0 on success and set errno otherwise.
        // Flushing before the rename keeps the new name from pointing at unwritten data after a
        // crash.
        const int flushed = options.flush ? options.flush(fd.get()) : ::fsync(fd.get());
        if (flushed != 0)
            fail("Cannot flush", tmp, errno);
        // release() gives up ownership first, so the destructor does not close the descriptor
        // again.
        if (::close(fd.release()) != 0)
            fail("Cannot close", tmp, errno);
        if (::rename(tmp.c_str(), path.c_str()) != 0)
            fail("Cannot replace", path, errno);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    sync_folder(folder);
}

} // namespace corvanta::util
