#pragma once
// Which Host headers a listener serves. A request naming another host is
// refused with 400 before it reaches a view, which keeps pages away from
// sites that point a host name of their own at this machine (DNS rebinding).
//
// Allowed are the configured names ("127.0.0.1", "localhost") and the IP
// address literals of this machine's interfaces as they are at the moment of
// the request, so a phone reaches the hub by the address it was given even
// after the network changed. Other host names are refused. A port may follow.
//
// Immutable after construction; callable from any thread, provided the
// address source is.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::web {

// This machine's interface addresses (platform::interface_addresses unless a
// test gives its own).
using InterfaceAddresses = std::function<std::vector<std::string>()>;

class HostCheck {
public:
    HostCheck(std::vector<std::string> names, InterfaceAddresses addresses);

    // Whether the value of a Host header is served; a missing header is not.
    bool allows(const std::optional<std::string>& host_header) const;

private:
    std::vector<std::string> m_names;
    InterfaceAddresses m_addresses;
};

// The host part of a Host header in lower case, a trailing "." removed and an
// IPv6 literal without its brackets ("[::1]:8520" → "::1"); none when the
// header is not a host with an optional decimal port.
std::optional<std::string> host_of(std::string_view host_header);

} // namespace corvanta::web
