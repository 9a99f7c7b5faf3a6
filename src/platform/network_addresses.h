#pragma once
// This machine's own network addresses, read from the kernel afresh at every
// call (nothing is cached, so a changed network shows at once). Free
// functions; each blocks only briefly and may run on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::platform {

// Where a route question is pointed when any internet address will do: a
// public DNS resolver's address and port 80 (nothing is ever sent there).
inline constexpr const char* ROUTE_PROBE_IP = "8.8.8.8";
inline constexpr std::uint16_t ROUTE_PROBE_PORT = 80;

// The local IPv4 address (dotted text) that the system would send from to
// reach `target_ip`:`target_port`. It connects a UDP socket, which sends
// nothing; none on any socket error (no network, no route).
std::optional<std::string> outgoing_ipv4_address(std::string_view target_ip, std::uint16_t target_port);

// The IPv4 (dotted) and IPv6 (RFC 5952 text, no zone) addresses of every
// interface that is up, loopback included; empty when they cannot be read.
std::vector<std::string> interface_addresses();

} // namespace corvanta::platform
