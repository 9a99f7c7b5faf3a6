/*
 * Builds each console line whole and writes it to stdout under one process-wide mutex, and filters
 * text by walking it one code point at a time. Removing and testing share one rule for what is
 * kept, so a text passes the test exactly when the filter would return it unchanged. Printing does
 * not filter by itself.
 */
#include "util/console.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "util/unicode.h"

namespace corvanta::util {

namespace {
std::mutex& console_mutex()
{
    // Never destroyed: threads may still print while the process ends.
    static auto* mutex = new std::mutex;
    return *mutex;
}
} // namespace

void console_line(std::string_view line)
{
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    std::lock_guard lock(console_mutex());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool is_control_character(char32_t code_point)
{
    const auto c = code_point;
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029 || c == 0x061c || c == 0x200e
        || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

namespace {
// Whether the code point `next_code_point` gave (-1 for a stray byte) is kept.
bool kept(std::int32_t code)
{
    return code >= 0 && !is_control_character(static_cast<char32_t>(code));
}
} // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // next_code_point moves pos past what it read, so start to pos spans the original bytes,
        // which are copied without encoding them again.
        const std::size_t start = pos;
        if (kept(next_code_point(text, pos)))
            out.append(text.substr(start, pos - start));
    }
    return out;
}

bool is_printable(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!kept(next_code_point(text, pos)))
            return false;
    }
    return true;
}

} // namespace corvanta::util
