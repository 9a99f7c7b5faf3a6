/*
 * Judges by the host text alone, with no name lookup, whether it means this machine; a token needs
 * that or a verified TLS peer.
 */
#include "net/token_transport.h"

#include <string>

#include <boost/asio/ip/address.hpp>

namespace corvanta::net {

bool is_loopback_host(std::string_view host)
{
    std::string lower(host);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (lower == "localhost")
        return true;
    // With an error_code, a name such as "example.com" gives false instead of an exception.
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(lower, ec);
    return !ec && address.is_loopback();
}

bool may_carry_account_token(bool verified_tls, std::string_view host)
{
    return verified_tls || is_loopback_host(host);
}

} // namespace corvanta::net
