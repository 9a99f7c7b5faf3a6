/*
 * Reduces http and https addresses to a normalised origin and compares them by it. The splitting
 * and the checks sit in one parser; the public functions only build on its result, so an address
 * it refuses has an empty origin, matches nothing and is not local. Nothing is shared between
 * calls.
 */
#include "platform/window_host.h"

#include <algorithm>
#include <cctype>

namespace corvanta::platform {

DisplayUnavailable::~DisplayUnavailable() = default;

void WindowEvents::window_maximized(WindowId) {}

namespace {

struct Origin {
    std::string scheme;
    std::string host;
    std::string port; // empty for the scheme's default
};

std::string lower(std::string_view text)
{
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool host_char(unsigned char c)
{
    return std::isalnum(c) || c == '.' || c == '-' || c == '_';
}

// Splits an http(s) address the way browsers do for those schemes: the
// authority ends at the first '/', '\', '?' or '#', and user information
// (up to the last '@') is not part of the host.
std::optional<Origin> parse_origin(std::string_view uri)
{
    const auto colon = uri.find("://");
    if (colon == std::string_view::npos)
        return std::nullopt;
    Origin origin;
    origin.scheme = lower(uri.substr(0, colon));
    if (origin.scheme != "http" && origin.scheme != "https")
        return std::nullopt;
    std::string_view rest = uri.substr(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        port = host.substr(close + 1);
        // The brackets stay part of the host, so "[::1]:8520" splits into "[::1]" and "8520" and
        // can be joined again with a colon.
        host = host.substr(0, close + 1);
        if (!port.empty() && port.front() != ':')
            return std::nullopt;
        if (!port.empty())
            port.remove_prefix(1);
        for (unsigned char c : host.substr(1, host.size() - 2))
            if (!std::isxdigit(c) && c != ':' && c != '.')
                return std::nullopt;
    } else {
        if (const auto sep = host.find(':'); sep != std::string_view::npos) {
            port = host.substr(sep + 1);
            host = host.substr(0, sep);
        }
        if (!std::all_of(host.begin(), host.end(), host_char))
            return std::nullopt;
    }
    if (host.empty() || host == "[]")
        return std::nullopt;
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    const bool has_port = !port.empty();
    port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
    if (port.size() > 5)
        return std::nullopt;
    origin.host = lower(host);
    origin.port = has_port && port.empty() ? "0" : std::string(port);
    if ((origin.scheme == "http" && origin.port == "80") || (origin.scheme == "https" && origin.port == "443"))
        origin.port.clear();
    return origin;
}

} // namespace

std::string origin_of(std::string_view uri)
{
    const auto origin = parse_origin(uri);
    if (!origin)
        return {};
    std::string text = origin->scheme + "://" + origin->host;
    if (!origin->port.empty())
        text += ":" + origin->port;
    return text;
}

bool same_origin(std::string_view uri, std::string_view origin)
{
    // Two refused addresses both give an empty text; without the empty check they would count as
    // the same origin.
    const std::string a = origin_of(uri);
    return !a.empty() && a == origin_of(origin);
}

bool is_local_http(std::string_view uri)
{
    const auto origin = parse_origin(uri);
    // The whole host is compared, so "localhost.example.com" does not match; the port may be
    // anything.
    return origin && origin->scheme == "http" && (origin->host == "127.0.0.1" || origin->host == "localhost");
}

} // namespace corvanta::platform
