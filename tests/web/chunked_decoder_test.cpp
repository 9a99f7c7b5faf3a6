// Chunked bodies decoded whatever way the bytes are split, trailers dropped,
// and broken framing refused.
#include <gtest/gtest.h>

#include "web/chunked_decoder.h"

using corvanta::web::ChunkedDecoder;

namespace {

struct Decoded {
    ChunkedDecoder::Status status;
    std::string body;
    // Sum of what feed() reported as taken, which shows where the body ended within the input.
    std::size_t used = 0;
};

// Feeds the input in steps of `piece` bytes until it runs out or the decoder leaves MORE. A piece
// of 0 would never advance; substr shortens the last piece by itself.
Decoded decode(std::string_view input, std::size_t piece)
{
    ChunkedDecoder decoder;
    Decoded out{ChunkedDecoder::Status::MORE, {}};
    for (std::size_t at = 0; at < input.size() && decoder.status() == ChunkedDecoder::Status::MORE; at += piece)
        out.used += decoder.feed(input.substr(at, piece), [&](std::string_view data) { out.body.append(data); });
    out.status = decoder.status();
    return out;
}

} // namespace

TEST(ChunkedDecoder, bodies_and_refusals_in_any_split)
{
    using Status = ChunkedDecoder::Status;
    struct Case {
        const char* what;
        std::string input;
        Status status;
        std::string body;
    };
    // Sizes are hexadecimal, so "A" announces the ten bytes 0123456789. In the case whose data is
    // longer than its size, "hi" has already reached the callback when the framing is refused: a
    // body is complete only once the status is DONE.
    const Case cases[] = {
        {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", Status::DONE, "abcde"},
        {"extensions and upper-case hex", "A;name=\"v\"\r\n0123456789\r\n0 ;x\r\n\r\n", Status::DONE, "0123456789"},
        {"a trailer is dropped", "2\r\nhi\r\n0\r\nX-Token: t\r\nHost: other\r\n\r\n", Status::DONE, "hi"},
        {"not yet ended", "2\r\nhi\r\n0\r\n", Status::MORE, "hi"},
        {"no size", "\r\nhi\r\n", Status::BAD, ""},
        {"a size that is not hex", "2x\r\nhi\r\n0\r\n\r\n", Status::BAD, ""},
        {"data longer than its size", "2\r\nhid\r\n0\r\n\r\n", Status::BAD, "hi"},
        {"a bare LF after a size", "2\nhi\r\n0\r\n\r\n", Status::BAD, ""},
        {"a size beyond any limit", "fffffffffffffffff\r\n", Status::BAD, ""},
        {"a control byte in an extension", "2;\x01\r\nhi\r\n0\r\n\r\n", Status::BAD, ""},
    };
    for (const auto& c : cases) {
        // Pieces of one byte part every CR from its LF and every digit from the next, while the
        // last size passes the whole input in one call.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.input.size()}) {
            const auto decoded = decode(c.input, piece);
            EXPECT_EQ(decoded.status, c.status) << c.what << " in pieces of " << piece;
            EXPECT_EQ(decoded.body, c.body) << c.what << " in pieces of " << piece;
        }
    }
    // What follows the end of a body is left to the caller.
    const auto done = decode("1\r\nx\r\n0\r\n\r\nGET /", 1000);
    // "1\r\n", "x\r\n" and "0\r\n" take 3 bytes each and the closing "\r\n" takes 2, which makes
    // 11; the 5 bytes of "GET /" are not counted.
    EXPECT_EQ(done.used, 11u);
}
