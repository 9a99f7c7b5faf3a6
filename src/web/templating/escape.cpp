/*
 * Two single-pass escapers that copy text byte by byte and replace what is special in HTML or in
 * page script. Neither decodes UTF-8, so other multi-byte characters pass through unchanged.
 */
#include "web/templating/escape.h"

#include <fmt/format.h>

namespace corvanta::web {

std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#x27;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string escape_js(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; a UTF-8 byte would then be negative, never equal 0xE2 and fall
        // into the control-character branch.
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
        if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Skips the two continuation bytes; the loop's own step passes the lead byte.
            i += 2;
            continue;
        }
        switch (byte) {
        case '\\': case '\'': case '"': case '>': case '<': case '&': case '=': case '-': case ';': case '`':
            out += fmt::format("\\u{:04X}", byte);
            break;
        default:
            if (byte < 0x20)
                out += fmt::format("\\u{:04X}", byte);
            else
                out += static_cast<char>(byte);
        }
    }
    return out;
}

} // namespace corvanta::web
