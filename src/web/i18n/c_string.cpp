#include "web/i18n/c_string.h"

#include <cctype>
#include <cstdint>

#include <fmt/format.h>

#include "util/unicode.h"

namespace corvanta::web::i18n {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

std::string c_quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            // Octal takes at most three digits, so a following digit stays apart.
            if (byte < 0x20 || byte == 0x7F)
                out += fmt::format("\\{:03o}", byte);
            else
                out += c;
        }
    }
    return out + "\"";
}

bool decode_c_escape(std::string_view text, std::size_t& pos, std::string& out)
{
    if (pos + 1 >= text.size() || text[pos] != '\\')
        return false;
    const char c = text[pos + 1];
    std::size_t at = pos + 2;
    switch (c) {
    case 'n': out += '\n'; break;
    case 't': out += '\t'; break;
    case 'r': out += '\r'; break;
    case 'a': out += '\a'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'v': out += '\v'; break;
    case '\\': case '"': case '\'': case '?': out += c; break;
    case 'x': {
        int value = 0;
        while (at < text.size() && hex_value(text[at]) >= 0)
            value = value * 16 + hex_value(text[at++]);
        out += static_cast<char>(value);
        break;
    }
    case 'u':
    case 'U': {
        const std::size_t digits = c == 'u' ? 4 : 8;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < digits && at < text.size() && hex_value(text[at]) >= 0; ++i)
            value = value * 16 + static_cast<std::uint32_t>(hex_value(text[at++]));
        util::append_utf8(out, value);
        break;
    }
    default:
        if (c < '0' || c > '7')
            return false;
        int value = c - '0';
        for (int i = 0; i < 2 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++i)
            value = value * 8 + (text[at++] - '0');
        out += static_cast<char>(value);
    }
    pos = at;
    return true;
}

} // namespace corvanta::web::i18n
