/*
 * Reads a neighbour table as plain text and answers which hardware address belongs to an IP
 * address. A lookup loads the whole file, splits each line after the first into fields, drops
 * unusable lines and then compares the IP text exactly. Hardware addresses pass through one
 * scanner, so entries and lookup results share the same form. Nothing is cached, so each lookup
 * reads the file again.
 */
#include "platform/arp_table.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace corvanta::platform {

namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The address starting at `text[pos]`, if six hex pairs with separators start there.
std::optional<std::string> mac_at(std::string_view text, std::size_t pos)
{
    constexpr std::size_t LENGTH = 17; // "aa:bb:cc:dd:ee:ff"
    // The subtraction cannot wrap, because the caller keeps `pos` below `text.size()`.
    if (text.size() - pos < LENGTH)
        return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < LENGTH; ++i) {
        char c = text[pos + i];
        // Offsets 2, 5, 8, 11 and 14 must hold separators; the other twelve hold the digits.
        if (i % 3 == 2) {
            if (c != ':' && c != '-')
                return std::nullopt;
        } else {
            if (!is_hex(c))
                return std::nullopt;
            digits.push_back(lower(c));
        }
    }
    return digits;
}

std::optional<unsigned> parse_flags(const std::string& text)
{
    try {
        std::size_t used = 0;
        unsigned long value = std::stoul(text, &used, 16);
        // The conversion stops at the first character that is not hex: "0x2" uses all 3 characters
        // and gives 2, while "0x2g" uses 3 of 4 and is refused.
        if (used != text.size())
            return std::nullopt;
        return static_cast<unsigned>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> normalize_mac(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (auto mac = mac_at(text, pos))
            return mac;
    }
    return std::nullopt;
}

std::vector<ArpEntry> parse_arp_table(std::string_view text)
{
    std::vector<ArpEntry> entries;
    std::istringstream lines{std::string(text)};
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (header) {
            header = false;
            continue;
        }
        std::istringstream fields(line);
        std::string ip, hw_type, flags_text, hw_address;
        if (!(fields >> ip >> hw_type >> flags_text >> hw_address))
            continue;
        auto flags = parse_flags(flags_text);
        if (!flags || *flags == 0)
            continue;
        auto mac = normalize_mac(hw_address);
        // `normalize_mac` also finds an address inside longer text; the length test makes the
        // field be the address and nothing else.
        if (!mac || hw_address.size() != 17)
            continue;
        entries.push_back({std::move(ip), *flags, std::move(*mac)});
    }
    return entries;
}

std::optional<std::string> arp_mac_for(std::string_view ip, const std::filesystem::path& table_path)
{
    std::ifstream file(table_path);
    if (!file)
        return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    for (auto& entry : parse_arp_table(content.str())) {
        // The first match wins. Its text can be moved out because the vector is a temporary that
        // dies with the loop.
        if (entry.ip == ip)
            return std::move(entry.mac);
    }
    return std::nullopt;
}

} // namespace corvanta::platform
