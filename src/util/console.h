#pragma once
// Console output of the program. Every line goes out at once: written whole
// (one line is never interleaved with another thread's line) and flushed.
#include <string_view>

namespace corvanta::util {

// Writes `line` followed by "\n" to stdout and flushes. Thread-safe.
void console_line(std::string_view line);

} // namespace corvanta::util
