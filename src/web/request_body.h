#pragma once
// Where a request body's bytes stay: in memory for a small body, in a
// temporary file of the listener for a large one. An uploaded file reaches
// its view as a span of that body, so nobody needs a second copy in memory:
// a view reads the first bytes, reads the whole when it has checked the size,
// or copies the bytes to a file of its own.
//
// A source is immutable once the listener has read the body; spans and
// sources may be read from any thread. The temporary file goes when the last
// span or source of it does.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace corvanta::web {

class BodySource {
public:
    virtual ~BodySource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies up to `count` bytes from `offset` into `out`; fewer only at the
    // end. Throws std::runtime_error when the bytes cannot be read.
    virtual std::size_t read_at(std::uint64_t offset, char* out, std::size_t count) const = 0;
};

// A source over bytes in memory.
std::shared_ptr<const BodySource> memory_source(std::string bytes);

// A run of bytes of a body.
class BodySpan {
public:
    static constexpr std::uint64_t ALL = std::numeric_limits<std::uint64_t>::max();

    BodySpan() = default;
    BodySpan(std::shared_ptr<const BodySource> source, std::uint64_t offset, std::uint64_t size);
    // A span over bytes of its own (small fields, tests).
    explicit BodySpan(std::string bytes);

    std::uint64_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // The first `count` bytes (all when the span is shorter). Throws std::runtime_error.
    std::string read(std::uint64_t count = ALL) const;
    // Copies up to `count` bytes from `offset` within the span into `out` and
    // answers how many; fewer only at the span's end. Throws std::runtime_error.
    std::size_t read_at(std::uint64_t offset, char* out, std::size_t count) const;
    // Writes the bytes to a new file at `path` (replacing one that is there),
    // a slice at a time. Throws std::system_error.
    void copy_to(const std::filesystem::path& path) const;

private:
    std::shared_ptr<const BodySource> m_source;
    std::uint64_t m_offset = 0;
    std::uint64_t m_size = 0;
};

} // namespace corvanta::web
