#pragma once
// JSON text that other programs and files see byte for byte. The writer keeps
// key order, writes ", " and ": " between tokens by default, escapes every
// character outside ASCII as \uXXXX (lower-case hex, surrogate pairs beyond the
// 16-bit range) and writes floats in their shortest round-trip form ("5.0",
// "1e+16"). The reader keeps key order and the difference between 1 and 1.0,
// and accepts NaN, Infinity and -Infinity as the writer emits them.
//
// Free functions, no state: callable from any thread.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/value.h"

namespace corvanta::util {

struct JsonTextOptions {
    // Absent: one line. N: one member per line, nested members indented by N
    // more blanks per level (0: line breaks only); items end with "," then.
    std::optional<int> indent = std::nullopt;
    // "," and ":" with no blanks instead of ", " and ": ".
    bool compact = false;
    // Escape every character outside ASCII; false writes them as UTF-8.
    bool ensure_ascii = true;
    // Write NaN and infinities as NaN, Infinity, -Infinity; false makes them
    // an error (JsonWriteError "Out of range float values are not JSON compliant").
    bool allow_nan = true;
};

class JsonWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Message like "Expecting value: line 1 column 1 (char 0)"; a leading UTF-8
// byte-order mark gives "Unexpected UTF-8 BOM (decode using utf-8-sig)".
class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes `value` as JSON text. Invalid UTF-8 inside texts is written as U+FFFD.
// A value nested beyond MAX_NESTING throws JsonWriteError.
// Compact with UTF-8 kept: dump_json(v, {.compact = true, .ensure_ascii = false}).
std::string dump_json(const Value& value, const JsonTextOptions& options = {});

// Reads one JSON value (white space around it allowed). Non-negative integers
// that fit become unsigned, negative ones signed, numbers with a fraction or
// exponent floats; an integer beyond 64 bits becomes a float. Text nested
// beyond MAX_NESTING is refused. Throws JsonParseError.
//
// Every JSON that comes from outside (files, pages, packs, peers, stored
// columns) is read here, never with nlohmann's unbounded parse: a value read
// here can be compared, printed and written again without exhausting the stack.
//
// `max_values` bounds the values (of any kind, nested ones included) the text
// may hold, and so the memory its parse takes beyond the text: every value
// costs some tens of bytes however short its text is ("Too many values").
Value parse_json(std::string_view text, std::size_t max_values = SIZE_MAX);

} // namespace corvanta::util
