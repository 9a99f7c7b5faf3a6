/*
 * Creates, opens and clears the temporary files of packs, and wraps descriptors as byte sinks and
 * sources. New files are created in the folder that pack_temp_folder makes when needed. Failed
 * opens, reads and writes become std::system_error through fail, while failed removals are
 * ignored.
 */
#include "views/pack_temp.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/app_info.h"

namespace corvanta::views {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// Opens a new file named "<prefix>XXXXXX" in the folder; `path` gets its name.
int create_named(const std::string& prefix, fs::path& path)
{
    const fs::path folder = pack_temp_folder();
    // mkostemp replaces the six X characters in place, so it needs a writable buffer; the final
    // name is known only after the call.
    std::string pattern = (folder / (prefix + "XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because building the message could change errno.
        const int error = errno;
        fail(error, "cannot create a temporary file in " + folder.string());
    }
    path = pattern;
    return fd;
}

} // namespace

fs::path pack_temp_folder()
{
    fs::path folder = core::BACKEND_PATH() / "temp" / "packs";
    fs::create_directories(folder);
    return folder;
}

void clear_pack_temp_folder()
{
    // Does not call pack_temp_folder, which would create the folder and can throw. A missing
    // folder just sets ec and ends the loop.
    const fs::path folder = core::BACKEND_PATH() / "temp" / "packs";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Separate from ec, so one entry that cannot be removed does not stop the rest.
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

util::UniqueFd open_unnamed_pack_file()
{
    const fs::path folder = pack_temp_folder();
    // Any failure here, whatever its cause, leads to the named fallback, which throws if it fails
    // as well.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return util::UniqueFd(fd);
    // A file system without unnamed files: a named one, unnamed at once.
    fs::path path;
    util::UniqueFd named(create_named("unnamed-", path));
    ::unlink(path.c_str());
    return util::UniqueFd(named.release());
}

util::ByteSink fd_sink(int fd)
{
    return [fd](std::string_view bytes) {
        // write may take only part of the data: if 4 of 10 bytes go out, the next round sends the
        // other 6. An interrupted call is repeated.
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write of zero bytes sets no errno, so EIO stands in.
                const int error = n == 0 ? EIO : errno;
                fail(error, "cannot write a pack file");
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    };
}

util::ByteSource fd_source(int fd)
{
    return [fd](char* out, std::size_t count) -> std::size_t {
        for (;;) {
            const ssize_t n = ::read(fd, out, count);
            // May be fewer bytes than asked for; zero marks the end of the file.
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (const int error = errno; error != EINTR)
                fail(error, "cannot read a pack file");
        }
    };
}

// The descriptor closes as the constructor ends; only the name is kept, for later opening by path.
NamedPackFile::NamedPackFile(const std::string& prefix)
{
    util::UniqueFd fd(create_named(prefix, m_path));
}

NamedPackFile::~NamedPackFile()
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

util::UniqueFd NamedPackFile::open_to_write()
{
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        fail(error, "cannot write " + m_path.string());
    }
    return util::UniqueFd(fd);
}

util::UniqueFd NamedPackFile::open_and_remove()
{
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        fail(error, "cannot open " + m_path.string());
    }
    ::unlink(m_path.c_str());
    // An empty path tells the destructor that there is nothing left to unlink. The object cannot
    // open its file again after this.
    m_path.clear();
    return util::UniqueFd(fd);
}

} // namespace corvanta::views
