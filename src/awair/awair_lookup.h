#pragma once
// Finding an Awair monitor on the LAN by its MAC suffix: the PC cannot resolve
// the ".local" names the monitors announce, so the local /24 network is
// scanned with a probe that reads each host's Awair configuration.
//
// A probe answers "no" for anything it cannot read (no answer, an error
// status, a body that is not the configuration of a monitor); it never ends a
// scan with an error. Found addresses are kept in the LAN address cache under
// the monitor's host name. No log lines.
//
// Threads: coroutines for the executor of the client's HTTP client (the
// shared loop); up to devices::PROBE_CONCURRENCY probes at a time.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "awair/awair_api.h"

namespace corvanta::awair {

// Whether the host at `ip` answers GET /settings/config/data with a "wifi_mac"
// whose suffix is `target_suffix` (lower case).
boost::asio::awaitable<bool> is_awair(std::shared_ptr<AwairApi> api, std::string ip, std::string target_suffix);

// The monitor's address: the cached one for `host` when there is one, else the
// first host of the scan whose probe matches `mac_suffix_value` (then cached).
// Nothing when no host matches.
boost::asio::awaitable<std::optional<std::string>> resolve_awair_ip(std::shared_ptr<AwairApi> api,
    std::string host, std::string mac_suffix_value);

} // namespace corvanta::awair
