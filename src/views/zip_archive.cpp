/*
 * Builds ZIP archives and reads them back by member name, throwing ArchiveError or its subclass
 * when libzip or a check refuses. A writer registers sources with libzip while members are added;
 * their data is compressed and laid out when close() runs, and finish() then copies the bytes out
 * of the memory buffer. A reader first scans the archive's tail for the directory size it states,
 * then lets libzip parse it, then adds up the members' stated sizes. Lookups by name go through
 * index_of(), and read() collects what read_to() delivers in slices.
 */
#include "views/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace corvanta::views {

namespace {

// The libzip text is copied into the exception, so the error object need not outlive the throw. A
// null error leaves the message as `what` alone.
[[noreturn]] void fail(const std::string& what, zip_error_t* error)
{
    std::string text = what;
    if (error) {
        text += ": ";
        text += zip_error_strerror(error);
    }
    throw ArchiveError(text);
}

[[noreturn]] void fail_archive(const std::string& what, zip_t* archive)
{
    fail(what, archive ? zip_get_error(archive) : nullptr);
}

// For zip_open(), which reports a bare code because there is no archive to ask. The message is
// built before zip_error_fini(), which may release the text that zip_error_strerror() returned.
[[noreturn]] void fail_code(const std::string& what, int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = what + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    throw ArchiveError(text);
}

// Whether a regular file at `path` opens for reading.
bool readable_file(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // A directory also opens with O_RDONLY, so opening alone proves too little. Asking the
    // descriptor rather than the path makes the answer apply to the very file that was opened.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

// End records of an archive: the plain one, the locator of a ZIP64 one, and
// the ZIP64 one itself.
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t END64_SIGNATURE = 0x06064b50;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t LOCATOR_SIZE = 20;
constexpr std::size_t END64_SIZE = 56;
// The plain end record and its comment (at most 65,535 bytes) lie within the
// archive's last bytes, the ZIP64 locator just before it.
constexpr std::size_t TAIL_SIZE = LOCATOR_SIZE + END_SIZE + 0xffff;

// Starts at the highest byte and shifts down to the lowest: the bytes 50 4b 05 06 become 0x06,
// 0x0605, 0x06054b and finally 0x06054b50, which is END_SIGNATURE. The caller must make sure that
// `at + count` lies within `bytes`.
std::uint64_t little_endian(const std::string& bytes, std::size_t at, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Up to `count` bytes from `offset`; fewer only at the end.
std::string read_range(const util::RangeSource& read, std::uint64_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        // A source may return less than was asked for, so reading goes on from `got` until the
        // count is reached or a call returns 0.
        const std::size_t n = read(offset + got, bytes.data() + got, count - got);
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

// The largest central directory that an end record among the archive's last
// bytes states. Every record is counted that the archive library might take,
// whichever it settles on: plain ones whose directory would lie before them,
// and the ZIP64 record a locator points at.
std::uint64_t largest_stated_directory(std::uint64_t size, const util::RangeSource& read)
{
    // TAIL_SIZE is 20 + 22 + 65,535 = 65,577, so an archive of 100,000 bytes is scanned from
    // offset 34,423. The min() makes a shorter archive start at 0 instead of wrapping below it.
    const std::uint64_t tail_at = size - std::min<std::uint64_t>(size, TAIL_SIZE);
    const std::string tail = read_range(read, tail_at, static_cast<std::size_t>(size - tail_at));
    std::uint64_t largest = 0;
    for (std::size_t at = 0; at + END_SIZE <= tail.size(); ++at) {
        if (little_endian(tail, at, 4) != END_SIGNATURE)
            continue;
        const std::uint64_t directory = little_endian(tail, at + 12, 4);
        const std::uint64_t offset = little_endian(tail, at + 16, 4);
        // The directory must end at or before its record. With a record at 1,000 and a directory
        // of 300 bytes, offset 600 counts (900) and offset 800 does not (1,100). The sum is taken
        // in 64 bits, so two 32-bit fields cannot overflow it. A record that fails here is still
        // examined for a ZIP64 locator below.
        if (offset + directory <= tail_at + at)
            largest = std::max(largest, directory);
        // The first test keeps `at - LOCATOR_SIZE` from wrapping when the record sits within the
        // first 20 bytes of the tail.
        if (at < LOCATOR_SIZE || little_endian(tail, at - LOCATOR_SIZE, 4) != LOCATOR_SIGNATURE)
            continue;
        const std::uint64_t end64_at = little_endian(tail, at - LOCATOR_SIZE + 8, 8);
        // Comparing with `size` first keeps the subtraction from wrapping; what remains must have
        // room for a whole ZIP64 record.
        if (end64_at > size || size - end64_at < END64_SIZE)
            continue;
        const std::string end64 = read_range(read, end64_at, END64_SIZE);
        if (end64.size() == END64_SIZE && little_endian(end64, 0, 4) == END64_SIGNATURE)
            largest = std::max(largest, little_endian(end64, 40, 8));
    }
    return largest;
}

} // namespace

// --- writing ------------------------------------------------------------

ZipWriter::ZipWriter()
{
    zip_error_t error;
    zip_error_init(&error);
    m_buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!m_buffer) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ArchiveError("cannot start archive: " + text);
    }
    m_archive = zip_open_from_source(m_buffer, ZIP_TRUNCATE, &error);
    if (!m_archive) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        // The destructor does not run when a constructor throws, and a failed
        // zip_open_from_source() leaves the source with its caller, so it is released here.
        zip_source_free(m_buffer);
        m_buffer = nullptr;
        throw ArchiveError("cannot start archive: " + text);
    }
    zip_error_fini(&error);
    // The archive releases its source when closed; the bytes are read from it afterwards.
    zip_source_keep(m_buffer);
}

