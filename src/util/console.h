#pragma once
// Console output of the program. Every line goes out at once: written whole
// (one line is never interleaved with another thread's line) and flushed.
#include <string>
#include <string_view>

namespace corvanta::util {

// Writes `line` followed by "\n" to stdout and flushes. Thread-safe.
void console_line(std::string_view line);

// Characters that change how the text around them shows rather than showing
// themselves: the controls (C0, DEL, C1); the line and paragraph separators
// U+2028 and U+2029, which some log viewers and editors break lines at; and
// the bidirectional controls U+061C, U+200E, U+200F, U+202A..U+202E and
// U+2066..U+2069, which reorder what follows them (a name could show
// reversed, or drag the rest of its line into it).
bool is_control_character(char32_t code_point);

// `text` without control characters (is_control_character) and without bytes
// that are not well-formed UTF-8; everything else is kept. Every console or
// log line that carries text from outside goes through it, so that a client
// cannot forge a line, move the cursor or reorder a line on screen.
std::string printable(std::string_view text);
// Whether printable(text) == text: well-formed UTF-8 without a control
// character. Names shown in lists and traces must be.
bool is_printable(std::string_view text);

} // namespace corvanta::util
