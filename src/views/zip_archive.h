#pragma once
// ZIP archives held whole in memory, on libzip: a writer that compresses every
// member with Deflate, and a reader for archives that come from outside.
//
// The reader never trusts what an archive says about itself: every member's
// stated size is checked against the caller's limits before anything is read,
// and reading stops as soon as a member yields more bytes than it stated, so a
// small archive cannot expand into unbounded memory. Member names are only
// looked up, never turned into paths.
//
// Both types are single-owner values used on one thread at a time.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct zip zip_t;
typedef struct zip_source zip_source_t;

namespace corvanta::views {

// Any failure of the archive library: an unreadable archive, a failed write,
// a member whose bytes do not match its checksum or stated size.
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stated member size beyond the reader's limits.
class ArchiveTooLarge : public ArchiveError {
public:
    using ArchiveError::ArchiveError;
};

class ZipWriter {
public:
    // Starts an empty archive in memory. Throws ArchiveError.
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds one member (Deflate, no directory entries). The writer keeps the
    // bytes until finish(). Throws ArchiveError.
    void add(const std::string& name, std::string content);

    // Writes the central directory and returns the archive's bytes; the writer
    // is spent afterwards. Throws ArchiveError.
    std::string finish();

private:
    zip_source_t* m_buffer = nullptr;
    zip_t* m_archive = nullptr;
    std::deque<std::string> m_contents; // alive until the archive is closed
};

struct ZipLimits {
    std::uint64_t member = UINT64_MAX; // largest stated size of any one member
    std::uint64_t total = UINT64_MAX;  // largest sum of all stated sizes
};

class ZipReader {
public:
    // Opens `bytes` (which must outlive the reader) and checks every stated
    // member size against `limits`. Throws ArchiveError, ArchiveTooLarge.
    ZipReader(std::string_view bytes, ZipLimits limits = {});
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // The names of all members, in archive order.
    std::vector<std::string> names() const;
    // Whether a member of exactly this name exists.
    bool contains(std::string_view name) const;
    // The member's stated (uncompressed) size; none when there is no such member.
    std::optional<std::uint64_t> stated_size(std::string_view name) const;
    // The member's bytes, at most `cap` of them (ArchiveTooLarge beyond).
    // Throws ArchiveError for a missing member, a checksum mismatch or more
    // bytes than stated.
    std::string read(std::string_view name, std::uint64_t cap = UINT64_MAX) const;

private:
    std::optional<std::uint64_t> index_of(std::string_view name) const;

    zip_t* m_archive = nullptr;
};

} // namespace corvanta::views
