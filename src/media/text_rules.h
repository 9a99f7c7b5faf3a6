#pragma once
// Small text rules of the media library, on UTF-8 text: white space as
// str.strip() knows it, cutting to a number of characters (code points), and
// the check that bytes are UTF-8. Free functions, thread-safe.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvanta::media {

// Removes leading and trailing white space (Unicode white space; not the
// byte-order mark). Bytes that are not UTF-8 count as text.
std::string strip_white_space(std::string_view text);

// The first `count` characters of `text`.
std::string first_chars(std::string_view text, std::size_t count);

// Throws std::runtime_error ("'utf-8' codec can't decode byte 0x.. in
// position N") when `bytes` are not well-formed UTF-8.
void check_utf8(std::string_view bytes);

} // namespace corvanta::media
