/*
 * Runs a state machine over input that may be split at any byte: SIZE, DATA, DATA_END and back to
 * SIZE, until a chunk of size 0 leads to TRAILER, whose empty line ends the body. The stage, the
 * bytes left and the partial line live in members, so the next feed() resumes where the last one
 * stopped. Once the status is DONE or BAD, further calls use nothing.
 */
#include "web/chunked_decoder.h"

#include <algorithm>

#include "util/hex.h"

namespace corvanta::web {


// "1a;name=value" (blanks allowed before the extensions).
bool ChunkedDecoder::size_line(std::string_view line)
{
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line.size() && util::hex_digit_value(line[digits]) >= 0; ++digits) {
        if (digits == 15)
            return false; // beyond any body limit long before it could overflow
        // "1a" gives 1, then 1 * 16 + 10 = 26.
        size = size * 16 + static_cast<std::uint64_t>(util::hex_digit_value(line[digits]));
    }
    if (digits == 0)
        return false;
    auto rest = line.substr(digits);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    // After the blanks only an extension may follow: "1a ;x" passes, "1a x" does not.
    if (!rest.empty() && rest.front() != ';')
        return false;
    if (std::any_of(rest.begin(), rest.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && c != '\t') || byte == 0x7f;
        }))
        return false;
    // Stored only once the whole line has passed, so a refused line leaves m_left alone.
    m_left = size;
    return true;
}

std::size_t ChunkedDecoder::feed(std::string_view input, const Sink& data)
{
    std::size_t used = 0;
    const auto fail = [&] {
        m_status = Status::BAD;
        return used;
    };
    while (used < input.size() && m_status == Status::MORE) {
        const auto rest = input.substr(used);
        switch (m_stage) {
        case Stage::DATA: {
            // With 10 bytes left in the chunk and 4 in the input, 4 go to the sink and 6 stay due.
            // The sink never gets an empty run, since a size of 0 skips this stage.
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, rest.size()));
            data(rest.substr(0, take));
            used += take;
            m_left -= take;
            if (m_left == 0)
                m_stage = Stage::DATA_END;
            break;
        }
        case Stage::DATA_END:
            // CRLF after the data, possibly split across two reads.
            if (m_line.empty()) {
                if (rest.front() != '\r')
                    return fail();
                // m_line is empty on entering this stage, so here it serves as the mark that the
                // CR was seen. It must be empty again before SIZE appends to it.
                m_line = "\r";
            } else {
                if (rest.front() != '\n')
                    return fail();
                m_line.clear();
                m_stage = Stage::SIZE;
            }
            ++used;
            break;
        case Stage::SIZE:
        case Stage::TRAILER: {
            const auto newline = rest.find('\n');
            const auto take = newline == std::string_view::npos ? rest.size() : newline + 1;
            m_line.append(rest.substr(0, take));
            used += take;
            // The trailer's bound shrinks with each field, so it limits the section and not one
            // line; the 2 allows for CRLF. m_trailer can pass the maximum by up to 2, and then the
            // unsigned difference wraps, but adding 2 wraps it back to a tiny bound. Testing
            // before the newline is found stops an endless line from piling up.
            const std::size_t bound = m_stage == Stage::SIZE ? MAX_LINE_BYTES : MAX_TRAILER_BYTES - m_trailer;
            if (m_line.size() > bound + 2)
                return fail();
            if (newline == std::string_view::npos)
                break;
            // A bare LF does not end a line, and a CR elsewhere in it is refused below.
            if (m_line.size() < 2 || m_line[m_line.size() - 2] != '\r')
                return fail();
            const std::string_view line(m_line.data(), m_line.size() - 2);
            if (line.find('\r') != std::string_view::npos)
                return fail();
            if (m_stage == Stage::SIZE) {
                if (!size_line(line))
                    return fail();
                m_stage = m_left == 0 ? Stage::TRAILER : Stage::DATA;
            } else if (line.empty()) {
                // Leaves the loop at once, so bytes behind the body stay unused and the returned
                // count shows where they begin.
                m_status = Status::DONE;
            } else {
                // A trailer field: counted, then dropped.
                m_trailer += m_line.size();
            }
            m_line.clear();
            break;
        }
        }
    }
    return used;
}

} // namespace corvanta::web
