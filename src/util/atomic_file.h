#pragma once
// Replacing a file so that readers, and a crash, see either the whole old
// file or the whole new one: the bytes go to a temporary file in the target's
// folder, which is flushed to the disk and then renamed over the target; the
// folder is flushed last. When anything fails the temporary file is removed
// and the old file stays as it was.
//
// A target that is a symbolic link is replaced by the new file; the file it
// pointed to is left alone. Any thread; two writers of one path at once each
// leave a whole file, the later rename wins.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "util/byte_stream.h"

namespace corvanta::util {

struct AtomicWriteOptions {
    // Permission bits of the new file. Unset: a replaced file's own bits, or
    // for a new file 0666 less the process's umask.
    std::optional<unsigned> mode;
    // Flushes the open temporary file: 0, or -1 with errno set, as fsync.
    // Empty: fsync. A seam for tests of failing disks.
    std::function<int(int fd)> flush;
};

// Writes `bytes` as the whole content of `path`. Throws
// std::filesystem::filesystem_error naming the step that failed.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
    const AtomicWriteOptions& options = {});

// The same for content too large to hold: `produce` writes it through the
// sink it is given, a slice at a time. What `produce` throws leaves the old
// file as it was and passes through.
void write_file_atomically(const std::filesystem::path& path, const std::function<void(const ByteSink&)>& produce,
    const AtomicWriteOptions& options = {});

} // namespace corvanta::util
