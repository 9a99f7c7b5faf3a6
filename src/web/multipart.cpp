#include "web/multipart.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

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

// Reads one header line of a part into `part`; false when it is not a
// "name: value" line or its Content-Disposition is not well formed.
bool part_header(std::string_view line, MultipartPart& part, std::optional<std::string>& name)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const auto field = line.substr(0, colon);
    if (field.find_first_of(" \t") != std::string_view::npos)
        return false;
    const auto value = trim_blanks(line.substr(colon + 1));
    if (iequals(field, "Content-Disposition"))
        return disposition_names(value, name, part.filename);
    if (iequals(field, "Content-Type"))
        part.content_type = std::string(value);
    return true;
}

// Longest header line of a part, all its header lines together, and the
// transport padding allowed between a boundary and its line end.
constexpr std::size_t MAX_PART_LINE = 8 * 1024;
constexpr std::size_t MAX_PART_HEADER = 16 * 1024;
constexpr std::size_t MAX_PADDING = 256;
constexpr std::size_t SLICE = 64 * 1024;
constexpr std::uint64_t NOT_FOUND = ~std::uint64_t{0};

// A window onto the body: holds one slice of it at a time.
class Scanner {
public:
    explicit Scanner(const BodySource& body)
        : m_body(body)
        , m_size(body.size())
    {
    }

    std::uint64_t size() const { return m_size; }

    // Up to `count` bytes from `at` (fewer at the end).
    std::string_view view(std::uint64_t at, std::size_t count) { return held(at, count).substr(0, count); }

    // The first `pattern` at or after `from`, or NOT_FOUND.
    std::uint64_t find(std::string_view pattern, std::uint64_t from)
    {
        while (from < m_size) {
            const auto window = held(from, pattern.size());
            const auto at = window.find(pattern);
            if (at != std::string_view::npos)
                return from + at;
            if (from + window.size() >= m_size || window.size() < pattern.size())
                break;
            from += window.size() - (pattern.size() - 1);
        }
        return NOT_FOUND;
    }

private:
    // The bytes held from `at` to the end of the window, at least `count` of
    // them unless the body ends first; a new slice is read when needed.
    std::string_view held(std::uint64_t at, std::size_t count)
    {
        if (at >= m_size)
            return {};
        const auto want = std::min<std::uint64_t>(count, m_size - at);
        if (at < m_base || at + want > m_base + m_window.size()) {
            const auto load = std::min<std::uint64_t>(std::max<std::uint64_t>(want, SLICE), m_size - at);
            m_window.resize(static_cast<std::size_t>(load));
            std::size_t got = 0;
            while (got < m_window.size()) {
                const auto n = m_body.read_at(at + got, m_window.data() + got, m_window.size() - got);
                if (n == 0)
                    throw std::runtime_error("request body ended early");
                got += n;
            }
            m_base = at;
        }
        return std::string_view(m_window).substr(static_cast<std::size_t>(at - m_base));
    }

    const BodySource& m_body;
    const std::uint64_t m_size;
    std::string m_window;
    std::uint64_t m_base = 0;
};

// Whether a boundary ends where `after` begins: "--" closes the body, else
// optional blanks (transport padding) and a line end follow it. Returns the
// length up to and including the line end; 0 when it does not end there.
std::size_t boundary_end(std::string_view after)
{
    if (after.starts_with("--"))
        return 2;
    const auto line_end = after.find(CRLF);
    if (line_end == std::string_view::npos || !trim_blanks(after.substr(0, line_end)).empty())
        return 0;
    return line_end + CRLF.size();
}

// Whether a whole line is the boundary `dashes` ("--" and the boundary),
// opening or closing, with the transport padding it may carry.
bool is_boundary_line(std::string_view line, std::string_view dashes)
{
    if (!line.starts_with(dashes))
        return false;
    const auto rest = line.substr(dashes.size());
    return rest.starts_with("--") || trim_blanks(rest).empty();
}

// The next delimiter at or after `from` that really ends a part (the same
// bytes followed by more of a longer word are content).
std::uint64_t find_delimiter(Scanner& body, std::string_view delimiter, std::uint64_t from)
{
    while (true) {
        const auto at = body.find(delimiter, from);
        if (at == NOT_FOUND || boundary_end(body.view(at + delimiter.size(), MAX_PADDING + 2)) != 0)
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
    if (boundary.empty() || boundary.size() > 200)
        return std::nullopt;
    return std::string(boundary);
}

std::optional<std::vector<MultipartPart>> parse_multipart(
    const std::shared_ptr<const BodySource>& source, std::string_view boundary)
{
    if (boundary.empty() || !source)
        return std::nullopt;
    const std::string dashes = "--" + std::string(boundary);
    const std::string delimiter = std::string(CRLF) + dashes;
    Scanner body(*source);

    std::uint64_t at = body.find(dashes, 0);
    if (at == NOT_FOUND)
        return std::nullopt;
    at += dashes.size();
    std::vector<MultipartPart> parts;
    while (true) {
        const auto after = body.view(at, MAX_PADDING + 2);
        if (after.starts_with("--"))
            return parts;
        const auto line_end = boundary_end(after);
        if (line_end == 0 || parts.size() >= MAX_MULTIPART_PARTS)
            return std::nullopt;
        at += line_end;

        // Header lines up to the blank line; each must be a field, so the
        // next boundary met before a blank line ends the body as malformed.
        MultipartPart part;
        std::optional<std::string> name;
        std::uint64_t header_bytes = 0;
        while (true) {
            const auto line_end = body.view(at, MAX_PART_LINE + CRLF.size()).find(CRLF);
            if (line_end == std::string_view::npos)
                return std::nullopt;
            const auto line = body.view(at, line_end);
            header_bytes += line_end + CRLF.size();
            at += line_end + CRLF.size();
            if (line.empty())
                break;
            // A boundary line is never a header field, whatever the boundary holds.
            if (header_bytes > MAX_PART_HEADER || is_boundary_line(line, dashes) || !part_header(line, part, name))
                return std::nullopt;
        }
        if (!name)
            return std::nullopt;
        part.name = std::move(*name);
        const auto content_end = find_delimiter(body, delimiter, at);
        if (content_end == NOT_FOUND)
            return std::nullopt;
        part.content = BodySpan(source, at, content_end - at);
        parts.push_back(std::move(part));
        at = content_end + delimiter.size();
    }
}

} // namespace corvanta::web
