/*
 * Walks UTF-8 text one code point at a time with a strict decoder that the three public functions
 * share. A malformed byte comes back as -1 and moves the position by one, so each loop makes
 * progress on any input. Stripping and cutting treat such a byte as an ordinary character, while
 * check_utf8() throws on it.
 */
#include "media/text_rules.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace corvanta::media {

namespace {

// Decodes one well-formed UTF-8 sequence at `pos` and advances past it;
// returns -1 (advancing one byte) for bytes that are not.
std::int32_t next_code_point(std::string_view text, std::size_t& pos)
{
    // The caller must make sure that `pos` is inside the text.
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    std::int32_t cp = 0;
    std::int32_t min = 0;
    // Other lead bytes, such as a stray continuation byte or 0xC0, match no branch; length stays 0
    // and marks them malformed.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    }
    bool ok = length > 0 && pos + static_cast<std::size_t>(length) <= text.size();
    for (int i = 1; ok && i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + static_cast<std::size_t>(i)]);
        ok = (next & 0xC0) == 0x80;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (next & 0x3F);
    }
    // `min` rejects overlong forms, such as E0 80 80 for 0. Advancing by one byte lets the next
    // byte be judged on its own: E2 41 gives -1, then "A".
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return -1;
    }
    pos += static_cast<std::size_t>(length);
    return cp;
}

bool is_white_space(std::int32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

} // namespace

std::string strip_white_space(std::string_view text)
{
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto at = pos;
        if (!is_white_space(next_code_point(text, pos))) {
            if (begin == std::string_view::npos)
                begin = at;
            // Moves past each character that isn't white space, so inner gaps stay: " a b " ends
            // with begin 1 and end 4.
            end = pos;
        }
    }
    if (begin == std::string_view::npos)
        return {};
    return std::string(text.substr(begin, end - begin));
}

std::string first_chars(std::string_view text, std::size_t count)
{
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n)
        next_code_point(text, pos);
    return std::string(text.substr(0, pos));
}

void check_utf8(std::string_view bytes)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto at = pos;
        // The error names the sequence's first byte and its byte offset, even when a later byte is
        // the bad one.
        if (next_code_point(bytes, pos) < 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[at]));
            throw std::runtime_error(std::string("'utf-8' codec can't decode byte 0x") + hex + " in position "
                + std::to_string(at) + ": invalid utf-8");
        }
    }
}

} // namespace corvanta::media
