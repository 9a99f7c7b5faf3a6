/*
 * Takes URL text apart at "://" and at the first "/", "?" or "#", and leaves the checks of scheme
 * and authority to make_url. The target is then written by request_target rather than as segments,
 * so that the query and existing escapes survive. resolve_location sends a full address back
 * through parse_url, and otherwise copies the base and changes its target only.
 */
#include "net/url_text.h"

#include <stdexcept>
#include <string>

namespace corvanta::net {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Path and query as sent: fragment dropped, bytes that may not appear in a
// request line percent-encoded.
std::string request_target(std::string_view rest)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    rest = rest.substr(0, rest.find('#'));
    std::string out;
    for (unsigned char c : rest) {
        // "%" is not listed, so an existing "%20" is not encoded a second time.
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`'
            || c == '{' || c == '|' || c == '}') {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    if (out.empty() || out.front() != '/')
        out.insert(out.begin(), '/');
    return out;
}

} // namespace

Url parse_url(std::string_view text)
{
    auto colon = text.find("://");
    if (colon == std::string_view::npos)
        throw std::invalid_argument("The URL has no scheme");
    std::string scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 3);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos)
        throw std::invalid_argument("The URL holds a user part");
    Url url = make_url(scheme, authority, {});
    url.target = request_target(end == std::string_view::npos ? std::string_view() : rest.substr(end));
    return url;
}

Url resolve_location(const Url& base, std::string_view location)
{
    if (location.find("://") != std::string_view::npos
        && location.find("://") < location.find_first_of("/?#"))
        return parse_url(location);
    if (location.starts_with("//"))
        return parse_url(base.scheme + ":" + std::string(location));
    Url url = base;
    if (location.empty())
        return url;
    if (location.front() == '/') {
        url.target = request_target(location);
        return url;
    }
    std::string folder = base.target.substr(0, base.target.find('?'));
    // Base "/a/b?x=1" with location "c" gives "/a/c"; a location "?p=2" keeps the last segment and
    // gives "/a/b?p=2".
    folder = folder.substr(0, folder.rfind('/') + 1);
    if (location.front() == '?')
        folder = base.target.substr(0, base.target.find('?'));
    url.target = request_target(folder + std::string(location));
    return url;
}

bool same_origin(const Url& a, const Url& b)
{
    return a.scheme == b.scheme && lower(a.host) == lower(b.host) && a.port == b.port;
}

} // namespace corvanta::net
