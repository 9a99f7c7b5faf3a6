#pragma once
// Unicode-aware case mapping of UTF-8 text (ICU underneath), with the results
// of Python's str.lower(), str.upper() and str.casefold(): full mappings, so a
// result may be longer than its input ("ß" upper-cases to "SS"). Mappings are
// locale-independent. Ill-formed UTF-8 never throws: each bad sequence becomes
// U+FFFD in the result. Thread-safe.
#include <string>
#include <string_view>

namespace corvanta::util {

std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);
// Full case folding for caseless comparison: case_fold("Straße") == case_fold("STRASSE").
std::string case_fold(std::string_view utf8);

} // namespace corvanta::util
