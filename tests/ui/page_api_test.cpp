#include "ui/page_api.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/event_bus.h"
#include "platform/fake_window_host.h"
#include "support/log_capture.h"
#include "ui/fake_page_services.h"
#include "ui/page_methods.h"
#include "util/json_text.h"

namespace corvanta::ui {
namespace {

using platform::testing::FakeWindowHost;
using testing::FakePageServices;

const std::string UI = "http://127.0.0.1:8520";

platform::WindowSetup showing(const std::string& url)
{
    platform::WindowSetup setup;
    setup.url = url;
    return setup;
}

std::string posted(const std::string& method, const Value& args = Value::array())
{
    return util::dump_json(Value{{"method", method}, {"args", args}}, {.compact = true});
}

class PageApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_services = std::make_shared<FakePageServices>();
        m_api = PageApi::create(m_services->services(), m_bus);
        m_host = std::make_shared<FakeWindowHost>();
        m_api->attach_host(m_host, UI);
        m_window = m_host->create_window(showing(UI + "/dashboard"));
    }

    // A call posted by the dashboard page of the main window.
    std::optional<platform::PageReply> from_page(const std::string& message)
    {
        return m_host->page_call(m_window, UI + "/dashboard", message);
    }

    events::EventBus m_bus;
    std::shared_ptr<FakePageServices> m_services;
    std::shared_ptr<PageApi> m_api;
    std::shared_ptr<FakeWindowHost> m_host;
    platform::WindowId m_window = 0;
};

// ---------------------------------------------------------------------------
// The contract

TEST(PageContract, offers_exactly_the_page_methods_in_declaration_order)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"window", {"close_window"}},
        {"dashboard",
            {"toggle_smart_home", "toggle_keyboard", "toggle_audio", "toggle_item", "set_light_color",
                "set_light_color_temperature", "set_item_brightness", "set_item_display_mode", "get_system_status",
                "get_all_items_info", "get_available_devices", "get_colors_grouped"}},
        {"rule editor",
            {"key_recording", "get_trigger_devices", "get_action_devices", "get_trigger_items", "get_action_items",
                "get_item_triggers", "get_item_commands", "save_rule", "delete_rule", "copy_rule", "toggle_rule",
                "export_rules_pack", "test_rule_actions", "run_update"}},
        {"states",
            {"list_states", "create_state", "rename_state", "update_state_default", "set_state_bounds",
                "set_state_group", "reset_state", "set_state_value", "increment_state", "delete_state"}},
        {"rooms",
            {"list_rooms", "list_rooms_for_rules", "create_room", "reorder_rooms", "set_room_dashboard_properties",
                "set_room_property_source", "delete_room", "set_room_occupancy_timeout", "assign_item_to_room",
                "reorder_room_items"}},
        {"virtual screens",
            {"list_virtual_screens", "get_virtual_screen_state", "create_virtual_screen", "rename_virtual_screen",
                "delete_virtual_screen", "exit_virtual_screen_fullscreen", "set_virtual_screen_power",
                "open_virtual_screen_viewer"}},
        {"phones and pairing",
            {"list_mobile_devices", "rename_mobile_device", "delete_mobile_device", "get_hub_pairing_code",
                "notify_hub_pairing_redeemed"}},
    };
    std::vector<std::pair<std::string, std::string>> want, got;
    for (const auto& [group, names] : expected)
        for (const auto& name : names)
            want.emplace_back(group, name);
    for (const auto& method : page_methods())
        got.emplace_back(std::string(method.group), std::string(method.name));
    EXPECT_EQ(got, want);
}

TEST_F(PageApiTest, methods_outside_the_contract_are_refused)
{
    // The object's own operations and the forwarder are not page methods.
    for (const std::string name : {"set_webview_window", "_forward_event_to_js", "_publish_js_to_windows", "call",
             "page_call", "attach_host", "load_finished", "window_closed", "services", "get_api", "dashboard",
             "toString", "constructor", ""}) {
        const auto reply = from_page(posted(name));
        ASSERT_TRUE(reply) << name;
        EXPECT_FALSE(reply->ok) << name;
        EXPECT_EQ(reply->text, "Unknown page method: " + name);
    }
    EXPECT_TRUE(m_services->calls().empty());
}

// ---------------------------------------------------------------------------
// Arguments

