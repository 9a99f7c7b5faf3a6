#pragma once
// A request head (request line and header fields) read exactly as the client
// sent it, and the framing of the body that follows it. Nothing is removed
// or repaired: a head that could be read two ways is refused instead.
//
// Refused with 400: a request line that is not "method SP target SP
// HTTP/1.x"; a CR or LF that is not part of a line end; a field name that is
// not a token (a control byte, a blank before the colon, a folded line); a
// field value holding a control byte (NUL, DEL, ...; tab aside); more than
// one Host; a Content-Length that is not digits, or several that
// differ; both Content-Length and Transfer-Encoding; a Transfer-Encoding on
// HTTP/1.0, or one whose last coding is not "chunked". A transfer coding
// nobody knows gets 501; a known one before "chunked" (gzip, ...) gets 415,
// as nothing is ever inflated. More than MAX_FIELDS fields get 431.
//
// Other field values are kept byte for byte, bytes 0x80-0xFF included: who
// shows or logs them escapes them.
//
// Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http.h"

namespace corvanta::web {

// How the body of a request is delimited.
enum class BodyFraming { NONE, LENGTH, CHUNKED };

struct RequestHead {
    std::string method;
    std::string target;  // origin form: an absolute-form target is reduced to its path and query
    int version = 11;    // 10 or 11
    std::vector<Headers::Field> fields;
    BodyFraming framing = BodyFraming::NONE;
    std::uint64_t content_length = 0; // for LENGTH
};

struct HeadParse {
    // Set when the request line could be read, even if a field was refused:
    // the refusal can then be logged like any answer.
    std::optional<RequestHead> head;
    int status = 0; // 0: accepted; else 400, 415, 431 or 501
};

inline constexpr std::size_t MAX_HEAD_FIELDS = 100;

// Parses `bytes`, the head up to and including its blank line.
HeadParse parse_request_head(std::string_view bytes);

} // namespace corvanta::web
