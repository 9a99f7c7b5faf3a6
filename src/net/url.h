#pragma once
// Request addresses for LAN peers. Every URL the network clients send to is
// built here, from a stored peer address and path segments, so that no stored
// text is ever spliced into a request unchecked.
//
// A peer address is host[:port] and nothing else: a host name, an IPv4 address
// or an IPv6 literal (bare, or in brackets when a port follows; a zone id as
// "%eth0" or "%25eth0"). Path segments are percent-encoded one by one.
//
// Errors are std::invalid_argument whose text never repeats a path segment,
// because segments may hold an application key.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace corvanta::net {

struct Url {
    std::string scheme;      // "http" or "https"
    std::string host;        // as handed to the resolver: no brackets, zone as "%zone"
    std::uint16_t port = 0;  // the scheme's default when the address names none
    std::string target;      // encoded path, starting with "/"
    bool ipv6 = false;
    bool host_is_name = false; // a DNS name rather than an address literal

    // "host" or "[v6%25zone]", with ":port" when it is not the scheme's default.
    std::string authority() const;
    // scheme://authority, safe for log lines and error texts (holds no path).
    std::string origin() const;
    // The whole URL; may hold a key in its path, so never log it.
    std::string text() const;
};

// Builds scheme://address/seg1/seg2…; `scheme` is "http" or "https". Throws
// std::invalid_argument for an address that is not host[:port], an unknown
// scheme, or an empty, "." or ".." segment.
Url make_url(std::string_view scheme, std::string_view address, std::initializer_list<std::string_view> segments);

// Percent-encodes every byte outside the unreserved set A-Z a-z 0-9 - . _ ~
std::string encode_path_segment(std::string_view segment);

// True for a well-formed Hue application key: 1 to 100 of A-Z a-z 0-9 _ -
bool is_valid_app_key(std::string_view key);
// Throws std::invalid_argument("The application key is malformed") otherwise;
// the text never holds the key.
void require_valid_app_key(std::string_view key);

} // namespace corvanta::net
