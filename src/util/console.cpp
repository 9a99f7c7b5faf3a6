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

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const std::int32_t code = next_code_point(text, pos);
        const bool control = code < 0x20 || (code >= 0x7f && code < 0xa0);
        if (!control)
            out.append(text.substr(start, pos - start));
    }
    return out;
}

} // namespace corvanta::util
