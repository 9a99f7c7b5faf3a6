// The paired-phones group through the page: phones stored in a real
// database, their connection state in a real phone device, the pairing code
// from fake LAN services, the redeem notice through a fake window host.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/unsafe_names.h"
#include "data/app_settings.h"
#include "data/mobile_device_record.h"
#include "data/room_records.h"
#include "devices/device_item.h"
#include "devices/phone_device.h"
#include "ui/page_group_fixture.h"
#include "ui/page_api.h"
#include "ui/viewer_windows.h"
#include "util/json_text.h"

namespace corvanta::ui {
namespace {

using platform::WindowId;
using namespace std::chrono_literals;

using testing::UNKNOWN_ID;

constexpr const char* REFRESH = "window.refreshHubPairingQr && window.refreshHubPairingQr();";

Value not_found() { return Value{{"success", false}, {"error_code", "not_found"}, {"error", "Mobile device not found"}}; }

// The LAN side of pairing: one code until it is redeemed, a QR "code" that
// is the text's bytes, and a record of the calls in order.
struct FakeLan {
    std::vector<std::string> calls;
    std::vector<std::string> encoded;
    Value status = Value{{"ok", true}, {"rule", "Corvanta LAN"}};
    std::string code = "004217";
    std::string host = "192.168.1.20";
    bool fail_status = false;
};

PairingServices fake_pairing(const std::shared_ptr<FakeLan>& self)
{
    PairingServices p;
    p.create_pairing_code = [self] {
        self->calls.push_back("code");
        return self->code;
    };
    p.ensure_lan_firewall_rule = [self] {
        self->calls.push_back("ensure");
        return Value{{"ok", true}, {"created", false}};
    };
    p.lan_firewall_status = [self] {
        self->calls.push_back("status");
        if (self->fail_status)
            throw std::runtime_error("firewall command failed");
        return self->status;
    };
    p.encode_qr_matrix_rows = [self](const std::string& text) {
        self->calls.push_back("encode");
        self->encoded.push_back(text);
        Value rows = Value::array();
        for (const unsigned char c : text)
            rows.push_back(Value::array({c & 1, (c >> 1) & 1}));
        return rows;
    };
    p.local_lan_host = [self] {
        self->calls.push_back("host");
        return self->host;
    };
    return p;
}

class PhoneGroupTest : public testing::PageGroupTest {
protected:
    void SetUp() override
    {
        PageGroupTest::SetUp();
        m_device = devices::make_device<devices::MobileDeviceDevice>(m_clock);
        m_device->set_event_bus(&m_bus);
        (*m_registry)[devices::MobileDeviceDevice::DEVICE_ID] = m_device;
        open_with(fake_pairing(m_lan));
    }

    void open_with(PairingServices pairing)
    {
        PageServices services;
        services.phones = phone_calls(device_lookup(), m_viewers, std::move(pairing));
        open_page_api(std::move(services));
    }

    // A stored phone, seen `seen_ago` before now (never when none); its token.
    std::string pair(const std::string& name, std::optional<std::chrono::seconds> seen_ago = std::nullopt,
        std::string* token = nullptr)
    {
        data::MobileDevice phone;
        phone.name = name;
        const auto issued = phone.issue_token();
        if (token)
            *token = issued;
        if (seen_ago)
            phone.seen_last = m_clock.utc_now() - *seen_ago;
        phone.save();
        return phone.id;
    }

    static void set_lan_enabled(bool enabled)
    {
        auto settings = data::AppSettings::load(data::Credentials::KeepSealed);
        settings.lan_enabled = enabled;
        settings.save({"lan_enabled"});
    }

    std::shared_ptr<devices::MobileDeviceDevice> m_device;
    std::shared_ptr<FakeLan> m_lan = std::make_shared<FakeLan>();
};

TEST_F(PhoneGroupTest, list_shows_each_phone_by_name_without_its_token)
{
    std::string token;
    const auto seen = pair("Tablet", 30s, &token);
    const auto stale = pair("Phone", 300s);
    const auto never = pair("Android");
    const auto list = call("list_mobile_devices");
    ASSERT_EQ(list.size(), 3u);
    // Registered by the fake record clock; times in UTC with their offset.
    const std::string registered = m_clock.utc_now().isoformat();
    EXPECT_EQ(util::dump_json(list[0]), R"({"id": ")" + never + R"(", "name": "Android", "registered": ")" + registered
            + R"(", "seen_last": null, "is_connected": false})");
    EXPECT_EQ(list[1]["id"], stale);
    EXPECT_EQ(list[1]["seen_last"], (m_clock.utc_now() - 300s).isoformat());
    EXPECT_EQ(list[1]["is_connected"], false);
    EXPECT_EQ(list[2]["id"], seen);
    EXPECT_EQ(list[2]["is_connected"], true);
    EXPECT_TRUE(registered.ends_with("+00:00")) << registered;

