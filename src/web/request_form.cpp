/*
 * Reads form data from a request body, either whole into request.form and request.files or as one
 * field looked up by name. Both paths choose the parser from Content-Type and treat a multipart
 * part with a file name as a file. read_form() moves a multipart body out of request.body, so
 * form_field_in_body() finds nothing in it afterwards and has to run first.
 */
#include "web/request_form.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "web/multipart.h"

namespace corvanta::web {

namespace {

// A prefix test, because parameters such as "; charset=utf-8" may follow the type.
bool is_urlencoded(std::string_view type) { return type.starts_with("application/x-www-form-urlencoded"); }

// The last value of `name` among the pairs of urlencoded `text`, decoded as
// parse_query decodes them.
std::optional<std::string> last_pair_value(std::string_view text, std::string_view name)
{
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const auto pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty())
            continue;
        const auto equals = pair.find('=');
        // Names are decoded before they are compared, so "a%62=1" matches "ab". For "a=1&b=2&a=3"
        // the name "a" ends with "3", and a bare "a" without '=' counts as an empty value.
        if (percent_decode_form(pair.substr(0, equals)) == name)
            found = equals == std::string_view::npos ? std::string() : percent_decode_form(pair.substr(equals + 1));
    }
    return found;
}

} // namespace

bool read_form(Request& request)
{
    const auto type = request.headers.get("Content-Type").value_or("");
    if (is_urlencoded(type)) {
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
        // The source takes over the bytes, and the parts' spans keep it alive after this function
        // returns.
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
        // Names count toward the limit as well as values. The span knows its size without reading,
        // so the field that crosses the limit is refused before it is loaded.
        field_bytes += part.name.size() + part.content.size();
        if (field_bytes > MAX_FORM_FIELD_BYTES)
            return false;
        fields.emplace_back(std::move(part.name), part.content.read());
    }
    request.form = QueryDict(std::move(fields));
    return true;
}

} // namespace corvanta::web

namespace corvanta::web {

std::optional<std::string> form_field_in_body(const Request& request, std::string_view name)
{
    if (request.body_file || request.body.empty())
        return std::nullopt;
    const auto type = request.headers.get("Content-Type").value_or("");
    if (is_urlencoded(type))
        return last_pair_value(request.body, name);
    const auto boundary = multipart_boundary(type);
    if (!boundary)
        return std::nullopt;
    std::optional<std::vector<MultipartPart>> parts;
    try {
        // The request is const here, so the source gets a copy of the body, which costs memory
        // equal to the body's size during the lookup.
        parts = parse_multipart(memory_source(request.body), *boundary);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    if (parts) {
        // The loop runs on after a match so that the last field of that name wins, as for
        // urlencoded bodies.
        for (const auto& part : *parts)
            if (part.filename.empty() && part.name == name)
                found = part.content.read();
    }
    return found;
}

} // namespace corvanta::web
