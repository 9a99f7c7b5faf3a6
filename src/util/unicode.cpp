#include "util/unicode.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace corvanta::util {

namespace {

// fromUTF8 replaces every ill-formed sequence with U+FFFD.
icu::UnicodeString from_utf8(std::string_view utf8)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string to_utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

// The root locale keeps the mappings language-neutral (no Turkish dotless i
// because of the process locale), which is what Python's str methods do.

std::string to_lower(std::string_view utf8)
{
    auto text = from_utf8(utf8);
    text.toLower(icu::Locale::getRoot());
    return to_utf8(text);
}

std::string to_upper(std::string_view utf8)
{
    auto text = from_utf8(utf8);
    text.toUpper(icu::Locale::getRoot());
    return to_utf8(text);
}

std::string case_fold(std::string_view utf8)
{
    auto text = from_utf8(utf8);
    text.foldCase(U_FOLD_CASE_DEFAULT);
    return to_utf8(text);
}

} // namespace corvanta::util
