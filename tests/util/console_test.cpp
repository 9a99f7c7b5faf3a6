/*
 * Checks that printable drops line separators, control characters, direction marks and broken
 * UTF-8, and that is_printable accepts exactly the texts printable would return unchanged.
 */
#include <string>

#include <gtest/gtest.h>

#include "util/console.h"

using namespace corvanta::util;

TEST(ConsolePrintable, separators_and_direction_controls_are_left_out)
{
    // Only the offending characters go, not the sequence they start: from ESC "[2J" the ESC is
    // dropped and "[2J" stays as harmless text.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Den\u2028[lan] forged", "Den[lan] forged"},
        {"Den\u2029", "Den"},
        {"\u061cDen", "Den"},
        {"a\u200eb\u200fc", "abc"},
        {"\u202a\u202b\u202c\u202d\u202eDen", "Den"},
        {"\u2066\u2067\u2068\u2069Den", "Den"},
        {"Den\n\x1b[2J\u009b", "Den[2J"},
        {"stray \xe2\x80 bytes", "stray  bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable(c.in), c.out) << c.in;
        EXPECT_FALSE(is_printable(c.in)) << c.in;
    }
}

TEST(ConsolePrintable, other_text_is_kept_whole)
{
    // Neighbours of the left-out ranges, the emoji joiner and a no-break space
    // are ordinary text.
    const char* texts[] = {
        "K\u00fcche",
        "\u5ba2\u5385",
        "\u0645\u0637\u0628\u062e \u061b",
        "\u00a0\u2027\u200d\u2030\u202f\u2065\u206a",
        "\U0001F469\u200d\U0001F373 tab-free, plain ASCII ~",
        "",
    };
    // Copied into a std::string so that EXPECT_EQ compares contents, not pointers.
    for (const std::string text : texts) {
        EXPECT_EQ(printable(text), text) << text;
        EXPECT_TRUE(is_printable(text)) << text;
    }
}
