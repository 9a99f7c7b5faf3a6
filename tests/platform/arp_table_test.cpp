/*
 * Checks the way from ARP table text to a hardware address for one IP address. Addresses are
 * normalized to twelve lower-case hex digits, table lines become entries, and a lookup reads the
 * table from a file. The parse and lookup tests share one sample table, so a line skipped in
 * parsing must also be unknown to the lookup.
 */
#include "platform/arp_table.h"

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace corvanta::platform {
namespace {

// Bit 0x2 marks a complete entry. Flags 0x6 contain it and the line counts, while 0x0 does not.
const std::string TABLE =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "192.168.1.20     0x1         0x2         AA:BB:CC:DD:EE:0F     *        eth0\n"
    "192.168.1.9      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
    "192.168.1.90     0x1         0x6         02:42:ac:11:00:02     *        docker0\n"
    "garbage line\n"
    "192.168.1.2      0x1         zz          02:42:ac:11:00:03     *        eth0\n";

// Dashes and colons may be mixed within one address, but dots do not separate, and five pairs are
// too few.
TEST(ArpTable, normalize_mac_finds_the_first_address_in_any_form)
{
    struct Case {
        std::string text;
        std::optional<std::string> mac;
    };
    const Case cases[] = {
        {"AA-BB-CC-DD-EE-FF", "aabbccddeeff"},
        {"aa:bb:cc:dd:ee:ff", "aabbccddeeff"},
        {"  192.168.1.5  aa-BB:cc-dd:EE:ff  dynamic", "aabbccddeeff"},
        {"x 01:02:03:04:05:06 then 0a:0b:0c:0d:0e:0f", "010203040506"},
        {"no address here", std::nullopt},
        {"aa:bb:cc:dd:ee", std::nullopt},
        {"aa.bb.cc.dd.ee.ff", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_mac(c.text), c.mac) << c.text;
}

TEST(ArpTable, parse_skips_header_incomplete_and_malformed_lines)
{
    auto entries = parse_arp_table(TABLE);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].ip, "192.168.1.20");
    EXPECT_EQ(entries[0].flags, 0x2u);
    EXPECT_EQ(entries[0].mac, "aabbccddee0f");
    EXPECT_EQ(entries[1].ip, "192.168.1.90");
    EXPECT_EQ(entries[1].mac, "0242ac110002");
    EXPECT_TRUE(parse_arp_table("").empty());
}

TEST(ArpTable, lookup_reads_the_table_file)
{
    auto dir = testing::make_temp_dir("corvanta-arp-");
    auto path = dir / "arp";
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // first lookup.
    std::ofstream(path) << TABLE;

    struct Case {
        std::string ip;
        std::optional<std::string> mac;
    };
    const Case cases[] = {
        {"192.168.1.20", "aabbccddee0f"},
        {"192.168.1.90", "0242ac110002"},
        {"192.168.1.9", std::nullopt},  // incomplete
        {"192.168.1.2", std::nullopt},  // unreadable flags
        {"192.168.1.200", std::nullopt}, // absent
        {"192.168.1.2 ", std::nullopt},  // addresses compare exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(arp_mac_for(c.ip, path), c.mac) << c.ip;

    // A table that cannot be opened gives no address and no exception.
    EXPECT_EQ(arp_mac_for("192.168.1.20", dir / "missing"), std::nullopt);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace corvanta::platform
