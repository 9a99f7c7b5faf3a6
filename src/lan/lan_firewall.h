#pragma once
// The firewall check for the LAN port. This hub manages no firewall rule on
// Linux: there is no per-program rule to add there, and changing the packet
// filter needs privileges the hub does not have. ensure_lan_firewall_rule
// therefore never changes anything, and lan_firewall_status reports what an
// unprivileged process can read (platform/host_firewall.h): with no active
// ufw or nftables rule set, phones can reach the port; with one, the hub
// cannot see whether it lets port 8525 in and says so. No command is run.
#include <filesystem>

#include "util/value.h"
#include "web/web_host.h"

namespace corvanta::lan {

inline constexpr int FIREWALL_LAN_PORT = 8525;

// {"ok": true, "platform": "non-windows"}: nothing to create here.
util::Value ensure_lan_firewall_rule();

// {"ok": true} without an active rule set; otherwise {"ok": false,
// "needs_elevation": true, "program": the executable's path}: the user
// (as administrator) must open TCP port 8525. `root` is the file system root
// the files are read below.
util::Value lan_firewall_status(const std::filesystem::path& root = "/");

// The web host's form of ensure_lan_firewall_rule.
web::FirewallStatus ensure_firewall_for_web_host();

} // namespace corvanta::lan