ZipWriter::ZipWriter(const std::filesystem::path& path)
{
    int code = 0;
    m_archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!m_archive)
        fail_code("cannot start archive", code);
}

// An archive that was never closed is discarded, so nothing is written to its path. The in-memory
// buffer has a reference of its own, taken in the constructor, which is dropped separately.
// m_contents is destroyed after this body, so its bytes outlive the sources pointing at them.
ZipWriter::~ZipWriter()
{
    if (m_archive)
        zip_discard(m_archive);
    if (m_buffer)
        zip_source_free(m_buffer);
}

void ZipWriter::add(const std::string& name, std::string content)
{
    if (!m_archive)
        throw ArchiveError("archive already finished");
    // libzip is given a pointer, not a copy (the final 0 means it does not free the bytes). A
    // deque does not move its elements when it grows at the end, so earlier pointers stay valid; a
    // vector would move them, and short strings hold their bytes inside themselves.
    const std::string& kept = m_contents.emplace_back(std::move(content));
    add_source(name, zip_source_buffer(m_archive, kept.data(), kept.size(), 0));
}

void ZipWriter::add_file(const std::string& name, const std::filesystem::path& path)
{
    if (!m_archive)
        throw ArchiveError("archive already finished");
    // libzip opens the file only when the archive is written: a file that is
    // missing now would fail the whole archive then.
    if (!readable_file(path))
        throw ArchiveError("cannot read " + path.string());
    add_source(name, zip_source_file(m_archive, path.c_str(), 0, -1));
}

