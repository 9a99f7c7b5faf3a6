#include "web/request_head.h"

#include <algorithm>
#include <array>

namespace corvanta::web {

namespace {

constexpr std::string_view CRLF = "\r\n";

bool is_tchar(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// Control bytes other than tab (DEL among them).
bool has_control(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c != '\t' && is_control(static_cast<unsigned char>(c));
    });
}

// A target as the request line may carry it: visible bytes and obs-text.
bool is_target(std::string_view text)
{
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

// "http://host:port/path?q" → "/path?q"; other targets unchanged.
std::string origin_form(std::string_view target)
{
    const auto scheme_end = target.find("://");
    if (target.starts_with('/') || scheme_end == std::string_view::npos)
        return std::string(target);
    const auto scheme = target.substr(0, scheme_end);
    if (!iequals(scheme, "http") && !iequals(scheme, "https"))
        return std::string(target);
    const auto rest = target.substr(scheme_end + 3);
    const auto path = rest.find_first_of("/?");
    if (path == std::string_view::npos)
        return "/";
    if (rest[path] == '?')
        return "/" + std::string(rest.substr(path));
    return std::string(rest.substr(path));
}

// The codings of every Transfer-Encoding field in order; 0 when they frame
// a chunked body, else the refusal's status.
int check_codings(const std::vector<std::string_view>& values)
{
    static constexpr std::array<std::string_view, 6> KNOWN = {
        "chunked", "gzip", "x-gzip", "deflate", "compress", "x-compress"};
    std::vector<std::string_view> codings;
    for (auto value : values) {
        while (true) {
            const auto comma = value.find(',');
            const auto coding = trim_blanks(value.substr(0, comma));
            if (!coding.empty())
                codings.push_back(coding);
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
    }
    if (codings.empty())
        return 400;
    for (const auto coding : codings)
        if (std::none_of(KNOWN.begin(), KNOWN.end(), [&](std::string_view known) { return iequals(coding, known); }))
            return 501;
    if (!iequals(codings.back(), "chunked"))
        return 400;
    codings.pop_back();
    for (const auto coding : codings)
        if (iequals(coding, "chunked"))
            return 400;
    return codings.empty() ? 0 : 415;
}

// Digits only, without overflow.
std::optional<std::uint64_t> length_value(std::string_view text)
{
    text = trim_blanks(text);
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The request line into `head`; false when it is not one.
bool request_line(std::string_view line, RequestHead& head)
{
    const auto first = line.find(' ');
    const auto last = line.rfind(' ');
    if (first == std::string_view::npos || first == last)
        return false;
    const auto method = line.substr(0, first);
    const auto target = line.substr(first + 1, last - first - 1);
    const auto version = line.substr(last + 1);
    if (!is_token(method) || !is_target(target))
        return false;
    if (version == "HTTP/1.1")
        head.version = 11;
    else if (version == "HTTP/1.0")
        head.version = 10;
    else
        return false;
    head.method = std::string(method);
    head.target = origin_form(target);
    return true;
}

// The framing of a head whose fields are read; 0 or the refusal's status.
int frame(RequestHead& head)
{
    std::vector<std::string_view> lengths;
    std::vector<std::string_view> codings;
    int hosts = 0;
    for (const auto& [name, value] : head.fields) {
        const bool length = iequals(name, "Content-Length");
        const bool coding = iequals(name, "Transfer-Encoding");
        const bool host = iequals(name, "Host");
        if (length)
            lengths.push_back(value);
        if (coding)
            codings.push_back(value);
        if (host)
            ++hosts;
    }
    if (hosts > 1)
        return 400;
    if (!codings.empty()) {
        if (!lengths.empty() || head.version == 10)
            return 400;
        if (const int refusal = check_codings(codings))
            return refusal;
        head.framing = BodyFraming::CHUNKED;
        return 0;
    }
    if (lengths.empty())
        return 0;
    std::optional<std::uint64_t> length;
    for (const auto value : lengths) {
        // "5, 5" is one length said twice; anything else is two lengths.
        std::string_view rest = value;
        while (true) {
            const auto comma = rest.find(',');
            const auto one = length_value(rest.substr(0, comma));
            if (!one || (length && *length != *one))
                return 400;
            length = one;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    head.framing = BodyFraming::LENGTH;
    head.content_length = *length;
    return 0;
}

} // namespace

HeadParse parse_request_head(std::string_view bytes)
{
    HeadParse result;
    if (!bytes.ends_with("\r\n\r\n"))
        return {std::nullopt, 400};
    bytes.remove_suffix(2); // the blank line; every line now ends with CRLF
    // A CR or LF that does not end a line could end it for somebody else.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] == '\r' && (at + 1 >= bytes.size() || bytes[at + 1] != '\n'))
            return {std::nullopt, 400};
        if (bytes[at] == '\n' && (at == 0 || bytes[at - 1] != '\r'))
            return {std::nullopt, 400};
    }
    auto line_end = bytes.find(CRLF);
    RequestHead head;
    if (!request_line(bytes.substr(0, line_end), head))
        return {std::nullopt, 400};
    bytes.remove_prefix(line_end + CRLF.size());
    result.head = std::move(head);
    auto& fields = result.head->fields;
    while (!bytes.empty()) {
        line_end = bytes.find(CRLF);
        const auto line = bytes.substr(0, line_end);
        bytes.remove_prefix(line_end + CRLF.size());
        const auto colon = line.find(':');
        // No colon, a blank before it (or a folded line), a control byte in the name.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            result.status = 400;
            return result;
        }
        if (fields.size() >= MAX_HEAD_FIELDS) {
            result.status = 431;
            return result;
        }
        // A NUL or another control byte in a value means something else to
        // each reader (the end of a C string, a terminal's command): refused.
        const auto value = trim_blanks(line.substr(colon + 1));
        if (has_control(value)) {
            result.status = 400;
            return result;
        }
        fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    result.status = frame(*result.head);
    return result;
}

} // namespace corvanta::web
