#pragma once
// The temporary files of rules packs, all in one folder of the data folder:
// BACKEND_PATH/"temp"/"packs", which holds nothing else. A pack is unsealed
// into, and built and sealed in, files there rather than in memory.
//
// Files without a name go with their last descriptor, whatever happens to the
// process. A file with a name (for what must open a path: libzip writing an
// archive, the media store copying a file) is removed by its owner on every
// path; what a crash leaves is removed by clear_pack_temp_folder when the hub
// starts again.
//
// Free functions and a single-owner type; any thread.
#include <filesystem>
#include <string>

#include "util/byte_stream.h"
#include "util/unique_fd.h"

namespace corvanta::views {

// The folder, made when missing. Throws std::filesystem::filesystem_error.
std::filesystem::path pack_temp_folder();

// Removes every file the folder holds; never throws. For the hub's start and
// stop, when no pack is being made or read.
void clear_pack_temp_folder();

// A new, empty file without a name in the folder, open for reading and
// writing. Throws std::system_error.
util::UniqueFd open_unnamed_pack_file();

// A sink that writes to, and a source that reads from, the open descriptor
// `fd` at its current offset. Both throw std::system_error.
util::ByteSink fd_sink(int fd);
util::ByteSource fd_source(int fd);

// A new, empty file with a name in the folder ("<prefix>XXXXXX"), removed when
// this goes.
class NamedPackFile {
public:
    // Throws std::system_error.
    explicit NamedPackFile(const std::string& prefix);
    ~NamedPackFile();
    NamedPackFile(const NamedPackFile&) = delete;
    NamedPackFile& operator=(const NamedPackFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Opens the file for writing, emptied. Throws std::system_error.
    util::UniqueFd open_to_write();
    // Opens the file for reading and removes its name at once: the file
    // lives on only through the returned descriptor. Throws std::system_error.
    util::UniqueFd open_and_remove();

private:
    std::filesystem::path m_path;
};

} // namespace corvanta::views