TEST_F(PageApiTest, every_method_passes_its_arguments_by_position_to_its_service)
{
    for (const auto& method : page_methods()) {
        if (method.name == "close_window")
            continue;
        Value args = Value::array();
        for (std::size_t i = 0; i < method.params.size(); ++i)
            args.push_back("arg" + std::to_string(i));
        const auto before = m_services->calls().size();
        const auto reply = from_page(posted(std::string(method.name), args));
        ASSERT_TRUE(reply && reply->ok) << method.name;
        const auto calls = m_services->calls();
        ASSERT_EQ(calls.size(), before + 1) << method.name;
        EXPECT_EQ(calls.back().method, method.name);
        std::vector<Value> expected(args.begin(), args.end());
        if (method.name == "delete_virtual_screen")
            expected.push_back(false); // keyword-only force, never from a page
        EXPECT_EQ(calls.back().arguments, expected) << method.name;
    }
}

TEST_F(PageApiTest, trailing_arguments_left_out_take_their_defaults)
{
    struct Case {
        std::string method;
        Value given;
        std::vector<Value> received;
    };
    const Value none = nullptr;
    const Case cases[] = {
        {"key_recording", Value::array(), {20}},
        {"create_state", {"n", "int", 0}, {"n", "int", 0, "", none, none}},
        {"create_state", {"n", "int", 0, "g", 1}, {"n", "int", 0, "g", 1, none}},
        {"set_state_bounds", {"s"}, {"s", none, none}},
        {"set_state_group", {"s"}, {"s", ""}},
        {"increment_state", {"s"}, {"s", 1}},
        {"increment_state", {"s", 5}, {"s", 5}},
        {"list_rooms", Value::array(), {false}},
        {"list_rooms", {true}, {true}},
        {"assign_item_to_room", {"d", "i"}, {"d", "i", none}},
        {"delete_virtual_screen", {"s"}, {"s", false}},
    };
    for (const auto& c : cases) {
        const auto reply = from_page(posted(c.method, c.given));
        ASSERT_TRUE(reply && reply->ok) << c.method << " " << c.given.dump();
        const auto last = m_services->calls().back();
        EXPECT_EQ(last.method, c.method);
        EXPECT_EQ(last.arguments, c.received) << c.method << " " << c.given.dump();
    }
}

TEST_F(PageApiTest, calls_that_do_not_fit_the_parameters_fail_without_reaching_the_service)
{
    struct Case {
        std::string message;
        std::string error;
    };
    const Case cases[] = {
        {posted("toggle_item", {"d"}), "toggle_item() missing required argument: 'item_id'"},
        {posted("create_state", {"n", "int"}), "create_state() missing required argument: 'default_value'"},
        {posted("toggle_smart_home", {1}), "toggle_smart_home() takes 0 arguments but 1 were given"},
        {posted("delete_virtual_screen", {"s", true}), "delete_virtual_screen() takes 1 arguments but 2 were given"},
        {posted("list_rooms", {true, 1}), "list_rooms() takes 1 arguments but 2 were given"},
        {"not json", "Malformed page call"},
        {"[]", "Malformed page call"},
        {R"({"args": []})", "Malformed page call"},
        {R"({"method": 1})", "Malformed page call"},
        {R"({"method": "list_rooms", "args": {"include_options": true}})", "Malformed page call"},
    };
    for (const auto& c : cases) {
        const auto reply = from_page(c.message);
        ASSERT_TRUE(reply) << c.message;
        EXPECT_FALSE(reply->ok) << c.message;
        EXPECT_EQ(reply->text, c.error);
    }
    EXPECT_TRUE(m_services->calls().empty());
}

// ---------------------------------------------------------------------------
// Replies

TEST_F(PageApiTest, replies_reach_the_page_as_compact_json)
{
    struct Case {
        std::string method;
        Value reply;
        std::string text;
    };
    const Case cases[] = {
        {"get_system_status", {{"success", true}, {"smart_home", {{"on", 1.5}}}}, R"({"success":true,"smart_home":{"on":1.5}})"},
        {"list_states", Value::array({"ä", 2}), R"(["ä",2])"},
        {"notify_hub_pairing_redeemed", nullptr, "null"},
        {"toggle_audio", false, "false"},
    };
    for (const auto& c : cases) {
        m_services->set_reply(c.method, c.reply);
        const auto reply = from_page(posted(c.method));
        ASSERT_TRUE(reply) << c.method;
        EXPECT_TRUE(reply->ok) << c.method;
        EXPECT_EQ(reply->text, c.text);
    }
}

