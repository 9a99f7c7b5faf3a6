/*
 * Reduces a Host header to a bare, normalised host and decides whether it may be served.
 * HostCheck::allows passes the header through host_of, then compares the result exactly with the
 * configured names and, for a canonical IP literal, with the list the address source returns at
 * that moment. A header that host_of cannot parse is refused.
 */
#include "web/host_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace corvanta::web {

namespace {

bool all_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_name_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

// Whether `text` is an IP address literal written in its canonical form.
bool is_canonical_ip(const std::string& text)
{
    unsigned char raw[sizeof(in6_addr)] = {};
    char back[INET6_ADDRSTRLEN] = {};
    for (const int family : {AF_INET, AF_INET6}) {
        // inet_ntop writes one spelling per address, so "0:0:0:0:0:0:0:1" parses but comes back as
        // "::1" and does not count as canonical.
        if (::inet_pton(family, text.c_str(), raw) == 1 && ::inet_ntop(family, raw, back, sizeof back))
            return text == back;
    }
    return false;
}

} // namespace

std::optional<std::string> host_of(std::string_view header)
{
    std::string host;
    std::string_view port;
    if (header.starts_with('[')) {
        const auto close = header.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = std::string(header.substr(1, close - 1));
        const auto after = header.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return std::nullopt;
        port = after.empty() ? after : after.substr(1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return std::nullopt;
    } else {
        // The last colon starts the port. An IPv6 literal without brackets has at least two
        // colons, so it is refused below.
        const auto colon = header.rfind(':');
        host = std::string(header.substr(0, colon));
        port = colon == std::string_view::npos ? std::string_view() : header.substr(colon + 1);
        if (colon != std::string_view::npos && port.empty())
            return std::nullopt;
        if (host.empty() || !std::all_of(host.begin(), host.end(), is_name_char))
            return std::nullopt;
    }
    if (!all_digits(port))
        return std::nullopt;
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "localhost." becomes "localhost"; the size test keeps a lone "." from turning into an empty
    // host.
    if (host.size() > 1 && host.back() == '.')
        host.pop_back();
    return host;
}

// `names` are compared as given with host_of's result, so they must be in lower case and without a
// trailing ".".
HostCheck::HostCheck(std::vector<std::string> names, InterfaceAddresses addresses)
    : m_names(std::move(names))
    , m_addresses(std::move(addresses))
{
}

bool HostCheck::allows(const std::optional<std::string>& header) const
{
    if (!header)
        return false;
    const auto host = host_of(*header);
    if (!host)
        return false;
    if (std::find(m_names.begin(), m_names.end(), *host) != m_names.end())
        return true;
    // Tested before the address source is called, so a plain host name never costs a lookup;
    // calling an empty std::function would throw.
    if (!is_canonical_ip(*host) || !m_addresses)
        return false;
    const auto current = m_addresses();
    return std::find(current.begin(), current.end(), *host) != current.end();
}

} // namespace corvanta::web
