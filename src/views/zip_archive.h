#pragma once
// ZIP archives on libzip: a writer that compresses every member with Deflate,
// and a reader for archives that come from outside. Either works on bytes in
// memory or on a file, so that large archives never need to be held whole.
//
// The reader never trusts what an archive says about itself: every member's
// stated size is checked against the caller's limits before anything is read,
// and reading stops as soon as a member yields more bytes than it stated, so a
// small archive cannot expand into unbounded memory or disk. Member names are
// only looked up, never turned into paths.
//
// Both types are single-owner values used on one thread at a time.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/byte_stream.h"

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
    // Starts an empty archive that close() writes to `path`, replacing what
    // is there (libzip writes it under a temporary name beside `path` first,
    // and removes that name again when the write fails). Throws ArchiveError.
    explicit ZipWriter(const std::filesystem::path& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds one member (Deflate, no directory entries). The writer keeps the
    // bytes until the archive is closed. Throws ArchiveError.
    void add(const std::string& name, std::string content);
    // Adds the file at `path` as one member, read only when the archive is
    // closed. Throws ArchiveError, adding nothing, when the file cannot be
    // opened for reading now.
    void add_file(const std::string& name, const std::filesystem::path& path);

    // Writes the central directory: the archive is complete (at its path, for
    // a writer on a file) and the writer is spent. Throws ArchiveError.
    void close();
    // close(), then the archive's bytes; for a writer in memory only. Throws
    // ArchiveError.
    std::string finish();

private:
    void add_source(const std::string& name, zip_source_t* source);

    zip_source_t* m_buffer = nullptr; // in memory only
    zip_t* m_archive = nullptr;
    std::deque<std::string> m_contents; // alive until the archive is closed
};

struct ZipLimits {
    std::uint64_t member = UINT64_MAX; // largest stated size of any one member
    std::uint64_t total = UINT64_MAX;  // largest sum of all stated sizes
    // Largest central directory (the members' entries and names), which the
    // archive library reads whole into memory when it opens an archive.
    std::uint64_t directory = UINT64_MAX;
};

class ZipReader {
public:
    // Opens `bytes` (which must outlive the reader) and checks the stated
    // size of its directory (before it is read) and of every member against
    // `limits`. Throws ArchiveError, ArchiveTooLarge.
    ZipReader(std::string_view bytes, ZipLimits limits = {});
    // The same for the archive in the open file `fd`, read from its start
    // through a descriptor of the reader's own (`fd` stays the caller's).
    ZipReader(int fd, ZipLimits limits);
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
    // The same, handed to `sink` a slice at a time. The member is checked
    // only at its end: a caller drops what the sink took when this throws.
    void read_to(std::string_view name, std::uint64_t cap, const util::ByteSink& sink) const;
    // The member's first `count` bytes (fewer when it is shorter), unchecked:
    // enough to tell what kind of content it holds. Throws ArchiveError.
    std::string read_head(std::string_view name, std::size_t count) const;

private:
    void open(zip_source_t* source, std::uint64_t size, const util::RangeSource& read, ZipLimits limits);
    std::optional<std::uint64_t> index_of(std::string_view name) const;

    zip_t* m_archive = nullptr;
};

} // namespace corvanta::views