TEST_F(PageApiTest, failures_become_failed_calls_carrying_their_message)
{
    auto log = corvanta::testing::LogCapture::attach("app");
    m_services->set_error("save_rule", "disk full");
    auto reply = from_page(posted("save_rule", Value::array({Value::object()})));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->text, "disk full");
    EXPECT_TRUE(log->contains("Error in page call save_rule: disk full"));

    m_services->set_reply("get_system_status", std::numeric_limits<double>::quiet_NaN());
    reply = from_page(posted("get_system_status"));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    log->detach("app");
}

TEST(PageApiServices, a_group_without_its_service_fails_its_calls)
{
    events::EventBus bus;
    auto api = PageApi::create({}, bus);
    const std::pair<std::string, std::string> cases[] = {
        {"toggle_audio", "dashboard service is not available"},
        {"export_rules_pack", "rule editor service is not available"},
        {"list_states", "states service is not available"},
        {"list_rooms", "rooms service is not available"},
        {"list_virtual_screens", "virtual screens service is not available"},
        {"get_hub_pairing_code", "phones and pairing service is not available"},
    };
    for (const auto& [method, error] : cases) {
        const auto reply = api->call(method, {});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, error);
    }
}

// ---------------------------------------------------------------------------
// Who is answered

TEST_F(PageApiTest, only_pages_of_the_ui_origin_are_answered)
{
    auto log = corvanta::testing::LogCapture::attach("app");
    struct Case {
        std::string page_uri;
        bool answered;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8520/dashboard", true},
        {"http://127.0.0.1:8520/", true},
        {"HTTP://127.0.0.1:8520/rules?x=1#top", true},
        {"http://127.0.0.1:8521/dashboard", false},
        {"http://localhost:8520/dashboard", false},
        {"https://127.0.0.1:8520/dashboard", false},
        {"http://127.0.0.1/dashboard", false},
        {"http://127.0.0.1:8520.example.net/", false},
        {"http://127.0.0.1:8520@example.net/", false},
        {"http://example.net/?http://127.0.0.1:8520/", false},
        {"file:///home/user/page.html", false},
        {"about:blank", false},
        {"data:text/html,<p>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto before = m_services->calls().size();
        const auto reply = m_host->page_call(m_window, c.page_uri, posted("toggle_audio"));
        EXPECT_EQ(reply.has_value(), c.answered) << c.page_uri;
        EXPECT_EQ(m_services->calls().size(), before + (c.answered ? 1 : 0)) << c.page_uri;
    }
    EXPECT_TRUE(log->contains("Page call refused from http://127.0.0.1:8521"));
    log->detach("app");
}

TEST(PageApiOrigin, calls_before_the_host_is_attached_get_no_answer)
{
    events::EventBus bus;
    auto services = std::make_shared<FakePageServices>();
    auto api = PageApi::create(services->services(), bus);
    EXPECT_FALSE(api->page_call({1, UI + "/dashboard", posted("toggle_audio")}));
    EXPECT_TRUE(services->calls().empty());
}

// ---------------------------------------------------------------------------
// Window

TEST_F(PageApiTest, close_window_closes_the_oldest_open_window)
{
    const auto viewer = m_host->create_window(showing(UI + "/viewer"));
    auto reply = m_host->page_call(viewer, UI + "/viewer", posted("close_window"));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->text, "null");
    EXPECT_EQ(m_host->windows(), std::vector<platform::WindowId>{viewer});

    m_host->destroy(viewer);
    reply = from_page(posted("close_window"));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->text, "No open window");
}

// ---------------------------------------------------------------------------
// The process's object

TEST(GetApi, hands_out_the_registered_object_or_builds_one_once)
{
    events::EventBus bus;
    register_api(nullptr);
    set_api_factory({});
    EXPECT_EQ(get_api(), nullptr);

    int built = 0;
    set_api_factory([&] {
        ++built;
        return PageApi::create({}, bus);
    });
    const auto first = get_api();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(get_api(), first);
    EXPECT_EQ(built, 1);

    const auto main_window_api = PageApi::create({}, bus);
    register_api(main_window_api);
    EXPECT_EQ(get_api(), main_window_api);
    EXPECT_EQ(get_api(), main_window_api);
    EXPECT_EQ(built, 1);

    register_api(nullptr);
    set_api_factory({});
}

} // namespace
} // namespace corvanta::ui
