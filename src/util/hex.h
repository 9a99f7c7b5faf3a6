#pragma once
// Hexadecimal digits: the one reader and writer of hex text. Free functions,
// no state; callable from any thread.
#include <string>
#include <string_view>

namespace corvanta::util {

// The value of one hex digit (either case); -1 for any other character.
int hex_digit_value(char c);

// Every byte as two lower-case hex digits.
std::string to_hex(std::string_view bytes);

} // namespace corvanta::util
