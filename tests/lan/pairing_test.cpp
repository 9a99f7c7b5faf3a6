// Pairing codes and the redeem route: minting, judging with the per-address
// rate limit, and the route's refusals and reply.
#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "support/unsafe_names.h"
#include "lan/lan_fixture.h"
#include "core/app_info.h"
#include "lan/pairing.h"

using namespace corvanta;
using namespace std::chrono_literals;
using corvanta::testing::LanApiTest;

TEST(PairingCodes, minted_once_until_redeemed_with_leading_zeros)
{
    corvanta::testing::FakeClock clock;
    int draws = 0;
    lan::PairingState state(clock, [&] { return ++draws == 1 ? 42u : 999999u; });
    EXPECT_EQ(state.create_pairing_code(), "000042");
    EXPECT_EQ(state.create_pairing_code(), "000042");
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(state.redeem_pairing_code("42", "a").error, "invalid_code");
    EXPECT_EQ(state.redeem_pairing_code(" 000042", "a").error, "invalid_code");
    EXPECT_TRUE(state.redeem_pairing_code("000042", "a").accepted);
    EXPECT_EQ(state.redeem_pairing_code("000042", "a").error, "invalid_code") << "spent";
    EXPECT_EQ(state.create_pairing_code(), "999999");
}

TEST(PairingCodes, no_code_before_the_first_mint)
{
    corvanta::testing::FakeClock clock;
    lan::PairingState state(clock);
    EXPECT_EQ(state.redeem_pairing_code("", "a").error, "invalid_code");
    EXPECT_EQ(state.redeem_pairing_code("000000", "a").error, "invalid_code");
}

TEST(PairingCodes, a_spent_code_comes_back_only_when_no_newer_one_was_minted)
{
    corvanta::testing::FakeClock clock;
    std::uint32_t next = 1;
    lan::PairingState state(clock, [&] { return next++; });
    const auto first = state.create_pairing_code();
    ASSERT_TRUE(state.redeem_pairing_code(first, "a").accepted);
    state.restore_code(first);
    EXPECT_EQ(state.create_pairing_code(), first);

    ASSERT_TRUE(state.redeem_pairing_code(first, "a").accepted);
    const auto newer = state.create_pairing_code();
    state.restore_code(first);
    EXPECT_EQ(state.create_pairing_code(), newer);
}

TEST(PairingCodes, secure_draws_are_six_digit_texts)
{
    corvanta::testing::FakeClock clock;
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        lan::PairingState state(clock);
        const auto code = state.create_pairing_code();
        ASSERT_EQ(code.size(), 6u);
        EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
        seen.insert(code);
    }
    EXPECT_GT(seen.size(), 40u);
}

TEST(PairingCodes, rate_limit_per_address_over_a_sliding_minute)
{
    corvanta::testing::FakeClock clock;
    lan::PairingState state(clock, [] { return 123456u; });
    const auto code = state.create_pairing_code();
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(state.redeem_pairing_code("000000", "10.0.0.5").error, "invalid_code");
        clock.advance(1s);
    }
    // The 20th attempt is judged (and succeeds); the 21st is refused even with the right code.
    EXPECT_TRUE(state.redeem_pairing_code(code, "10.0.0.5").accepted);
    const auto next = state.create_pairing_code();
    EXPECT_EQ(state.redeem_pairing_code(next, "10.0.0.5").error, "rate_limited");
    EXPECT_EQ(state.redeem_pairing_code("000000", "10.0.0.6").error, "invalid_code") << "another address";

    // Refused attempts do not prolong the block: once the oldest reading is
    // 60 s old, the next attempt is judged again.
    clock.advance(40s); // the first attempt is now 59 s old
    EXPECT_EQ(state.redeem_pairing_code(next, "10.0.0.5").error, "rate_limited");
    clock.advance(1s);
    EXPECT_TRUE(state.redeem_pairing_code(next, "10.0.0.5").accepted);
}

TEST(PairingCodes, constant_time_equality)
{
    EXPECT_TRUE(lan::constant_time_equal("004217", "004217"));
    EXPECT_FALSE(lan::constant_time_equal("004217", "004218"));
    EXPECT_FALSE(lan::constant_time_equal("004217", "04217"));
    EXPECT_TRUE(lan::constant_time_equal("", ""));
}

TEST_F(LanApiTest, redeem_pairs_a_phone_once)
{
    const std::string code = m_pairing->create_pairing_code();
    const auto reply = post("/lan/api/pair/redeem", util::Value{{"name", "  Pixel 8  "}, {"code", code}}.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "host", "port", "token", "device_id", "name"}));
    EXPECT_EQ(reply.json["host"], "192.168.7.20");
    EXPECT_EQ(reply.json["port"], 8525);
    const std::string token = reply.json["token"];
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    const auto phone = data::MobileDevice::find_by_token(token);
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->id, reply.json["device_id"]);
    EXPECT_EQ(phone->name, "Pixel 8");
    EXPECT_EQ(phone->seen_last, m_time.utc_now()) << "pairing is a sighting";
    EXPECT_NE(phone->lan_token, token) << "only the digest is stored";

    const auto again = post("/lan/api/pair/redeem", util::Value{{"name", "Other"}, {"code", code}}.dump());
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.json, error_body("invalid_code"));

    const std::string second = pair("Second");
    EXPECT_NE(second, token);
}

