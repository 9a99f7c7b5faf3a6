/*
 * Builds a checked Url from a scheme, a peer address and path segments, and writes a Url back out
 * as text. make_url tells bracketed IPv6, bare IPv6 and name or IPv4 apart by bracket and colons,
 * and passes each part to a helper; a failed check leaves through refuse as std::invalid_argument.
 * The segments are encoded into the target after the address has passed. The host keeps its zone
 * as a plain "%zone", and authority() adds the brackets and "%25" that a URL needs.
 */
#include "net/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace corvanta::net {

namespace {

bool is_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

[[noreturn]] void refuse(const std::string& why)
{
    throw std::invalid_argument(why);
}

std::uint16_t default_port(std::string_view scheme)
{
    return scheme == "https" ? 443 : 80;
}

std::uint16_t parse_port(std::string_view text)
{
    unsigned value = 0;
    // from_chars stops at the first character that is no digit, so "80a" is caught by the end
    // check. 70000 fits into value and fails the range check; a number too big for unsigned sets
    // ec.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        refuse("The port of the address is not a number from 1 to 65535");
    return static_cast<std::uint16_t>(value);
}

// "fe80::1%eth0" or "fe80::1%25eth0" → address and zone; checks both.
void parse_ipv6(std::string_view literal, std::string& address, std::string& zone)
{
    auto percent = literal.find('%');
    address = std::string(literal.substr(0, percent));
    zone.clear();
    if (percent != std::string_view::npos) {
        std::string_view rest = literal.substr(percent + 1);
        // "%25eth0" and "%eth0" both give the zone "eth0". A lone "%25" has nothing after the
        // escape, so it is taken as the zone "25".
        if (rest.starts_with("25") && rest.size() > 2)
            rest.remove_prefix(2);
        if (rest.empty())
            refuse("The IPv6 zone id of the address is empty");
        for (unsigned char c : rest)
            if (!is_unreserved(c))
                refuse("The IPv6 zone id of the address holds a character that is not allowed");
        zone = std::string(rest);
    }
    // inet_pton takes no zone, so it sees the address part alone; the parsed bytes are not used.
    in6_addr out{};
    if (inet_pton(AF_INET6, address.c_str(), &out) != 1)
        refuse("The address is not a valid IPv6 address");
}

bool valid_host_name(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t label = 0;
    // The loop runs one step past the end, so the last label is checked by the same branch as
    // those before a dot. label == 0 is tested first, which keeps host[i - 1] from being read at i
    // = 0 and refuses "a..b" and a trailing dot.
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-')
                return false;
            label = 0;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(host[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
        ++label;
    }
    return true;
}

bool all_digits_and_dots(std::string_view host)
{
    for (char c : host)
        if (c != '.' && (c < '0' || c > '9'))
            return false;
    return true;
}

} // namespace

std::string encode_path_segment(std::string_view segment)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(segment.size());
    for (unsigned char c : segment) {
        if (is_unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            // The high four bits come first: "/" is 0x2F and becomes "%2F", so a slash inside a
            // segment cannot start a new one.
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

Url make_url(std::string_view scheme, std::string_view address, std::initializer_list<std::string_view> segments)
{
    if (scheme != "http" && scheme != "https")
        refuse("The URL scheme must be http or https");
    Url url;
    url.scheme = std::string(scheme);
    url.port = default_port(scheme);

    if (address.empty())
        refuse("The address is empty");
    // Checked over the whole address before it is split. The unsigned type makes bytes from 0x80
    // up compare as large values, not negative ones.
    for (unsigned char c : address)
        if (c <= ' ' || c >= 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
            refuse("The address must be host[:port], without scheme, path, query or user");

    std::string zone;
    if (address.front() == '[') {
        auto close = address.find(']');
        if (close == std::string_view::npos)
            refuse("The address has an unclosed '['");
        parse_ipv6(address.substr(1, close - 1), url.host, zone);
        url.ipv6 = true;
        std::string_view rest = address.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                refuse("The address must be host[:port]");
            // Reached with the colon present, so "[::1]:" hands over an empty text and is refused.
            url.port = parse_port(rest.substr(1));
        }
    } else if (std::count(address.begin(), address.end(), ':') > 1) {
        parse_ipv6(address, url.host, zone); // bare literal: no port possible
        url.ipv6 = true;
    } else {
        // At most one colon is left here. Without one, substr takes the whole address and the port
        // stays the scheme's default.
        auto colon = address.find(':');
        std::string_view host = address.substr(0, colon);
        if (colon != std::string_view::npos)
            url.port = parse_port(address.substr(colon + 1));
        if (host.find('%') != std::string_view::npos)
            refuse("A zone id is allowed only on an IPv6 address");
        url.host = std::string(host);
        if (all_digits_and_dots(host)) {
            in_addr out{};
            if (inet_pton(AF_INET, url.host.c_str(), &out) != 1)
                refuse("The address is not a valid IPv4 address");
        } else if (!valid_host_name(host)) {
            refuse("The address is not a valid host name");
        } else {
            url.host_is_name = true;
        }
    }
    if (!zone.empty())
        url.host += "%" + zone;

    for (auto segment : segments) {
        // Dots are unreserved and would pass the encoding unchanged, so "." and ".." must be
        // stopped before it.
        if (segment.empty() || segment == "." || segment == "..")
            refuse("A path segment of the URL is empty or a dot segment");
        url.target += '/';
        url.target += encode_path_segment(segment);
    }
    if (url.target.empty())
        url.target = "/";
    return url;
}

std::string Url::authority() const
{
    std::string out;
    // Host "fe80::1%eth0" with scheme http and port 8080 becomes "[fe80::1%25eth0]:8080".
    if (ipv6) {
        auto percent = host.find('%');
        out = "[" + host.substr(0, percent);
        if (percent != std::string::npos)
            out += "%25" + host.substr(percent + 1);
        out += "]";
    } else {
        out = host;
    }
    if (port != default_port(scheme))
        out += ":" + std::to_string(port);
    return out;
}

std::string Url::origin() const
{
    return scheme + "://" + authority();
}

std::string Url::text() const
{
    return origin() + target;
}

bool is_valid_app_key(std::string_view key)
{
    if (key.empty() || key.size() > 100)
        return false;
    for (unsigned char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

void require_valid_app_key(std::string_view key)
{
    if (!is_valid_app_key(key))
        refuse("The application key is malformed");
}

} // namespace corvanta::net
