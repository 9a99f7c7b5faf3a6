#pragma once
// What an unprivileged process can tell about this machine's packet filter:
// whether ufw is switched on (ENABLED=yes in ufw.conf) and whether the
// nftables rule set is enabled at boot (its systemd unit linked into
// sysinit.target.wants beside /etc/nftables.conf). Both are plain file reads:
// no command runs and no rule is read or changed, so whether a rule lets a
// given port in stays unknown. Free functions; any thread.
#include <filesystem>
#include <string>

namespace corvanta::platform {

struct HostFirewall {
    bool ufw_enabled = false;
    bool nftables_enabled = false;
    bool active() const { return ufw_enabled || nftables_enabled; }
};

// Reads below `root` ("/" on a real machine; a test folder in tests).
HostFirewall read_host_firewall(const std::filesystem::path& root = "/");

// The running executable's absolute path; empty when it cannot be read.
std::string executable_path();

} // namespace corvanta::platform
