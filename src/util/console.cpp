#include "util/console.h"

#include <cstdio>
#include <mutex>
#include <string>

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

} // namespace corvanta::util
