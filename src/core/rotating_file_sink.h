#pragma once
// A log file rotated by size under the names Python's RotatingFileHandler uses:
// "app.log" is written, "app.log.1" is the newest full file and
// "app.log.<backup_count>" the oldest one kept. A line that would bring the file
// to max_bytes or beyond first rotates it. With max_bytes or backup_count 0 the
// file is never rotated (a plain log file).
// The file is opened on construction (it is created, its folder is not); every
// line is written and flushed at once. Thread-safe: lines are written under the
// sink's mutex.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace corvanta::core {

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws std::filesystem::filesystem_error when the file cannot be opened.
    // `truncate` empties an existing file first (only for a file that is never rotated).
    RotatingFileSink(std::filesystem::path path, std::uint64_t max_bytes, unsigned backup_count, bool truncate = false);
    ~RotatingFileSink() override;
    RotatingFileSink(const RotatingFileSink&) = delete;
    RotatingFileSink& operator=(const RotatingFileSink&) = delete;

    const std::filesystem::path& path() const { return m_path; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void open(const char* mode);
    void rotate();

    std::filesystem::path m_path;
    std::uint64_t m_max_bytes;
    unsigned m_backup_count;
    std::FILE* m_file = nullptr;
    std::uint64_t m_size = 0;
};

} // namespace corvanta::core
