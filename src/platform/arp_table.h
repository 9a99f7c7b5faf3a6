#pragma once
// The kernel's IPv4 neighbour (ARP) table as Linux shows it in /proc/net/arp:
// one line per neighbour with its address, hardware type, flags, hardware
// address, mask and interface, under one header line.
//
// Free functions without state; any thread may call them. Reading the file is
// a short blocking read of a kernel table.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::platform {

inline constexpr const char* DEFAULT_ARP_TABLE_PATH = "/proc/net/arp";

struct ArpEntry {
    std::string ip;          // dotted IPv4 text as the kernel writes it
    unsigned flags = 0;      // ATF_* bits; 0 for an incomplete entry
    std::string mac;         // 12 lower-case hex digits, no separators
};

// The hardware address in normal form (12 lower-case hex digits) found first in
// `text`: six pairs of hex digits joined by ':' or '-' (mixed allowed, any
// letter case). None when `text` holds no such address.
std::optional<std::string> normalize_mac(std::string_view text);

// The complete entries of a table's text: the header and lines that do not
// parse are skipped, and so are incomplete entries (flags 0x0), whose hardware
// address is not known yet.
std::vector<ArpEntry> parse_arp_table(std::string_view text);

// The hardware address of `ip` in the table at `table_path`, in normal form;
// none when the table cannot be read or holds no complete entry for `ip`.
std::optional<std::string> arp_mac_for(std::string_view ip,
    const std::filesystem::path& table_path = DEFAULT_ARP_TABLE_PATH);

} // namespace corvanta::platform
