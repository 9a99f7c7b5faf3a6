/*
 * Cuts a byte stream into text lines. Bytes gather undecoded in the partial line until a line end
 * arrives, so a character split between two pieces is whole again before it is decoded.
 */
#include "net/sse_lines.h"

#include "util/unicode.h"

namespace corvanta::net {

std::string decode_utf8_replacing(std::string_view bytes)
{
    if (util::is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Moves pos past what it read, which is what ends the loop; a negative result marks an
        // ill-formed sequence.
        std::int32_t code_point = util::next_code_point(bytes, pos);
        util::append_utf8(out, code_point < 0 ? 0xFFFD : static_cast<std::uint32_t>(code_point));
    }
    return out;
}

SseLineTooLong::SseLineTooLong(std::size_t limit)
    : std::runtime_error("an event stream line is longer than " + std::to_string(limit) + " bytes")
{
}

SseLineSplitter::SseLineSplitter(std::size_t max_line)
    : m_max_line(max_line)
{
}

std::vector<std::string> SseLineSplitter::feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    for (char c : bytes) {
        // The flag outlives the call: "a\r" gives "a", and a following "\nb\n" gives just "b",
        // with no empty line between.
        if (c == '\n' && m_after_cr) {
            m_after_cr = false; // the LF of a CR LF
            continue;
        }
        m_after_cr = c == '\r';
        if (c == '\r' || c == '\n') {
            lines.push_back(decode_utf8_replacing(m_partial));
            m_partial.clear();
        } else {
            // Tested before the byte is added, so a line of exactly m_max_line bytes still passes.
            if (m_partial.size() >= m_max_line)
                throw SseLineTooLong(m_max_line);
            m_partial.push_back(c);
        }
    }
    return lines;
}

std::optional<std::string> SseLineSplitter::finish()
{
    m_after_cr = false;
    if (m_partial.empty())
        return std::nullopt;
    std::string line = decode_utf8_replacing(m_partial);
    m_partial.clear();
    return line;
}

} // namespace corvanta::net