TEST_F(LanApiTest, redeem_refusals)
{
    pair("Taken");
    const std::string code = m_pairing->create_pairing_code();
    const std::string long_name(101, 'x');
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"empty body", "", 400, "missing_name"},
        {"cut-off JSON", R"({"name": "a)", 400, "invalid_json"},
        {"not UTF-8", "{\"name\": \"\xff\"}", 400, "invalid_json"},
        {"byte-order mark", "\xEF\xBB\xBF{}", 400, "invalid_json"},
        {"a list", "[1, 2]", 400, "invalid_json"},
        {"a text", "\"hello\"", 400, "invalid_json"},
        {"null", "null", 400, "invalid_json"},
        {"blank name", R"({"name": "   ", "code": "1"})", 400, "missing_name"},
        {"101 characters", util::Value{{"name", long_name}, {"code", code}}.dump(), 400, "name_too_long"},
        {"name taken in other case", util::Value{{"name", "TAKEN"}, {"code", code}}.dump(), 409, "name_exists"},
        {"line break in the name",
            util::Value{{"name", "Evil\n[lan] auth: /lan/api/me from 10.0.0.9 -> ok device=Pixel"}, {"code", code}}
                .dump(),
            400, "invalid_name"},
        {"escape sequence in the name", util::Value{{"name", "Den\x1b[2J"}, {"code", code}}.dump(), 400,
            "invalid_name"},
        {"C1 control in the name", util::Value{{"name", "Den\u009b"}, {"code", code}}.dump(), 400, "invalid_name"},
        {"wrong code", R"({"name": "New", "code": "abc"})", 401, "invalid_code"},
        {"code as a number", util::Value{{"name", "New"}, {"code", std::stoi(code)}}.dump(), 401, "invalid_code"},
    };
    for (const auto& c : cases) {
        const auto reply = post("/lan/api/pair/redeem", c.body);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.json, error_body(c.error)) << c.what;
    }
    // None of the refusals spent the code; a name of exactly 100 characters is fine.
    const auto ok = post("/lan/api/pair/redeem", util::Value{{"name", std::string(100, 'y')}, {"code", code}}.dump());
    EXPECT_EQ(ok.status, 200);

    set_lan_enabled(false);
    const auto off = post("/lan/api/pair/redeem", "not json at all");
    EXPECT_EQ(off.status, 403);
    EXPECT_EQ(off.json, error_body("lan_disabled"));
    const auto health = get("/lan/api/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.json.dump(),
        (util::Value{{"ok", true}, {"app", core::APP_NAME}, {"version", core::VERSION}, {"lan", true}}).dump());
    EXPECT_EQ(get("/lan/api/pair/redeem").status, 405);
    EXPECT_EQ(post("/lan/api/health", "").status, 405);
}

TEST_F(LanApiTest, redeem_refuses_names_with_separators_or_direction_controls)
{
    const std::string code = m_pairing->create_pairing_code();
    for (const char* name : corvanta::testing::SEPARATOR_AND_DIRECTION_NAMES) {
        const auto reply = post("/lan/api/pair/redeem", util::Value{{"name", name}, {"code", code}}.dump());
        EXPECT_EQ(reply.status, 400) << name;
        EXPECT_EQ(reply.json, error_body("invalid_name")) << name;
    }
    // Other text outside ASCII is a name like any other.
    for (const std::string name : {"K\u00fcche", "\u5ba2\u5385"}) {
        const std::string token = pair(name);
        ASSERT_FALSE(token.empty()) << name;
        EXPECT_EQ(data::MobileDevice::find_by_token(token)->name, name);
    }
}

TEST_F(LanApiTest, redeem_rate_limit_answers_429)
{
    const std::string code = m_pairing->create_pairing_code();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(post("/lan/api/pair/redeem", R"({"name": "P", "code": "x"})").status, 401);
    const auto limited = post("/lan/api/pair/redeem", util::Value{{"name", "P"}, {"code", code}}.dump());
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json, error_body("rate_limited"));
    m_time.advance(60s);
    EXPECT_EQ(post("/lan/api/pair/redeem", util::Value{{"name", "P"}, {"code", code}}.dump()).status, 200);
}

namespace {

// A phone group whose redeem notice fails, as a closed window host might.
class FailingNotice final : public ui::PhoneCalls {
public:
    util::Value list_mobile_devices() override { return util::Value::array(); }
    util::Value rename_mobile_device(const util::Value&, const util::Value&) override { return nullptr; }
    util::Value delete_mobile_device(const util::Value&) override { return nullptr; }
    util::Value get_hub_pairing_code() override { return nullptr; }
    util::Value notify_hub_pairing_redeemed() override
    {
        ++notices;
        throw std::runtime_error("window gone");
    }
    int notices = 0;
};

} // namespace

TEST_F(LanApiTest, a_failing_announcement_still_hands_the_phone_its_token)
{
    auto notice = std::make_shared<FailingNotice>();
    lan::PhoneRuntime runtime;
    runtime.phones = notice;
    runtime.devices = [](const std::string&) -> std::shared_ptr<devices::Device> {
        throw std::runtime_error("registry unavailable");
    };
    *m_runtime = runtime;
    const std::string token = pair("Pixel");
    EXPECT_EQ(token.size(), 43u);
    EXPECT_TRUE(data::MobileDevice::find_by_token(token));

    runtime.devices = {};
    *m_runtime = runtime;
    EXPECT_EQ(pair("Second").size(), 43u);
    EXPECT_EQ(notice->notices, 2) << "a failed reload does not skip the notice";
}
