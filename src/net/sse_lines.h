#pragma once
// The line layer of a server-sent-event body: splits the bytes, as they arrive
// in pieces, at CR, LF or CR LF (a CR LF cut between two pieces counts once)
// and hands each finished line over without its line end, decoded as UTF-8
// with every ill-formed sequence replaced by U+FFFD. A line longer than the
// cap is refused, so that a peer cannot make the reader hold an endless line.
// Plain value; one reader.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::net {

inline constexpr std::size_t SSE_LINE_LIMIT = 1024 * 1024;

// A line grew beyond the splitter's cap (its end not counted). The stream is
// unusable from there on: drop the connection.
class SseLineTooLong : public std::runtime_error {
public:
    explicit SseLineTooLong(std::size_t limit);
};

class SseLineSplitter {
public:
    // `max_line`: the longest line taken, in bytes without its line end.
    explicit SseLineSplitter(std::size_t max_line = SSE_LINE_LIMIT);

    // The lines that `bytes` finish, in order. Throws SseLineTooLong as soon
    // as the line under way passes the cap; the lines finished before it in
    // `bytes` are then dropped as well.
    std::vector<std::string> feed(std::string_view bytes);
    // The unfinished last line once the body has ended; nothing when empty.
    std::optional<std::string> finish();

private:
    std::size_t m_max_line;
    std::string m_partial;
    bool m_after_cr = false;
};

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string decode_utf8_replacing(std::string_view bytes);

} // namespace corvanta::net
