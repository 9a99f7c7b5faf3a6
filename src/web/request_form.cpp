#include "web/request_form.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "web/multipart.h"

namespace corvanta::web {

bool read_form(Request& request)
{
    const auto type = request.headers.get("Content-Type").value_or("");
    if (type.starts_with("application/x-www-form-urlencoded")) {
        if (request.body_file)
            return false; // more than any form of fields may hold
        request.form = parse_query(request.body);
        return true;
    }
    const auto boundary = multipart_boundary(type);
    if (!boundary)
        return true;
    // The parts are spans of one source: a body in memory moves into it.
    std::shared_ptr<const BodySource> source = request.body_file;
    if (!source) {
        source = memory_source(std::move(request.body));
        request.body.clear();
    }
    std::optional<std::vector<MultipartPart>> parts;
    try {
        parts = parse_multipart(source, *boundary);
    } catch (const std::runtime_error&) {
        return false;
    }
    if (!parts)
        return false;
    std::vector<QueryDict::Pair> fields;
    std::size_t field_bytes = 0;
    for (auto& part : *parts) {
        if (!part.filename.empty()) {
            request.files.emplace(std::move(part.name),
                UploadedFile{std::move(part.filename), std::move(part.content_type), std::move(part.content)});
            continue;
        }
        field_bytes += part.name.size() + part.content.size();
        if (field_bytes > MAX_FORM_FIELD_BYTES)
            return false;
        fields.emplace_back(std::move(part.name), part.content.read());
    }
    request.form = QueryDict(std::move(fields));
    return true;
}

} // namespace corvanta::web
