// The pairing QR matrix (checked by decoding it with zbarimg) and the
// firewall check of the LAN port on this platform.
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lan/lan_firewall.h"
#include "lan/qr_matrix.h"
#include "support/temp_home.h"
#include "web/web_fixture.h"

using namespace corvanta;

namespace {

// The symbol with a quiet zone of 4 modules, 4 pixels a module, as a PGM picture.
void write_pgm(const util::Value& rows, const std::filesystem::path& path)
{
    constexpr int SCALE = 4;
    constexpr int QUIET = 4;
    const int modules = static_cast<int>(rows.size());
    // For a symbol of 33 modules the side is (33 + 2 * 4) * 4 = 164 pixels.
    const int side = (modules + 2 * QUIET) * SCALE;
    std::ofstream out(path, std::ios::binary);
    // P5 is the binary form of PGM: after this header come the bare pixel bytes, one each, row by
    // row. Binary mode keeps them from being altered.
    out << "P5\n" << side << " " << side << "\n255\n";
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Turns a pixel into a module index, negative inside the quiet zone: pixel 0 gives -4,
            // pixel 16 gives 0, and with 33 modules pixel 147 gives 32, the last one. The bounds
            // are tested before rows is indexed, so the margin never reaches the array.
            const int my = y / SCALE - QUIET;
            const int mx = x / SCALE - QUIET;
            const bool dark = my >= 0 && mx >= 0 && my < modules && mx < modules && rows[my][mx] == 1;
            out.put(dark ? char(0) : char(255));
        }
    }
}

// Gives an empty string when zbarimg cannot be run or finds no symbol, so a machine without the
// tool fails the comparison instead of skipping it.
std::string decode(const util::Value& rows)
{
    const auto dir = corvanta::testing::make_temp_dir("corvanta-qr-");
    const auto picture = dir / "code.pgm";
    // The stream is closed when this returns, so the picture is complete on disk before the other
    // program opens it.
    write_pgm(rows, picture);
    const std::string command = "zbarimg --raw -q '" + picture.string() + "'";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe))
            text.append(buffer, n);
        ::pclose(pipe);
    }
    std::filesystem::remove_all(dir);
    // zbarimg ends its output with a line break that is not part of the payload.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

TEST(PairingQr, the_payload_decodes_back_from_a_version_4_symbol)
{
    // Hosts of 9, 12 and 15 characters, the last being the longest an IPv4 address can be. The
    // payloads are 48, 51 and 54 characters long, and all must give the same symbol size.
    const std::string hosts[] = {"127.0.0.1", "192.168.1.20", "192.168.100.200"};
    for (const auto& host : hosts) {
        const std::string payload = R"({"host":")" + host + R"(","port":8525,"code":"004217"})";
        const auto rows = lan::encode_qr_matrix_rows(payload);
        // A QR symbol of version v has 17 + 4 * v modules a side, so version 4 has 33.
        ASSERT_EQ(rows.size(), 33u) << payload; // version 4
        for (const auto& row : rows) {
            ASSERT_EQ(row.size(), 33u);
            for (const auto& module : row)
                ASSERT_TRUE(module == 0 || module == 1);
        }
        EXPECT_EQ(decode(rows), payload);
        EXPECT_EQ(lan::encode_qr_matrix_rows(payload), rows) << "the same text gives the same matrix";
    }
}

TEST(PairingQr, short_texts_give_micro_symbols_and_long_ones_fail)
{
    const auto micro = lan::encode_qr_matrix_rows("abc");
    // Micro QR symbols measure 11 to 17 modules a side, below the 21 of the smallest regular one.
    EXPECT_GE(micro.size(), 11u);
    EXPECT_LE(micro.size(), 17u);
    // 177 modules is version 40, the largest there is. 2331 letters still fit and one more throws,
    // so a text that is too long is refused, not cut.
    EXPECT_EQ(lan::encode_qr_matrix_rows(std::string(2331, 'a')).size(), 177u);
    EXPECT_THROW(lan::encode_qr_matrix_rows(std::string(2332, 'a')), lan::QrTooLongError);
}

TEST(LanFirewall, ensure_changes_nothing_and_status_reads_the_rule_sets)
{
    EXPECT_EQ(lan::ensure_lan_firewall_rule(), (util::Value{{"ok", true}, {"platform", "non-windows"}}));
    const auto web_status = lan::ensure_firewall_for_web_host();
    EXPECT_TRUE(web_status.ok);
    EXPECT_FALSE(web_status.created);

    struct Case {
        const char* what;
        const char* ufw_conf; // nullptr: no file
        bool nftables;
        bool ok;
    };
    // Only an active ENABLED=yes counts, quoted or not; a commented line is ignored, and no file
    // at all means nothing blocks the port.
    const Case cases[] = {
        {"nothing installed", nullptr, false, true},
        {"ufw installed, off", "# comment\nENABLED=no\n", false, true},
        {"ufw on", "ENABLED=yes\nLOGLEVEL=low\n", false, false},
        {"ufw on, quoted", "ENABLED=\"yes\"\n", false, false},
        {"commented out", "#ENABLED=yes\n", false, true},
        {"nftables enabled at boot", nullptr, true, false},
    };
    for (const auto& c : cases) {
        // The check takes a root folder, so each case gets a small tree of its own and the
        // machine's real settings play no part.
        const auto root = corvanta::testing::make_temp_dir("corvanta-fw-");
        if (c.ufw_conf)
            corvanta::testing::write_file(root / "etc/ufw/ufw.conf", c.ufw_conf);
        if (c.nftables) {
            corvanta::testing::write_file(root / "etc/nftables.conf", "flush ruleset\n");
            const auto wants = root / "etc/systemd/system/sysinit.target.wants";
            std::filesystem::create_directories(wants);
            // This link is how systemd marks a unit as started at boot. Its target need not exist
            // on the test machine, as creating a symlink does not check it.
            std::filesystem::create_symlink("/lib/systemd/system/nftables.service", wants / "nftables.service");
        }
        const auto status = lan::lan_firewall_status(root);
        EXPECT_EQ(status["ok"], c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(status["needs_elevation"], true) << c.what;
            // The program named for the user is the one running, here the test binary.
            EXPECT_NE(status["program"].get<std::string>().find("corvanta_lan_tests"), std::string::npos) << c.what;
        } else {
            // A good status consists of "ok" alone, without the fields that ask for elevation.
            EXPECT_EQ(status.size(), 1u) << c.what;
        }
        std::filesystem::remove_all(root);
    }
}
