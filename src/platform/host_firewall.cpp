#include "platform/host_firewall.h"

#include <fstream>
#include <system_error>

namespace corvanta::platform {

namespace {

bool ufw_switched_on(const std::filesystem::path& conf)
{
    std::ifstream in(conf);
    std::string line;
    bool enabled = false;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        if (line.compare(start, 8, "ENABLED=") != 0)
            continue;
        std::string value = line.substr(start + 8);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        enabled = value == "yes"; // the last assignment counts, as in a shell
    }
    return enabled;
}

} // namespace

HostFirewall read_host_firewall(const std::filesystem::path& root)
{
    std::error_code error;
    HostFirewall firewall;
    firewall.ufw_enabled = ufw_switched_on(root / "etc/ufw/ufw.conf");
    firewall.nftables_enabled = std::filesystem::exists(root / "etc/nftables.conf", error)
        && std::filesystem::exists(
            std::filesystem::symlink_status(root / "etc/systemd/system/sysinit.target.wants/nftables.service", error));
    return firewall;
}

std::string executable_path()
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

} // namespace corvanta::platform
