#include "util/unicode.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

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

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::string strip(std::string_view utf8)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t begin = -1;
    std::int32_t end = 0;
    std::int32_t pos = 0;
    while (pos < length) {
        const std::int32_t at = pos;
        UChar32 c = 0;
        U8_NEXT(bytes, pos, length, c);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) {
            if (begin < 0)
                begin = at;
            end = pos;
        }
    }
    if (begin < 0)
        return {};
    return std::string(utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

namespace {

// Offset of the first byte that is not well-formed UTF-8, or npos.
std::size_t first_invalid_utf8(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t pos = 0;
    while (pos < length) {
        const std::int32_t at = pos;
        UChar32 c = 0;
        U8_NEXT(data, pos, length, c);
        if (c < 0)
            return static_cast<std::size_t>(at);
    }
    return std::string_view::npos;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    return first_invalid_utf8(bytes) == std::string_view::npos;
}

void check_utf8(std::string_view bytes)
{
    auto at = first_invalid_utf8(bytes);
    if (at == std::string_view::npos)
        return;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[at]));
    throw std::runtime_error(std::string("'utf-8' codec can't decode byte 0x") + hex + " in position "
                             + std::to_string(at) + ": invalid utf-8");
}

std::string first_chars(std::string_view utf8, std::size_t count)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t pos = 0;
    for (std::size_t n = 0; n < count && pos < length; ++n) {
        UChar32 c = 0;
        U8_NEXT(data, pos, length, c);
    }
    return std::string(utf8.substr(0, static_cast<std::size_t>(pos)));
}

} // namespace corvanta::util
