#pragma once
// Unicode-aware case mapping of UTF-8 text (ICU underneath), with the results
// of Python's str.lower(), str.upper() and str.casefold(): full mappings, so a
// result may be longer than its input ("ß" upper-cases to "SS"). Mappings are
// locale-independent. Ill-formed UTF-8 never throws: each bad sequence becomes
// U+FFFD in the result. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta::util {

std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);
// Full case folding for caseless comparison: case_fold("Straße") == case_fold("STRASSE").
std::string case_fold(std::string_view utf8);

// White space as str.isspace() knows it: ASCII blanks and controls \t..\r,
// \x1c..\x1f, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000 (not the byte-order mark).
bool is_white_space(char32_t code_point);
// `utf8` without leading and trailing white space, as str.strip() gives it.
// Bytes that are not UTF-8 count as text and are kept.
std::string strip(std::string_view utf8);

// The one UTF-8 decoder of the hub. Decodes the sequence that starts at `pos`
// (which must be inside `bytes`): returns its code point and moves `pos` past
// it, or returns -1 and moves `pos` by one byte when the bytes there are not
// well-formed UTF-8 (overlong forms, surrogates, beyond U+10FFFF, cut short), so
// that every stray byte is met on its own.
std::int32_t next_code_point(std::string_view bytes, std::size_t& pos);
// Appends the UTF-8 form of a code point (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, std::uint32_t code_point);
// Number of characters (code points) in `utf8`; a byte that is not UTF-8
// counts as one character.
std::size_t code_point_count(std::string_view utf8);

// Whether `bytes` are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Throws std::runtime_error ("'utf-8' codec can't decode byte 0x.. in
// position N: invalid utf-8") at the first byte that is not well-formed UTF-8.
void check_utf8(std::string_view bytes);
// The first `count` characters (code points) of `utf8`; a byte that is not
// UTF-8 counts as one character.
std::string first_chars(std::string_view utf8, std::size_t count);

} // namespace corvanta::util
