/*
 * Appends formatted log lines to a file and moves it to numbered backups before a line would bring
 * it to the size limit. m_size follows the file's length, so the check needs no file system call;
 * open() sets it and each write adds to it. Rotation needs both a limit and at least one backup.
 */
#include "core/rotating_file_sink.h"

#include <cerrno>
#include <system_error>

namespace corvanta::core {

namespace fs = std::filesystem;

RotatingFileSink::RotatingFileSink(fs::path path, std::uint64_t max_bytes, unsigned backup_count, bool truncate)
    : m_path(std::move(path))
    , m_max_bytes(max_bytes)
    , m_backup_count(backup_count)
{
    bool rotates = m_max_bytes > 0 && m_backup_count > 0;
    // With rotation on, a truncate request is ignored and the existing content is kept.
    open(truncate && !rotates ? "wb" : "ab");
}

RotatingFileSink::~RotatingFileSink()
{
    if (m_file)
        std::fclose(m_file);
}

void RotatingFileSink::open(const char* mode)
{
    m_file = std::fopen(m_path.c_str(), mode);
    if (!m_file)
        throw fs::filesystem_error("cannot open log file", m_path, std::error_code(errno, std::generic_category()));
    std::fseek(m_file, 0, SEEK_END);
    long size = std::ftell(m_file);
    m_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

// "app.log.(n-1)" → "app.log.n" … "app.log" → "app.log.1"; the oldest one falls off.
void RotatingFileSink::rotate()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    auto numbered = [this](unsigned i) { return fs::path(m_path.string() + "." + std::to_string(i)); };
    std::error_code ec;
    // Goes from the highest number down so that no backup is overwritten before it has moved: with
    // three backups, ".2" becomes ".3", then ".1" becomes ".2".
    for (unsigned i = m_backup_count - 1; i >= 1; --i) {
        auto source = numbered(i);
        if (fs::exists(source, ec)) {
            auto target = numbered(i + 1);
            fs::remove(target, ec);
            fs::rename(source, target, ec);
        }
    }
    auto first = numbered(1);
    fs::remove(first, ec);
    if (fs::exists(m_path, ec))
        fs::rename(m_path, first, ec);
    open("ab");
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (m_max_bytes > 0 && m_backup_count > 0 && m_size + line.size() >= m_max_bytes)
        rotate();
    // The file is closed here if an earlier reopening in rotate() threw; each new line tries
    // again.
    if (!m_file)
        open("ab");
    size_t written = std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
    m_size += written;
    if (written != line.size())
        throw fs::filesystem_error("cannot write log file", m_path, std::error_code(errno, std::generic_category()));
}

void RotatingFileSink::flush_()
{
    if (m_file)
        std::fflush(m_file);
}

} // namespace corvanta::core
