#pragma once
// multipart/form-data request bodies (RFC 7578): the boundary from the
// Content-Type and the parts of a body. The body is read a slice at a time
// from its source, so a body in a file is never held in memory; a part's
// content is a span of the body. Pure functions; any thread may call them.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/request_body.h"

namespace corvanta::web {

// One part of a multipart body: its field name, its file name (empty for a
// plain field, or a file input sent without a file), its own Content-Type and
// its bytes.
struct MultipartPart {
    std::string name;
    std::string filename;
    std::string content_type;
    BodySpan content;
};

// Parts of one body at most; a body with more is refused.
inline constexpr std::size_t MAX_MULTIPART_PARTS = 1000;

// The boundary of a Content-Type that starts with "multipart/form-data" and
// names a non-empty boundary of at most 200 characters (quotes removed); none otherwise.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The parts of `body` in order, or none when the body is not well formed: no
// opening boundary; a part whose header lines are not "name: value" lines
// ended by a blank line (a part without its blank line meets the next
// boundary first, and a boundary line never reads as a header line); a part without a Content-Disposition of "form-data" with a
// name; a part without a closing boundary; more than MAX_MULTIPART_PARTS
// parts. Text before the first boundary and after the last one is ignored.
// Throws std::runtime_error when the body cannot be read.
std::optional<std::vector<MultipartPart>> parse_multipart(
    const std::shared_ptr<const BodySource>& body, std::string_view boundary);

} // namespace corvanta::web
