#include "web/multipart.h"

#include "web/http.h"

namespace corvanta::web {

namespace {

constexpr std::string_view CRLF = "\r\n";

// The parameters of a Content-Disposition value after its type, e.g.
// `name="file"; filename="a.png"`. Quoted values may hold ';' and escaped
// quotes. Returns false when the type is not form-data or a quote is left open.
bool disposition_names(std::string_view value, std::optional<std::string>& name, std::string& filename)
{
    value = trim_blanks(value);
    const auto semicolon = value.find(';');
    if (!iequals(trim_blanks(value.substr(0, semicolon)), "form-data"))
        return false;
    std::size_t at = semicolon == std::string_view::npos ? value.size() : semicolon + 1;
    while (at < value.size()) {
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t' || value[at] == ';'))
            ++at;
        const auto equals = value.find('=', at);
        if (equals == std::string_view::npos)
            break;
        const auto key = trim_blanks(value.substr(at, equals - at));
        at = equals + 1;
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t'))
            ++at;
        std::string text;
        if (at < value.size() && value[at] == '"') {
            ++at;
            bool closed = false;
            for (; at < value.size(); ++at) {
                if (value[at] == '\\' && at + 1 < value.size()) {
                    text.push_back(value[++at]);
                } else if (value[at] == '"') {
                    closed = true;
                    ++at;
                    break;
                } else {
                    text.push_back(value[at]);
                }
            }
            if (!closed)
                return false;
        } else {
            const auto end = value.find(';', at);
            text = std::string(trim_blanks(value.substr(at, end == std::string_view::npos ? end : end - at)));
            at = end == std::string_view::npos ? value.size() : end;
        }
        if (iequals(key, "name"))
            name = std::move(text);
        else if (iequals(key, "filename"))
            filename = std::move(text);
    }
    return true;
}

// Reads the header lines of one part into `part`; false when they are not well formed.
bool part_headers(std::string_view lines, MultipartPart& part)
{
    std::optional<std::string> name;
    while (!lines.empty()) {
        const auto end = lines.find(CRLF);
        const auto line = lines.substr(0, end);
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + CRLF.size());
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const auto field = trim_blanks(line.substr(0, colon));
        const auto value = trim_blanks(line.substr(colon + 1));
        if (iequals(field, "Content-Disposition")) {
            if (!disposition_names(value, name, part.filename))
                return false;
        } else if (iequals(field, "Content-Type")) {
            part.content_type = std::string(value);
        }
    }
    if (!name)
        return false;
    part.name = std::move(*name);
    return true;
}

// Whether a boundary ends where `after` begins: "--" closes the body, else
// optional blanks and a line end follow it.
bool ends_boundary(std::string_view after)
{
    if (after.starts_with("--"))
        return true;
    const auto line_end = after.find(CRLF);
    return line_end != std::string_view::npos && trim_blanks(after.substr(0, line_end)).empty();
}

// The next delimiter at or after `from` that really ends a part (the same
// bytes followed by more of a longer word are content).
std::size_t find_delimiter(std::string_view body, std::string_view delimiter, std::size_t from)
{
    while (true) {
        const auto at = body.find(delimiter, from);
        if (at == std::string_view::npos || ends_boundary(body.substr(at + delimiter.size())))
            return at;
        from = at + 1;
    }
}

} // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type)
{
    constexpr std::string_view TYPE = "multipart/form-data";
    if (content_type.size() < TYPE.size() || !iequals(content_type.substr(0, TYPE.size()), TYPE))
        return std::nullopt;
    const auto at = content_type.find("boundary=");
    if (at == std::string_view::npos)
        return std::nullopt;
    auto boundary = content_type.substr(at + 9);
    if (boundary.starts_with('"')) {
        const auto close = boundary.find('"', 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        boundary = boundary.substr(1, close - 1);
    } else {
        boundary = trim_blanks(boundary.substr(0, boundary.find(';')));
    }
    if (boundary.empty())
        return std::nullopt;
    return std::string(boundary);
}

std::optional<std::vector<MultipartPart>> parse_multipart(std::string_view body, std::string_view boundary)
{
    if (boundary.empty())
        return std::nullopt;
    const std::string dashes = "--" + std::string(boundary);
    const std::string delimiter = std::string(CRLF) + dashes;

    std::size_t at = body.find(dashes);
    if (at == std::string_view::npos)
        return std::nullopt;
    at += dashes.size();
    std::vector<MultipartPart> parts;
    while (true) {
        const auto after = body.substr(at);
        if (after.starts_with("--"))
            return parts;
        // Transport padding may follow a boundary before its line end.
        if (!ends_boundary(after))
            return std::nullopt;
        at += after.find(CRLF) + CRLF.size();

        // Every part needs its Content-Disposition, so header lines and a blank line.
        const auto blank = body.find("\r\n\r\n", at);
        MultipartPart part;
        if (blank == std::string_view::npos || !part_headers(body.substr(at, blank - at), part))
            return std::nullopt;
        const std::size_t content_start = blank + 4;
        const auto content_end = find_delimiter(body, delimiter, content_start);
        if (content_end == std::string_view::npos)
            return std::nullopt;
        part.content = std::string(body.substr(content_start, content_end - content_start));
        parts.push_back(std::move(part));
        at = content_end + delimiter.size();
    }
}

} // namespace corvanta::web
