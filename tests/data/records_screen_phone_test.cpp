/*
 * Checks how virtual screens and mobile devices are stored, listed and looked up, with the helpers
 * screen and phone saving a row and returning its record. Names are compared in two ways: the
 * table's uniqueness is exact, while name_taken folds ASCII letters. A phone's token leaves
 * issue_token once in clear text and the record keeps its digest, so a test that needs the token
 * must take it from the phone helper. Times come from m_clock, which stands still until a test
 * advances it.
 */
#include <cctype>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "data/data_fixture.h"
#include "data/database.h"
#include "data/mobile_device_record.h"
#include "data/schema.h"
#include "data/virtual_screen_record.h"
#include "support/fake_clock.h"
#include "util/uuid.h"

using namespace corvanta;
using corvanta::testing::FakeClock;
using corvanta::testing::MigratedDatabaseTest;

namespace {

class ScreenPhoneRecordsTest : public MigratedDatabaseTest {
protected:
    // Saves at once, so a refused name throws from the helper itself; tests rely on this to check
    // uniqueness in one call.
    static data::VirtualScreen screen(const std::string& name, std::int64_t sort_order = 0)
    {
        data::VirtualScreen s;
        s.name = name;
        s.sort_order = sort_order;
        s.save();
        return s;
    }

    // Pass token to receive the clear text, since the returned record holds just the digest and
    // the text cannot be recovered from it.
    static data::MobileDevice phone(const std::string& name, std::string* token = nullptr)
    {
        data::MobileDevice p;
        p.name = name;
        // Comes before save because it fills lan_token, and the digest has to be in the record
        // when the row is written.
        auto issued = p.issue_token();
        if (token)
            *token = issued;
        p.save();
        return p;
    }

};

TEST_F(ScreenPhoneRecordsTest, screens_list_by_sort_order_then_name_by_character_code)
{
    screen("b", 1);
    screen("a", 1);
    screen("Z", 1);
    screen("late", 2);
    screen("first", 0);
    std::vector<std::string> order;
    for (const auto& s : data::VirtualScreen::all())
        order.push_back(s.str());
    // Sort order decides first. Among the three screens with 1, "Z" (0x5A) precedes "a" (0x61), so
    // case is not folded.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "Z", "a", "b", "late"}));
    EXPECT_EQ(data::VirtualScreen::max_sort_order(), 2);
}

TEST_F(ScreenPhoneRecordsTest, screen_defaults_and_round_trip)
{
    // With no screens the result is empty, not 0, so a caller can tell an empty table from a
    // highest order of 0.
    EXPECT_FALSE(data::VirtualScreen::max_sort_order());
    data::VirtualScreen s;
    s.name = "Frame";
    s.save();
    auto loaded = data::VirtualScreen::find(s.id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->sort_order, 0);
    EXPECT_EQ(loaded->created_at, m_clock.utc_now());
    EXPECT_TRUE(data::VirtualScreen::exists(s.id));

    loaded->name = "Renamed";
    loaded->sort_order = 9;
    // sort_order is 9 in memory but not listed, so the row must keep its 0.
    loaded->save({"name"});
    EXPECT_EQ(data::VirtualScreen::find(s.id)->name, "Renamed");
    EXPECT_EQ(data::VirtualScreen::find(s.id)->sort_order, 0);

    s.remove();
    EXPECT_FALSE(data::VirtualScreen::exists(s.id));
}

TEST_F(ScreenPhoneRecordsTest, store_compares_names_exactly_and_writers_check_ignores_ascii_case)
{
    auto kitchen = screen("Kitchen");
    auto kuche = screen("Küche");
    EXPECT_NO_THROW(screen("KITCHEN")); // the table's uniqueness is exact
    EXPECT_THROW(screen("Kitchen"), std::exception);

    struct Case {
        std::string name;
        std::optional<std::string> exclude;
        bool expected;
    };
    // Three rows exist: "Kitchen", "Küche" and "KITCHEN". In "kÜche" the k folds but Ü does not
    // become ü, so nothing matches, while "küche" differs from the stored name just in the ASCII
    // k.
    const std::vector<Case> cases{
        {"kitchen", std::nullopt, true},
        {"kÜche", std::nullopt, false}, // only A-Z fold
        {"küche", std::nullopt, true},
        {"Kitchen", kitchen.id, true}, // "KITCHEN" is another row
        {"Küche", kuche.id, false},    // its own name
        {"Hall", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Turns the optional string into an optional view; the view points into the case, which
        // lives as long as the loop needs it.
        auto exclude = c.exclude ? std::optional<std::string_view>(*c.exclude) : std::nullopt;
        EXPECT_EQ(data::VirtualScreen::name_taken(c.name, exclude), c.expected) << c.name;
    }
}

TEST_F(ScreenPhoneRecordsTest, phone_name_check_ignores_ascii_case_and_can_leave_one_out)
{
    auto anna = phone("Anna's phone");
    EXPECT_TRUE(data::MobileDevice::name_taken("ANNA'S PHONE"));
    EXPECT_FALSE(data::MobileDevice::name_taken("ANNA'S PHONE", std::string_view(anna.id)));
    // "Anna" is a prefix of the stored name; whole names are compared.
    EXPECT_FALSE(data::MobileDevice::name_taken("Anna"));
}

TEST_F(ScreenPhoneRecordsTest, issued_token_is_stored_only_as_its_digest)
{
    std::string token;
    auto p = phone("Pixel", &token);

    // 43 is the length 32 bytes take in unpadded base64: 256 bits at 6 bits a character, rounded
    // up. The alphabet below is the URL-safe one, with - and _ in place of + and /.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_EQ(p.lan_token, data::MobileDevice::token_digest(token));
    // A SHA-256 digest is 32 bytes, so its hex form fills the varchar(64) column exactly.
    EXPECT_EQ(p.lan_token.size(), 64u);

    // Nothing in the row holds the token itself.
    SQLite::Statement raw(data::connection(), "SELECT name, lan_token, registered FROM baseapp_mobiledevice");
    ASSERT_TRUE(raw.executeStep());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(raw.getColumn(i).getString().find(token), std::string::npos);
    EXPECT_EQ(raw.getColumn(1).getString(), data::MobileDevice::token_digest(token));

    std::string other;
    phone("Other", &other);
    EXPECT_NE(token, other);
}

TEST_F(ScreenPhoneRecordsTest, token_digest_is_sha256_hex)
{
    // A fixed expected value pins the algorithm and the lower-case hex form. Digests already
    // stored must keep matching, so changing either would stop registered phones from being found.
    EXPECT_EQ(data::MobileDevice::token_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(data::MobileDevice::token_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(ScreenPhoneRecordsTest, lookup_by_presented_token)
{
    std::string token;
    auto p = phone("Pixel", &token);
    std::string upper = token;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        std::string presented;
        bool found;
    };
    // The token must match exactly: other letter case or a trailing space finds nothing, because a
    // changed character gives a different digest.
    for (const auto& c : std::vector<Case>{{token, true}, {upper, false}, {token + " ", false}, {"", false},
             {p.lan_token, false} /* the digest itself is no token */}) {
        auto found = data::MobileDevice::find_by_token(c.presented);
        EXPECT_EQ(found.has_value(), c.found) << c.presented;
        if (found) {
            EXPECT_EQ(found->id, p.id);
        }
    }

    // The lookup goes through the stored row, so a token stops working as soon as its phone is
    // removed.
    p.remove(); // revokes the phone
    EXPECT_FALSE(data::MobileDevice::find_by_token(token));
}

TEST_F(ScreenPhoneRecordsTest, phones_list_by_name_and_keep_registration_time)
{
    auto b = phone("b");
    phone("A");
    phone("a");
    std::vector<std::string> order;
    for (const auto& p : data::MobileDevice::all())
        order.push_back(p.name);
    EXPECT_EQ(order, (std::vector<std::string>{"A", "a", "b"}));

    // Copied before the clock moves, so the later comparison has the original time to hold
    // against.
    const auto registered = *b.registered;
    EXPECT_FALSE(data::MobileDevice::find(b.id)->seen_last);
    m_clock.advance(std::chrono::minutes(5));
    b.seen_last = m_clock.utc_now();
    b.name = "not written";
    // Just seen_last is written; the row must keep its registration time and the name "b" despite
    // the change in memory.
    b.save({"seen_last"});
    auto loaded = data::MobileDevice::find(b.id);
    EXPECT_EQ(loaded->seen_last, m_clock.utc_now());
    EXPECT_EQ(loaded->registered, registered);
    EXPECT_EQ(loaded->name, "b");
}

TEST_F(ScreenPhoneRecordsTest, two_phones_cannot_share_a_name)
{
    phone("Pixel");
    // The second phone gets a token of its own, so the name is what clashes, and the count below
    // shows that no second row was left behind.
    EXPECT_THROW(phone("Pixel"), std::exception);
    EXPECT_EQ(data::MobileDevice::all().size(), 1u);
}

} // namespace
