/*
 * Writes one timestamped line to standard error for each start-up step marked while tracing is on.
 */
#include "core/start_trace.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <unistd.h>

namespace corvanta::core {

namespace {

bool tracing()
{
    // The environment is read once, at the first mark; changing the variable later has no effect.
    static const bool enabled = [] {
        const char* value = std::getenv(START_TRACE_ENV);
        return value && std::string_view(value) == "1";
    }();
    return enabled;
}

} // namespace

void mark_start_step(std::string_view step)
{
    if (!tracing())
        return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345 ns give 12000000345.
    const long long nanoseconds = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
    std::string line(START_TRACE_PREFIX);
    line += std::to_string(nanoseconds);
    line += ' ';
    line += step;
    line += '\n';
    // One write, so lines of several threads never mix.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace corvanta::core