    const auto text = list.dump();
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(text.find(data::MobileDevice::token_digest(token)), std::string::npos);
}

TEST_F(PhoneGroupTest, list_reloads_the_device_and_goes_without_it)
{
    const auto phone = pair("Tablet", 10s);
    // Paired after the device was built: the listing brings its item in, quietly.
    const auto queued = m_bus.queue_size();
    EXPECT_EQ(call("list_mobile_devices")[0]["is_connected"], true);
    EXPECT_EQ(m_bus.queue_size(), queued);
    EXPECT_TRUE(m_device->get_item(phone));

    m_registry->clear();
    const auto list = call("list_mobile_devices");
    EXPECT_EQ(list[0]["name"], "Tablet");
    EXPECT_EQ(list[0]["is_connected"], false);
}

TEST_F(PhoneGroupTest, rename_refusals_and_successes)
{
    const auto tablet = pair("Tablet", 10s);
    pair("Phone");
    struct Case {
        const char* what;
        std::vector<Value> args;
        Value expected;
        std::string stored;
    };
    const std::vector<Case> cases{
        {"blank name before an unknown id", {UNKNOWN_ID, "  "}, Value{{"success", false}, {"error", "Name is required"}},
            "Tablet"},
        {"no name", {tablet, nullptr}, Value{{"success", false}, {"error", "Name is required"}}, "Tablet"},
        {"unknown id", {UNKNOWN_ID, "Den"}, not_found(), "Tablet"},
        {"a line break inside", {tablet, "Evil\n[lan] auth: ok device=Pixel"},
            Value{{"success", false}, {"error", "Name must not contain control characters"}}, "Tablet"},
        {"an escape sequence", {tablet, "Den\x1b[2J"},
            Value{{"success", false}, {"error", "Name must not contain control characters"}}, "Tablet"},
        {"another phone's name", {tablet, " PHONE "},
            Value{{"success", false}, {"error_code", "name_exists"},
                {"error", "A mobile device named \"PHONE\" already exists"}},
            "Tablet"},
        {"own name in other letter case", {" " + tablet + " ", "TABLET"}, nullptr, "TABLET"},
        {"new name, trimmed", {tablet, "  Kitchen pad "}, nullptr, "Kitchen pad"},
    };
    for (const auto& c : cases) {
        const auto reply = call("rename_mobile_device", c.args);
        if (c.expected.is_null()) {
            EXPECT_EQ(reply["success"], true) << c.what;
            EXPECT_EQ(reply["device"]["id"], tablet) << c.what;
            EXPECT_EQ(reply["device"]["name"], c.stored) << c.what;
            EXPECT_EQ(reply["device"]["is_connected"], true) << c.what;
            EXPECT_EQ(m_device->get_item(tablet)->name, c.stored) << c.what;
        } else {
            EXPECT_EQ(reply, c.expected) << c.what;
        }
        EXPECT_EQ(data::MobileDevice::find(tablet)->name, c.stored) << c.what;
    }
    EXPECT_FALSE(failure("rename_mobile_device", {"not-an-id", "Den"}).empty());
    EXPECT_FALSE(failure("rename_mobile_device", {"", "Den"}).empty());
}

TEST_F(PhoneGroupTest, rename_refuses_separators_and_direction_controls)
{
    const auto tablet = pair("Tablet");
    const Value refused{{"success", false}, {"error", "Name must not contain control characters"}};
    for (const char* name : corvanta::testing::SEPARATOR_AND_DIRECTION_NAMES) {
        EXPECT_EQ(call("rename_mobile_device", {tablet, name}), refused) << name;
        EXPECT_EQ(data::MobileDevice::find(tablet)->name, "Tablet") << name;
    }
    for (const std::string name : {"K\u00fcche", "\u5ba2\u5385"}) {
        EXPECT_EQ(call("rename_mobile_device", {tablet, name})["success"], true) << name;
        EXPECT_EQ(data::MobileDevice::find(tablet)->name, name);
    }
}

