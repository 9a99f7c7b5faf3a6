#pragma once
// Finding devices on the local network of a host without multicast DNS. The
// helpers know no device: each integration hands the scans a match function
// that asks one address whether it is the integration's device.
//
// - scan_subnet / scan_subnet_all probe the last parts 1 to 254 of the host's
//   /24 network, at most PROBE_CONCURRENCY probes of one scan at a time,
//   started in ascending order. A match function that throws counts as "no
//   hit"; a scan takes no time limit of its own (each match function bounds
//   its requests). When a scan returns, every probe it started has ended.
// - get_arp_mac: the hardware address of a recently contacted address, read
//   from the kernel's neighbour table.
// - A process-wide cache of the last known address per device key.
// - local_subnet_prefix: the first three parts of the host's own address.
//
// Threads: the scans are coroutines for a single-threaded executor (the shared
// asynchronous loop); their probes run on the same executor. get_arp_mac and
// local_subnet_prefix block briefly and may run on any thread. The cache is
// guarded by a lock and may be used from any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/arp_table.h"
#include "platform/network_addresses.h"

namespace corvanta::devices {

// Probes of one scan in flight at the same time.
inline constexpr int PROBE_CONCURRENCY = 64;
// The request time-out an integration's match function may use for a probe.
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{250};
// Last parts of the addresses probed (0 and 255 never are).
inline constexpr int FIRST_HOST = 1;
inline constexpr int LAST_HOST = 254;
// Where local_subnet_prefix points its socket (nothing is ever sent there).
inline constexpr const char* PREFIX_TARGET_IP = platform::ROUTE_PROBE_IP;
inline constexpr std::uint16_t PREFIX_TARGET_PORT = platform::ROUTE_PROBE_PORT;

// Asks one address (dotted text) whether it is the wanted device. The scan
// keeps the function alive until all of its probes have ended. The awaitable
// may be cancelled when another probe of a first-hit scan has hit.
using MatchFunction = std::function<boost::asio::awaitable<bool>(std::string ip)>;

// Gives the first three parts of the network to scan ("192.168.1"), or none.
// An empty function means local_subnet_prefix() with its defaults.
using PrefixSource = std::function<std::optional<std::string>()>;

// The first three parts of the host's own IPv4 address, read from a UDP socket
// connected to `target_ip`:`target_port` (connecting sends nothing; it makes
// the system pick the route and the local address). None on any socket error.
std::optional<std::string> local_subnet_prefix(std::string_view target_ip = PREFIX_TARGET_IP,
    std::uint16_t target_port = PREFIX_TARGET_PORT);

// The address of the probe that hits first (completion order, not address
// order), or none when nothing hits or there is no prefix. Once a probe hits,
// the probes still running are cancelled and waited for; probes still waiting
// for a slot never start. Cancelling the scan cancels its probes, waits for
// them, then passes the cancellation on.
boost::asio::awaitable<std::optional<std::string>> scan_subnet(MatchFunction match_ip, PrefixSource prefix = {});

// Every address that hits, in ascending order of the last part; an empty list
// when nothing hits or there is no prefix. Waits for every probe.
boost::asio::awaitable<std::vector<std::string>> scan_subnet_all(MatchFunction match_ip, PrefixSource prefix = {});

// The hardware address of `ip` (12 lower-case hex digits) from the neighbour
// table at `arp_table`; none when the table holds no complete entry for it.
// The kernel has an entry only after recent traffic with the address.
std::optional<std::string> get_arp_mac(std::string_view ip,
    const std::filesystem::path& arp_table = platform::DEFAULT_ARP_TABLE_PATH);

// The address cache: kept in memory for the life of the process, no expiry.
std::optional<std::string> get_cached_ip(std::string_view key);
// Stores `ip` under `key`, replacing an earlier one.
void set_cached_ip(std::string_view key, std::string_view ip);
// Forgets `key`; a missing key is no error.
void clear_cached_ip(std::string_view key);

} // namespace corvanta::devices
