#pragma once
// Finding Pixoo displays on the LAN: a host is a Pixoo when it answers the
// status command "Channel/GetAllConf" with both "error_code" and
// "LightSwitch". A display's id is the last six hex digits of its MAC address
// (from the ARP table after the probe talked to it), which survives address
// changes; each found address is kept in the LAN address cache under
// "pixoo-<id>".
//
// A probe answers "no" for anything it cannot read (no answer, an error
// status, a page that is not JSON); it never ends a scan with an error. The
// only log line (a display whose MAC cannot be read) goes to the logger
// "device_manager".
//
// Threads: coroutines for the executor of the client's pool (the shared loop);
// up to devices::PROBE_CONCURRENCY probes at a time; the ARP reads block briefly.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "devices/lan_discovery.h"
#include "pixoo/divoom_api.h"

namespace corvanta::pixoo {

// Every phase of one probe request.
inline constexpr net::Millis PROBE_PHASE_TIMEOUT{500};

struct PixooLanOptions {
    // The network to scan; local_subnet_prefix() when empty.
    devices::PrefixSource subnet_prefix;
    // The MAC of an address (12 lower-case hex digits); devices::get_arp_mac when empty.
    std::function<std::optional<std::string>(const std::string& ip)> arp_mac;
    net::Timeouts probe_timeouts = net::Timeouts::all(PROBE_PHASE_TIMEOUT);
};

// One display found by a discovery.
struct PixooRecord {
    std::string id;   // last six hex digits of the MAC, lower case
    std::string name; // "Pixoo64" when alone, else "Pixoo <n>" in MAC order
    std::string ip;

    bool operator==(const PixooRecord&) const = default;
};

// "Pixoo64" when `total` is 1, else "Pixoo <index>".
std::string friendly_pixoo_name(int index, int total);
// "pixoo-" + item_id, unchanged.
std::string pixoo_cache_key(const std::string& item_id);
// Whether `mac` has 6 or more characters and ends with `item_id`, ignoring case.
bool mac_matches_item_id(const std::string& mac, const std::string& item_id);

// Whether the host at `ip` answers as a Pixoo.
boost::asio::awaitable<bool> is_pixoo(std::shared_ptr<DivoomApi> api, std::string ip, PixooLanOptions options = {});

// Every display on the LAN, in ascending MAC order; caches each address.
boost::asio::awaitable<std::vector<PixooRecord>> find_pixoo_devices(std::shared_ptr<DivoomApi> api,
    PixooLanOptions options = {});

// The address of display `item_id`: the cached one when it still holds that
// display, else the first host of a scan whose MAC matches (then cached).
// Nothing when not found; a stale cache entry is removed.
boost::asio::awaitable<std::optional<std::string>> resolve_pixoo_ip(std::shared_ptr<DivoomApi> api,
    std::string item_id, PixooLanOptions options = {});

} // namespace corvanta::pixoo