// Takes over `source`, which add() and add_file() may pass as null when libzip could not create
// it. Once zip_file_add() succeeds the archive owns the source, so it is freed here only when that
// call fails.
void ZipWriter::add_source(const std::string& name, zip_source_t* source)
{
    if (!source)
        fail_archive("cannot add " + name, m_archive);
    const zip_int64_t index = zip_file_add(m_archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail_archive("cannot add " + name, m_archive);
    }
    // Deflate for every member, whatever libzip would choose for small or
    // incompressible data.
    if (zip_set_file_compression(m_archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
        fail_archive("cannot compress " + name, m_archive);
}

void ZipWriter::close()
{
    if (!m_archive)
        throw ArchiveError("archive already finished");
    zip_t* archive = m_archive;
    // Cleared before writing, so the writer is spent even when the write fails, and the destructor
    // does not discard the same archive again.
    m_archive = nullptr;
    if (zip_close(archive) != 0) {
        std::string text = zip_error_strerror(zip_get_error(archive));
        // A failed zip_close() leaves the archive allocated, unlike a successful one. The error
        // text belongs to it and is therefore copied first.
        zip_discard(archive);
        throw ArchiveError("cannot write archive: " + text);
    }
    // The sources read these bytes during zip_close(), so they can be dropped only now.
    m_contents.clear();
}

std::string ZipWriter::finish()
{
    // Checked before close(), so calling this on a writer for a file throws without ending its
    // archive. After an earlier close() or finish(), it is close() that throws.
    if (!m_buffer)
        throw ArchiveError("archive not in memory");
    close();

    std::string bytes;
    if (zip_source_open(m_buffer) != 0)
        fail("cannot read archive", zip_source_error(m_buffer));
    zip_source_seek(m_buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(m_buffer);
    zip_source_seek(m_buffer, 0, SEEK_SET);
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        const zip_int64_t got = zip_source_read(m_buffer, bytes.data(), bytes.size());
        if (got != size) {
            zip_source_close(m_buffer);
            throw ArchiveError("cannot read archive");
        }
    }
    zip_source_close(m_buffer);
    return bytes;
}

// --- reading ------------------------------------------------------------

ZipReader::ZipReader(std::string_view bytes, ZipLimits limits)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ArchiveError("cannot open archive: " + text);
    }
    zip_error_fini(&error);
    // string_view::copy() throws when the offset lies past the end, so such offsets give 0, which
    // read_range() takes as the end.
    open(source, bytes.size(), [bytes](std::uint64_t offset, char* out, std::size_t count) {
        return offset >= bytes.size() ? 0 : bytes.copy(out, count, static_cast<std::size_t>(offset));
    }, limits);
}

ZipReader::ZipReader(int fd, ZipLimits limits)
{
    // The duplicate gives the reader a descriptor it can close without closing the caller's. The
    // two still share one file position.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* file = own < 0 ? nullptr : ::fdopen(own, "rb");
    if (!file) {
        // fdopen() takes the descriptor over only when it succeeds, so after a failure it must be
        // closed here.
        if (own >= 0)
            ::close(own);
        throw ArchiveError("cannot open archive: no descriptor");
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
    if (!source) {
        std::fclose(file);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ArchiveError("cannot open archive: " + text);
    }
    zip_error_fini(&error);
    struct stat info {};
    const std::uint64_t size = ::fstat(own, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    // The source closes the file.
    open(source, size, [own](std::uint64_t offset, char* out, std::size_t count) -> std::size_t {
        // pread() takes its own offset, so scanning the tail does not move the position that the
        // FILE and the caller's descriptor share.
        const ssize_t n = ::pread(own, out, count, static_cast<off_t>(offset));
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }, limits);
}

// Takes over `source`: it is freed on each failure before the archive exists, and belongs to the
// archive afterwards. `read` must deliver the same bytes as `source`, because the directory limit
// is judged through it.
void ZipReader::open(zip_source_t* source, std::uint64_t size, const util::RangeSource& read, ZipLimits limits)
{
    // Must come before zip_open_from_source(), which loads the directory into memory; checked
    // later, the limit would no longer prevent that allocation.
    if (largest_stated_directory(size, read) > limits.directory) {
        zip_source_free(source);
        throw ArchiveTooLarge("archive directory too large");
    }
    zip_error_t error;
    zip_error_init(&error);
    m_archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!m_archive) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        throw ArchiveError("cannot open archive: " + text);
    }
    zip_error_fini(&error);

    std::uint64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
            // This runs inside a constructor, so throwing skips the destructor and the archive has
            // to be discarded by hand.
            zip_discard(m_archive);
            m_archive = nullptr;
            throw ArchiveError("cannot read archive directory");
        }
        // Subtracting instead of adding avoids overflow, as `total` never passes limits.total.
        // With a total limit of 100 and 70 already counted, a member of 40 is refused because 40 >
        // 30.
        if (stat.size > limits.member || stat.size > limits.total - total) {
            zip_discard(m_archive);
            m_archive = nullptr;
            throw ArchiveTooLarge("archive member too large");
        }
        total += stat.size;
    }
}

