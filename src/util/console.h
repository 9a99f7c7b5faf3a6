#pragma once
// Console output of the program. Every line goes out at once: written whole
// (one line is never interleaved with another thread's line) and flushed.
#include <string>
#include <string_view>

namespace corvanta::util {

// Writes `line` followed by "\n" to stdout and flushes. Thread-safe.
void console_line(std::string_view line);

// `text` without control characters (C0, DEL, C1) and without bytes that are
// not well-formed UTF-8; everything else is kept. Every console or log line
// that carries text from outside goes through it, so that a client cannot
// forge a line or move the cursor.
std::string printable(std::string_view text);

} // namespace corvanta::util