TEST_F(PhoneGroupTest, delete_removes_the_phone_its_rooms_and_its_token)
{
    std::string token;
    const auto tablet = pair("Tablet", 10s, &token);
    const auto phone = pair("Phone");
    data::Room room;
    room.name = "Kitchen";
    room.save();
    data::RoomMembership::place(room.id, "mobile_device", tablet, 0);
    data::RoomMembership::place(room.id, "mobile_device", phone, 1);
    call("list_mobile_devices");

    EXPECT_EQ(call("delete_mobile_device", {UNKNOWN_ID}), not_found());
    EXPECT_FALSE(failure("delete_mobile_device", {"not-an-id"}).empty());
    EXPECT_FALSE(failure("delete_mobile_device", {""}).empty());
    ASSERT_TRUE(data::MobileDevice::find_by_token(token));

    EXPECT_EQ(call("delete_mobile_device", {" " + tablet + " "}), (Value{{"success", true}}));
    EXPECT_FALSE(data::MobileDevice::exists(tablet));
    EXPECT_FALSE(data::MobileDevice::find_by_token(token));
    EXPECT_FALSE(data::RoomMembership::find_for_item("mobile_device", tablet));
    EXPECT_TRUE(data::RoomMembership::find_for_item("mobile_device", phone));
    EXPECT_EQ(m_device->get_items().size(), 1u);
}

TEST_F(PhoneGroupTest, pairing_code_is_a_qr_code_of_host_port_and_code)
{
    const auto reply = call("get_hub_pairing_code");
    ASSERT_EQ(m_lan->encoded.size(), 1u);
    EXPECT_EQ(m_lan->encoded[0], R"({"host":"192.168.1.20","port":8525,"code":"004217"})");
    EXPECT_EQ(m_lan->calls, (std::vector<std::string>{"ensure", "status", "code", "host", "encode"}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "qr_modules", "firewall_ok"}));
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["firewall_ok"], true);
    EXPECT_EQ(reply["qr_modules"].size(), m_lan->encoded[0].size());
    // The code reaches the page only inside the QR code.
    EXPECT_EQ(reply.dump().find("004217"), std::string::npos);
    // Until a phone redeems it, the same code and so the same matrix.
    EXPECT_EQ(call("get_hub_pairing_code"), reply);

    // Without a usable network the host is the loopback address.
    m_lan->host = "127.0.0.1";
    call("get_hub_pairing_code");
    EXPECT_EQ(m_lan->encoded.back(), R"({"host":"127.0.0.1","port":8525,"code":"004217"})");
}

TEST_F(PhoneGroupTest, firewall_status_decides_firewall_ok)
{
    struct Case {
        Value status;
        bool firewall_ok;
    };
    const std::vector<Case> cases{
        {Value{{"ok", true}, {"rule", "Corvanta LAN"}}, true},
        {Value{{"ok", false}, {"needs_elevation", true}, {"program", "/usr/bin/corvanta"}}, false},
        {Value{{"platform", "non-windows"}}, true},
    };
    for (const auto& c : cases) {
        m_lan->status = c.status;
        const auto reply = call("get_hub_pairing_code");
        EXPECT_EQ(reply["firewall_ok"], c.firewall_ok) << c.status.dump();
        EXPECT_FALSE(reply["qr_modules"].empty()) << c.status.dump();
    }
}

TEST_F(PhoneGroupTest, pairing_code_refusals_and_failures)
{
    set_lan_enabled(false);
    EXPECT_EQ(call("get_hub_pairing_code"), (Value{{"success", false}, {"error", "LAN access is disabled in Settings"}}));
    EXPECT_TRUE(m_lan->calls.empty()); // no code minted, no firewall touched

    set_lan_enabled(true);
    m_lan->fail_status = true;
    EXPECT_EQ(failure("get_hub_pairing_code"), "firewall command failed");

    PairingServices missing = fake_pairing(m_lan);
    missing.encode_qr_matrix_rows = nullptr;
    open_with(missing);
    m_lan->calls.clear();
    EXPECT_EQ(failure("get_hub_pairing_code"), "LAN pairing is not available");
    EXPECT_TRUE(m_lan->calls.empty());
}

TEST_F(PhoneGroupTest, redeem_notice_reaches_the_main_window_and_every_viewer)
{
    m_viewers->open("8f0f6a52-5d5f-4d4c-9d61-2a8d8c5e3b11", "Hall");
    const auto open = m_host->windows();
    ASSERT_EQ(open.size(), 2u);
    for (const auto window : open)
        m_host->finish_load(window);

    EXPECT_EQ(call("notify_hub_pairing_redeemed"), Value());
    for (const auto window : open)
        EXPECT_EQ(m_host->scripts(window), std::vector<std::string>{REFRESH}) << window;
}

} // namespace
} // namespace corvanta::ui
