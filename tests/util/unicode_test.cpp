/*
 * Checks the text helpers for UTF-8: case mapping, stripping, validity, counting and cutting by
 * character. Case mapping replaces bytes that are not UTF-8 with U+FFFD, while strip and
 * first_chars hand them through unchanged. The last test feeds the same damaged text to the
 * decoder and to the functions that count, cut, quote and write it, so a change in how one of them
 * steps over bad bytes shows up as a disagreement.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/json_text.h"
#include "util/unicode.h"
#include "util/value.h"

using namespace corvanta::util;

TEST(Unicode, case_mappings_match_familiar_results)
{
    // Mappings may change the length of a text: ß becomes SS in upper case and ss when folded, and
    // İ lowers to an i followed by a combining dot.
    struct Case {
        const char* text;
        const char* lower;
        const char* upper;
        const char* folded;
    } cases[] = {
        {"", "", "", ""},
        {"HeLLo World 42", "hello world 42", "HELLO WORLD 42", "hello world 42"},
        {"ÄÖÜ", "äöü", "ÄÖÜ", "äöü"},
        {"Straße", "straße", "STRASSE", "strasse"},
        {"İstanbul", "i\u0307stanbul", "İSTANBUL", "i\u0307stanbul"}, // no Turkish rules
        {"ΣΑΣ ΟΔΟΣ", "σας οδος", "ΣΑΣ ΟΔΟΣ", "σασ οδοσ"},           // final sigma when lowering
        {"ﬁ", "ﬁ", "FI", "fi"},
        {"ǅ", "ǆ", "Ǆ", "ǆ"},
        {"Ω", "ω", "Ω", "ω"},
        {"日本語", "日本語", "日本語", "日本語"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
        EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
        EXPECT_EQ(case_fold(c.text), c.folded) << c.text;
    }
}

TEST(Unicode, folded_forms_compare_caselessly)
{
    EXPECT_EQ(case_fold("Straße"), case_fold("STRASSE"));
    EXPECT_EQ(case_fold("Living Room"), case_fold("LIVING room"));
    // Lower case keeps ß apart from ss, so comparing without regard to case needs case_fold.
    EXPECT_NE(to_lower("Straße"), to_lower("STRASSE"));
}

TEST(Unicode, ill_formed_utf8_becomes_replacement_character)
{
    const std::string replacement = "\xEF\xBF\xBD";
    // The literal is split because a hex escape takes every hex digit that follows; unsplit, the B
    // would become part of it.
    EXPECT_EQ(to_lower("A\xFF"
                       "B"),
              "a" + replacement + "b");
    EXPECT_EQ(to_upper("x\xC3"), "X" + replacement); // truncated sequence
    // One replacement for each of the three bytes, not one for the whole sequence.
    EXPECT_EQ(case_fold("\xED\xA0\x80"
                        "Z"),
              replacement + replacement + replacement + "z"); // encoded surrogate
    // The explicit length keeps the zero byte inside the string; built from a plain literal it
    // would end after the "a".
    EXPECT_EQ(to_lower(std::string("a\0B", 3)), std::string("a\0b", 3));
}

TEST(Unicode, strip_removes_white_space_as_str_strip_does)
{
    struct Case {
        const char* text;
        const char* stripped;
    } cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"  Living room \t", "Living room"},
        {"\u00a0Rooms\u3000", "Rooms"},           // no-break and ideographic space
        {"\u2003a b\u2028\u0085", "a b"},         // em space, line separator, next line
        {"\x1c" "x" "\x1f", "x"},                 // information separators
        {"\ufeffx", "\ufeffx"},                   // the byte-order mark is no white space
        {"\u200bx", "\u200bx"},                   // nor is the zero-width space
        {" \xFF ", "\xFF"},                       // bytes that are not UTF-8 are kept as text
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip(c.text), c.stripped) << c.text;
}

TEST(Unicode, utf8_checks_and_character_cuts)
{
    using namespace corvanta::util;
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"plain", true}, {"Stra\xc3\x9f" "e", true}, {"\xf0\x9f\x98\x80", true},
        {"\xc0\xaf", false},         // overlong
        {"\xed\xa0\x80", false},     // surrogate
        {"ab\xff", false},           // stray byte
        {"\xe2\x82", false},         // cut sequence
    };
    for (auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        if (c.valid) {
            EXPECT_NO_THROW(check_utf8(c.bytes));
        }
    }
    try {
        check_utf8("ab\xff");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The position is a byte offset counted from 0, so the byte after "ab" is at 2.
        EXPECT_STREQ(e.what(), "'utf-8' codec can't decode byte 0xff in position 2: invalid utf-8");
    }
    // Five characters but six bytes, as ß takes two; cutting by bytes would split it.
    EXPECT_EQ(first_chars("Stra\xc3\x9f" "e", 5), "Stra\xc3\x9f");
    // Asking for more characters than there are gives the whole text.
    EXPECT_EQ(first_chars("abc", 10), "abc");
    EXPECT_EQ(first_chars("\xf0\x9f\x98\x80x", 1), "\xf0\x9f\x98\x80");
}

// One decoder serves every reader of UTF-8 text: a stray or cut sequence is
// met one byte at a time, so counting, cutting, quoting and JSON writing agree.
TEST(Unicode, one_decoder_meets_each_bad_byte_on_its_own)
{
    using namespace corvanta::util;
    // In the decoded list -1 stands for one byte that is not part of a well-formed sequence.
    struct Case {
        std::string bytes;
        std::vector<std::int32_t> decoded;
    } cases[] = {
        {"A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {0x41, 0xE9, 0x20AC, 0x1F600}},
        {"\xe2\x82" "A", {-1, -1, 0x41}},               // cut sequence
        {"\xc0\xaf", {-1, -1}},                          // overlong
        {"\xed\xa0\x80", {-1, -1, -1}},                  // surrogate
        {"\xf4\x90\x80\x80", {-1, -1, -1, -1}},          // beyond U+10FFFF
        {"\x80\xff", {-1, -1}},                          // stray bytes
        {"\xf0\x9f\x98", {-1, -1, -1}},                   // cut at the end
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> decoded;
        // The loop has no step of its own: next_code_point moves pos. It must advance on bad bytes
        // too, or the loop would not end.
        for (std::size_t pos = 0; pos < c.bytes.size();)
            decoded.push_back(next_code_point(c.bytes, pos));
        EXPECT_EQ(decoded, c.decoded) << c.bytes;
        EXPECT_EQ(code_point_count(c.bytes), c.decoded.size()) << c.bytes;
    }
    const std::string cut = "\xe2\x82" "A";
    // Each of the two stray bytes counts as a character, so a cut after two stops before the A.
    EXPECT_EQ(first_chars(cut, 2), "\xe2\x82");
    EXPECT_EQ(strip(" " + cut + " "), cut);
    // repr_string shows the raw byte values, while the JSON forms below replace each bad byte with
    // U+FFFD, escaped or as plain UTF-8 depending on ensure_ascii.
    EXPECT_EQ(repr_string(cut), "'\\xe2\\x82A'");
    EXPECT_EQ(dump_json(Value(cut)), "\"\\ufffd\\ufffdA\"");
    EXPECT_EQ(dump_json(Value(cut), {.ensure_ascii = false}), "\"\xef\xbf\xbd\xef\xbf\xbd" "A\"");
}
