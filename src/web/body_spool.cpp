/*
 * Stores bodies with positioned reads and writes, so no shared file offset is involved, and counts
 * their bytes with an atomic counter instead of a lock. A SpoolFile owns its descriptor and path
 * from constructor to destructor; m_size grows as bytes land and bounds later reads. A Reservation
 * raises the counter through grow() and gives everything back once, when destroyed.
 */
#include "web/body_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace corvanta::web {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SPOOL_PREFIX = "body-";

[[noreturn]] void throw_errno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

} // namespace

SpoolFile::SpoolFile(const fs::path& folder)
{
    std::error_code ec;
    // The error is not looked at: if the folder is still missing, mkostemp fails next and that is
    // what gets thrown.
    fs::create_directories(folder, ec);
    std::string name = (folder / (std::string(SPOOL_PREFIX) + "XXXXXX")).string();
    // mkostemp replaces the X's inside `name`, so m_path can only be set afterwards. O_CLOEXEC
    // closes the descriptor in programs started by exec.
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0)
        throw_errno(errno, "cannot create a request body file in " + folder.string());
    m_path = name;
}

SpoolFile::~SpoolFile()
{
    ::close(m_fd);
    ::unlink(m_path.c_str());
}

void SpoolFile::append(std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto n = ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(m_size));
        if (n < 0 && errno == EINTR)
            continue;
        // Writing zero bytes is treated as an I/O error, as the loop would otherwise never end. A
        // short write just continues: 4 of 10 bytes taken leaves 6 for the next round.
        if (n <= 0)
            throw_errno(n < 0 ? errno : EIO, "cannot write a request body file");
        m_size += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::size_t SpoolFile::read_at(std::uint64_t offset, char* out, std::size_t count) const
{
    // Also keeps the subtraction below from wrapping. With 100 bytes stored, asking for 64 at
    // offset 90 reads 10.
    if (offset >= m_size)
        return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_size - offset));
    while (true) {
        const auto n = ::pread(m_fd, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("cannot read a request body file: " + std::generic_category().message(errno));
        return static_cast<std::size_t>(n);
    }
}

void clear_spool_folder(const fs::path& folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        std::error_code ignored;
        if (name.starts_with(SPOOL_PREFIX) && it->is_regular_file(ignored))
            fs::remove(it->path(), ignored);
    }
}

bool BodyBudget::take(std::uint64_t bytes)
{
    auto used = m_used.load();
    do {
        // Written as a subtraction so that no sum can overflow; the first test keeps the
        // subtraction from wrapping. With capacity 100 and 80 used, 30 more is refused because 80
        // > 70. A failed exchange reloads `used`, and the test runs again on the fresh value.
        if (bytes > m_capacity || used > m_capacity - bytes)
            return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    return true;
}

BodyBudget::Reservation::~Reservation()
{
    m_budget->give(m_held);
}

bool BodyBudget::Reservation::grow(std::uint64_t bytes)
{
    if (!m_budget->take(bytes))
        return false;
    // Raised only after the budget agreed, so the destructor returns exactly what was taken.
    m_held += bytes;
    return true;
}

} // namespace corvanta::web
