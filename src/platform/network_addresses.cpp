#include "platform/network_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvanta::platform {

std::optional<std::string> outgoing_ipv4_address(std::string_view target_ip, std::uint16_t target_port)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(target_port);
    if (::inet_pton(AF_INET, std::string(target_ip).c_str(), &target.sin_addr) != 1)
        return std::nullopt;

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> address;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0
        && ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
        address = text;
    ::close(fd);
    return address;
}

std::vector<std::string> interface_addresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET)
            raw = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        else if (family == AF_INET6)
            raw = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
        if (raw && ::inet_ntop(family, raw, text, sizeof text))
            addresses.emplace_back(text);
    }
    ::freeifaddrs(list);
    return addresses;
}

} // namespace corvanta::platform
