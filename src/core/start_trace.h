#pragma once
// Marks of the start-up steps, read by the start benchmark. With the
// environment variable CORVANTA_START_TRACE set to "1" (the benchmark sets it;
// users have no reason to), each mark is one line on standard error:
//   [start-trace] <monotonic nanoseconds> <step>
// The time is that of CLOCK_MONOTONIC, which every process of this machine
// shares, so the reader can set it against the moment it started the program.
// Otherwise a mark costs the test of one flag. Any thread may mark.
#include <string_view>

namespace corvanta::core {

inline constexpr const char* START_TRACE_ENV = "CORVANTA_START_TRACE";
inline constexpr std::string_view START_TRACE_PREFIX = "[start-trace] ";

void mark_start_step(std::string_view step);

} // namespace corvanta::core
