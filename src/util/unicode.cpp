/*
 * Changes case, strips, counts, cuts, checks and encodes UTF-8 text. The case functions go through
 * ICU's UTF-16 string and back. The functions that walk the text use next_code_point, which moves
 * the position forward on every call, by a single byte when the sequence is ill-formed. Bad input
 * therefore cannot stall a loop, and the caller decides what a bad byte means: one character to
 * count, content to keep when stripping, or an error.
 */
#include "util/unicode.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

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
    // Full mapping can change the length: "ß" becomes "SS".
    text.toUpper(icu::Locale::getRoot());
    return to_utf8(text);
}

std::string case_fold(std::string_view utf8)
{
    auto text = from_utf8(utf8);
    // Folded text is for comparing: "ß" becomes "ss" and so matches a folded "SS", which
    // lower-casing would not achieve.
    text.foldCase(U_FOLD_CASE_DEFAULT);
    return to_utf8(text);
}

bool is_white_space(char32_t c)
{
    // 0x1C to 0x1F lack Unicode's White_Space property, but Python's str.strip removes them too.
    // The zero width space U+200B is not in the set.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// Needs pos < bytes.size(). Returns -1 for an ill-formed sequence and skips only its first byte,
// so a valid character right after it is still found.
std::int32_t next_code_point(std::string_view bytes, std::size_t& pos)
{
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    std::int32_t code = 0;
    std::int32_t smallest = 0; // below it the form is overlong
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        smallest = 0x10000;
    } else {
        ++pos;
        return -1;
    }
    // The sequence is cut off by the end of the text. Subtracting cannot wrap, since pos is below
    // the size.
    if (length > bytes.size() - pos) {
        ++pos;
        return -1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[pos + k]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return -1;
        }
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (next & 0x3F);
    }
    // Well-shaped bytes can still be invalid: C0 80 decodes to 0, below 0x80, and is overlong.
    // UTF-16 surrogates are refused too.
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++pos;
        return -1;
    }
    pos += length;
    return code;
}

std::size_t code_point_count(std::string_view utf8)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < utf8.size(); ++count)
        next_code_point(utf8, pos);
    return count;
}

std::string strip(std::string_view utf8)
{
    // One forward pass: `end` moves past each character that is kept, so inner spaces survive. " a
    // b " gives begin 1 and end 4.
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const std::size_t at = pos;
        const std::int32_t c = next_code_point(utf8, pos);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) {
            if (begin == std::string_view::npos)
                begin = at;
            end = pos;
        }
    }
    if (begin == std::string_view::npos)
        return {};
    return std::string(utf8.substr(begin, end - begin));
}

namespace {

// Offset of the first byte that is not well-formed UTF-8, or npos.
std::size_t first_invalid_utf8(std::string_view bytes)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t at = pos;
        if (next_code_point(bytes, pos) < 0)
            return at;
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
    // The byte reported is the first of the bad sequence, and the position counts bytes, not
    // characters.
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
    // Cuts between sequences, never inside one; a count beyond the text returns it whole.
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < utf8.size(); ++n)
        next_code_point(utf8, pos);
    return std::string(utf8.substr(0, pos));
}

// cp must be a valid code point, as the ranges only choose the length. 0x20AC takes three bytes:
// E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace corvanta::util
