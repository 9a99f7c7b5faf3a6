/*
 * Gives bounded access to a request body through a source that answers reads at any offset. A
 * BodySpan shares ownership of its source and adds its own offset to each read, so several spans
 * can cover parts of one body without copying it. Reads that need every byte loop over short
 * answers, and treat an answer of zero bytes before the end as a failure.
 */
#include "web/request_body.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace corvanta::web {

namespace {

constexpr std::size_t COPY_SLICE_BYTES = 256 * 1024;

class MemorySource final : public BodySource {
public:
    explicit MemorySource(std::string bytes)
        : m_bytes(std::move(bytes))
    {
    }
    std::uint64_t size() const override { return m_bytes.size(); }
    std::size_t read_at(std::uint64_t offset, char* out, std::size_t count) const override
    {
        // This test comes first because the subtraction below would wrap for an offset beyond the
        // end.
        if (offset >= m_bytes.size())
            return 0;
        const auto take = std::min<std::uint64_t>(count, m_bytes.size() - offset);
        std::memcpy(out, m_bytes.data() + offset, static_cast<std::size_t>(take));
        return static_cast<std::size_t>(take);
    }

private:
    std::string m_bytes;
};

} // namespace

std::shared_ptr<const BodySource> memory_source(std::string bytes)
{
    return std::make_shared<MemorySource>(std::move(bytes));
}

BodySpan::BodySpan(std::shared_ptr<const BodySource> source, std::uint64_t offset, std::uint64_t size)
    : m_source(std::move(source))
    , m_offset(offset)
    , m_size(size)
{
    // Subtracting avoids an overflow that adding would hide: in a source of 10 bytes, offset 4
    // plus size ALL wraps to 3 and would pass, whereas ALL > 10 - 4 is refused. The offset is
    // tested first so that the subtraction cannot wrap.
    if (!m_source || offset > m_source->size() || size > m_source->size() - offset)
        throw std::out_of_range("span beyond its body");
}

BodySpan::BodySpan(std::string bytes)
{
    // The size is taken before the move, which leaves `bytes` unspecified.
    m_size = bytes.size();
    m_source = memory_source(std::move(bytes));
}

std::string BodySpan::read(std::uint64_t count) const
{
    // A default span has no source but also size 0, so the loop never touches the null pointer.
    const auto want = static_cast<std::size_t>(std::min(count, m_size));
    std::string bytes(want, '\0');
    std::size_t got = 0;
    while (got < want) {
        const auto n = m_source->read_at(m_offset + got, bytes.data() + got, want - got);
        if (n == 0)
            throw std::runtime_error("request body ended early");
        got += n;
    }
    return bytes;
}

std::size_t BodySpan::read_at(std::uint64_t offset, char* out, std::size_t count) const
{
    if (offset >= m_size)
        return 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_size - offset));
    return want == 0 ? 0 : m_source->read_at(m_offset + offset, out, want);
}

void BodySpan::copy_to(const std::filesystem::path& path) const
{
    // Mode 0600 applies only to a file created here; an existing file is emptied and keeps its
    // mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    // A span of 600000 bytes goes out as 262144, 262144 and 75712 bytes. An empty span skips the
    // loop and leaves an empty file.
    std::vector<char> slice(static_cast<std::size_t>(std::min<std::uint64_t>(COPY_SLICE_BYTES, std::max<std::uint64_t>(m_size, 1))));
    std::uint64_t done = 0;
    int error = 0;
    while (done < m_size && error == 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(slice.size(), m_size - done));
        std::size_t got = 0;
        try {
            got = m_source->read_at(m_offset + done, slice.data(), want);
        } catch (const std::runtime_error&) {
            // Read failures become EIO instead of leaving the function here, so the descriptor is
            // still closed below.
            error = EIO;
            break;
        }
        if (got == 0) {
            error = EIO;
            break;
        }
        for (std::size_t written = 0; written < got;) {
            const auto n = ::write(fd, slice.data() + written, got - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : EIO;
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        done += got;
    }
    // Some file systems report a failed write only at close(). An earlier error is kept, as it is
    // the first cause.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
}

} // namespace corvanta::web