ZipReader::~ZipReader()
{
    if (m_archive)
        zip_discard(m_archive);
}

// Names come back as the raw stored bytes, the same form index_of() compares, so a returned name
// can be passed to the lookups unchanged.
std::vector<std::string> ZipReader::names() const
{
    std::vector<std::string> out;
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name(m_archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW))
            out.emplace_back(name);
    return out;
}

std::optional<std::uint64_t> ZipReader::index_of(std::string_view name) const
{
    // A name with an embedded NUL can name no member.
    if (name.find('\0') != std::string_view::npos)
        return std::nullopt;
    // libzip expects a NUL-terminated name, which a string_view does not guarantee.
    const std::string key(name);
    const zip_int64_t index = zip_name_locate(m_archive, key.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

bool ZipReader::contains(std::string_view name) const { return index_of(name).has_value(); }

std::optional<std::uint64_t> ZipReader::stated_size(std::string_view name) const
{
    const auto index = index_of(name);
    if (!index)
        return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, *index, 0, &stat) != 0)
        return std::nullopt;
    return stat.size;
}

std::string ZipReader::read(std::string_view name, std::uint64_t cap) const
{
    std::string bytes;
    read_to(name, cap, [&bytes](std::string_view slice) { bytes.append(slice); });
    return bytes;
}

void ZipReader::read_to(std::string_view name, std::uint64_t cap, const util::ByteSink& sink) const
{
    const auto index = index_of(name);
    if (!index)
        throw ArchiveError("no member named " + std::string(name));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, *index, 0, &stat) != 0)
        fail_archive("cannot read member", m_archive);
    // Refuses on the stated size, before decompressing anything. The count in the loop below holds
    // the output to that size, so `cap` bounds what the sink receives.
    if (stat.size > cap)
        throw ArchiveTooLarge("archive member too large");

    zip_file_t* file = zip_fopen_index(m_archive, *index, 0);
    if (!file)
        fail_archive("cannot read member", m_archive);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> open_file(file, zip_fclose);
    std::vector<char> chunk(65536);
    std::uint64_t done = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file, chunk.data(), chunk.size());
        if (got < 0)
            throw ArchiveError(std::string("cannot read member: ") + zip_error_strerror(zip_file_get_error(file)));
        if (got == 0)
            break;
        done += static_cast<std::uint64_t>(got);
        // Tested before the slice is handed on: if a member states 100 bytes and the first read
        // yields 150, the sink gets nothing. Slices from earlier rounds have already been
        // delivered.
        if (done > stat.size)
            throw ArchiveError("member longer than stated");
        sink(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
    // Reaching the end is not enough: a member that stops early is an error too, though the sink
    // has taken its bytes by then.
    if (done != stat.size)
        throw ArchiveError("member shorter than stated");
}

std::string ZipReader::read_head(std::string_view name, std::size_t count) const
{
    const auto index = index_of(name);
    if (!index)
        throw ArchiveError("no member named " + std::string(name));
    zip_file_t* file = zip_fopen_index(m_archive, *index, 0);
    if (!file)
        fail_archive("cannot read member", m_archive);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> open_file(file, zip_fclose);
    // The whole `count` is allocated before reading, whatever the member's size, so callers should
    // ask for a small number. The string is cut to what arrived: asking 512 bytes of a 10-byte
    // member returns 10.
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const zip_int64_t n = zip_fread(file, bytes.data() + got, count - got);
        if (n < 0)
            throw ArchiveError(std::string("cannot read member: ") + zip_error_strerror(zip_file_get_error(file)));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

} // namespace corvanta::views
