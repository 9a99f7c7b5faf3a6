/*
 * Checks reading, writing, creating and comparing UUIDs. Reading is lenient about dashes, braces
 * and a leading "urn:uuid:" but strict about what remains, which must be 32 hex digits. try_parse
 * reports a refusal through an empty result and parse through UuidError. Both written forms, hex()
 * and str(), can be read back to an equal value.
 */
#include <set>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "util/uuid.h"

using corvanta::util::Uuid;
using corvanta::util::UuidError;

namespace {
// HEX and STR are the same value without and with dashes, so every accepted form must give both.
constexpr const char* HEX = "12345678123456781234567812345678";
constexpr const char* STR = "12345678-1234-5678-1234-567812345678";
} // namespace

TEST(Uuid, lenient_parse_accepts_familiar_forms)
{
    // Dashes may stand anywhere and braces need not pair up: the last form opens two and closes
    // none.
    const char* forms[] = {
        "12345678-1234-5678-1234-567812345678",
        "12345678123456781234567812345678",
        "{12345678-1234-5678-1234-567812345678}",
        "{12345678123456781234567812345678}",
        "urn:uuid:12345678-1234-5678-1234-567812345678",
        "uuid:12345678-1234-5678-1234-567812345678",
        "1234-5678-1234-5678-1234-5678-1234-5678",
        "{{12345678-1234-5678-1234-567812345678",
    };
    for (const char* form : forms) {
        auto id = Uuid::try_parse(form);
        ASSERT_TRUE(id) << form;
        EXPECT_EQ(id->hex(), HEX) << form;
        EXPECT_EQ(id->str(), STR) << form;
    }
    // Capital digits are read, but the text is written in lower case.
    EXPECT_EQ(Uuid::parse("ABCDEF00-ABCD-ABCD-ABCD-ABCDEF000000").str(), "abcdef00-abcd-abcd-abcd-abcdef000000");
}

TEST(Uuid, badly_formed_text_is_refused)
{
    // Spaces and line ends are not trimmed and the prefix must be in lower case. "0x" fails
    // although that text is 32 characters long, because x is no hex digit.
    const char* bad[] = {
        "",
        "{}",
        "urn:uuid:",
        "1234567812345678123456781234567",   // 31 digits
        "123456781234567812345678123456789", // 33 digits
        "g2345678123456781234567812345678",
        " 12345678123456781234567812345678",
        "12345678123456781234567812345678\n",
        "URN:UUID:12345678123456781234567812345678",
        "0x345678123456781234567812345678",
        "12345678+1234-5678-1234-567812345678",
    };
    for (const char* text : bad) {
        // Both ways in are tried, so that they refuse the same texts.
        EXPECT_FALSE(Uuid::try_parse(text)) << text;
        try {
            Uuid::parse(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const UuidError& e) {
            EXPECT_STREQ(e.what(), "badly formed hexadecimal UUID string");
        }
    }
}

TEST(Uuid, v4_is_random_version_4_with_rfc_variant)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        Uuid id = Uuid::v4();
        EXPECT_EQ(id.version(), 4);
        // The variant is the top two bits of byte 8, which must be 10; the mask drops the six
        // random bits below.
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
        // Index 14 is the first digit of the third group: 8 digits, a dash, 4 digits and a dash
        // come before it.
        EXPECT_EQ(id.str()[14], '4');
        EXPECT_EQ(Uuid::parse(id.str()), id);
        EXPECT_EQ(Uuid::parse(id.hex()), id);
        seen.insert(id.hex());
    }
    EXPECT_EQ(seen.size(), 50u);
    // 32 digits and 4 dashes.
    EXPECT_EQ(corvanta::util::new_uuid_str().size(), 36u);
}

TEST(Uuid, nil_equality_ordering_and_hashing)
{
    Uuid nil;
    EXPECT_TRUE(nil.is_nil());
    EXPECT_EQ(nil.str(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(nil.version(), 0);

    Uuid a = Uuid::parse("00000000-0000-0000-0000-000000000001");
    Uuid b = Uuid::parse("00000000-0000-0000-0000-000000000002");
    Uuid c = Uuid::parse("10000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(a.is_nil());
    EXPECT_LT(nil, a);
    EXPECT_LT(a, b);
    // The leading digits decide the order: c is larger than b although its last digit is smaller.
    EXPECT_LT(b, c);
    EXPECT_EQ(a, Uuid::parse("{00000000000000000000000000000001}"));
    EXPECT_NE(a, b);

    // The third entry is a read back from its text; it has to hash and compare like a, so two
    // entries remain.
    std::unordered_set<Uuid> set{a, b, Uuid::parse(a.str())};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.count(b));
}
