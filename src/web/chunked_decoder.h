#pragma once
// Decodes a chunked request body as it arrives: chunk sizes in hex with
// optional extensions, the data, the last chunk and the trailer section.
// Trailer fields are read and dropped, never taken as request headers: a
// field there could otherwise bring a credential or a framing after the
// checks of the head have run.
//
// One decoder per body; not thread-safe.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvanta::web {

class ChunkedDecoder {
public:
    enum class Status { MORE, DONE, BAD };

    // Longest chunk-size line (extensions included) and trailer section.
    static constexpr std::size_t MAX_LINE_BYTES = 4096;
    static constexpr std::size_t MAX_TRAILER_BYTES = 64 * 1024;

    // Decodes what it can of `input`; each run of body data goes to `data`.
    // Returns how many bytes of `input` were used: all of them unless the
    // body ended (DONE) or is broken (BAD).
    using Sink = std::function<void(std::string_view)>;
    std::size_t feed(std::string_view input, const Sink& data);

    Status status() const { return m_status; }

private:
    enum class Stage { SIZE, DATA, DATA_END, TRAILER };

    bool size_line(std::string_view line);

    Stage m_stage = Stage::SIZE;
    Status m_status = Status::MORE;
    std::string m_line;           // the line being read (size or trailer)
    std::uint64_t m_left = 0;     // data bytes left in this chunk
    std::size_t m_trailer = 0;    // trailer bytes so far
};

} // namespace corvanta::web
