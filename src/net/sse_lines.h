#pragma once
// The line layer of a server-sent-event body: splits the bytes, as they arrive
// in pieces, at CR, LF or CR LF (a CR LF cut between two pieces counts once)
// and hands each finished line over without its line end, decoded as UTF-8
// with every ill-formed sequence replaced by U+FFFD. Plain value; one reader.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::net {

class SseLineSplitter {
public:
    // The lines that `bytes` finish, in order.
    std::vector<std::string> feed(std::string_view bytes);
    // The unfinished last line once the body has ended; nothing when empty.
    std::optional<std::string> finish();

private:
    std::string m_partial;
    bool m_after_cr = false;
};

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string decode_utf8_replacing(std::string_view bytes);

} // namespace corvanta::net
