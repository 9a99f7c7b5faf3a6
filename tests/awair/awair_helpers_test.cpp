/*
 * Checks the Awair helpers with plain values, mostly from tables whose failures print the
 * offending input.
 */
#include <gtest/gtest.h>

#include "awair/awair_helpers.h"

using namespace corvanta::awair;

namespace {

TEST(AwairHelpers, brightness_becomes_a_percentage)
{
    // Values up to 100, negatives included, are expected back unchanged; above that the scale is 0
    // to 255, rounded and capped: 101 * 100 / 255 = 39.6 gives 40, and 300 gives 100.
    const std::pair<int, int> cases[] = {
        {0, 0}, {100, 100}, {101, 40}, {128, 50}, {200, 78}, {255, 100}, {300, 100}, {-5, -5}, {57, 57}};
    for (auto [raw, percent] : cases)
        EXPECT_EQ(normalize_led_brightness(raw), percent) << raw;
}

TEST(AwairHelpers, display_is_on_by_mode_and_brightness)
{
    struct Case {
        std::optional<std::string> mode;
        int brightness;
        bool on;
    };
    // Auto and sleep count as on even at brightness 0; the other rows, with a missing or empty
    // mode too, need a brightness above 0.
    const Case cases[] = {
        {std::nullopt, 0, false}, {"", 0, false}, {std::nullopt, 10, true}, {"AUTO", 0, true}, {"sleep", 0, true},
        {"MANUAL", 0, false}, {"manual", 50, true}, {"score", 0, false}, {"clock", 3, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(awair_display_is_on(c.mode, c.brightness), c.on) << c.mode.value_or("<none>") << " " << c.brightness;
    EXPECT_NO_THROW(check_display_rule());
}

TEST(AwairHelpers, mac_suffix_and_local_host)
{
    // Only hex digits count, so "xyz:-" leaves nothing, and fewer than six are kept whole.
    const std::pair<const char*, const char*> suffixes[] = {
        {"AA:BB:CC:1A:2B:3C", "1a2b3c"}, {"aabbcc1a2b3c", "1a2b3c"}, {"1A-2B", "1a2b"}, {"xyz:-", ""},
        {"aa.bb.cc.dd.ee.ff", "ddeeff"}};
    for (auto [mac, suffix] : suffixes)
        EXPECT_EQ(mac_suffix(mac), suffix) << mac;
    EXPECT_EQ(local_host("awair-element", "AA:BB:CC:1A:2B:3C"), "awair-elem-1a2b3c");
    EXPECT_EQ(local_host("awair-r2", "AA:BB:CC:1A:2B:3C"), "awair-r2-1a2b3c");
    // A bare suffix names the same host as the full MAC.
    EXPECT_EQ(local_host("awair-element", "1a2b3c"), "awair-elem-1a2b3c");
}

} // namespace
