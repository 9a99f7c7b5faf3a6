#pragma once
// multipart/form-data request bodies (RFC 7578): the boundary from the
// Content-Type and the parts of a whole body. Pure functions on text; any
// thread may call them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::web {

// One part of a multipart body: its field name, its file name (empty for a
// plain field, or a file input sent without a file), its own Content-Type and
// its bytes.
struct MultipartPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

// The boundary of a Content-Type that starts with "multipart/form-data" and
// names a non-empty boundary (quotes removed); none otherwise.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The parts of `body` in order, or none when the body is not well formed: no
// opening boundary, a part without its blank line, a part without a closing
// boundary, or a part whose Content-Disposition is not "form-data" with a
// name. Text before the first boundary and after the last one is ignored.
std::optional<std::vector<MultipartPart>> parse_multipart(std::string_view body, std::string_view boundary);

} // namespace corvanta::web
