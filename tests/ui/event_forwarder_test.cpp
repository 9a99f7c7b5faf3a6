/*
 * Checks how events turn into scripts and which windows get those scripts, when, and in what
 * order. The fixture tests drive EventForwarder directly, with a fake host whose scripts(window)
 * shows what each window received. A published script goes to the main window and the viewers, and
 * waits for each window whose page has not yet loaded. The last tests take the longer path, from
 * the event bus through the page API to the same kind of host.
 */
#include "ui/event_forwarder.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/event.h"
#include "events/event_bus.h"
#include "platform/fake_window_host.h"
#include "ui/page_api.h"

namespace corvanta::ui {
namespace {

using platform::WindowId;
using platform::testing::FakeWindowHost;
using Scripts = std::vector<std::string>;

// Builds the expected text separately from event_script. The JSON goes in unquoted, as a
// JavaScript object literal, so {"type":"devices_updated"} ends up directly between the
// parentheses of publish(). The leading check makes the script do nothing in a page that has no
// window.eventBus.
std::string script_of(const std::string& json)
{
    return "window.eventBus && window.eventBus.publish(" + json + ");";
}

TEST(EventScript, events_reach_the_page_as_their_json_without_absent_fields)
{
    struct Case {
        events::Event event;
        std::string json;
    };
    events::LightEvent light;
    light.device_id = "d";
    light.item_id = "l";
    light.is_on = true;
    events::StateChangedEvent state;
    state.state_id = "s";
    state.chain_depth = 2;
    events::KeyPressEvent key;
    key.key_name = "ä";
    const Case cases[] = {
        {events::DevicesUpdatedEvent{}, R"({"type":"devices_updated"})"},
        {light, R"({"type":"light","device_id":"d","item_id":"l","is_on":true})"},
        {state, R"({"type":"state_changed","state_id":"s","chain_depth":2})"},
        {key, R"({"type":"key_press","key_name":"ä"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EventForwarder::event_script(c.event), script_of(c.json));
}

// Every test starts with a window that exists in the host but is neither registered as the main
// window nor reported as loaded. Tests do both steps themselves, because their order is often what
// is being tested.
class ForwarderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_host = std::make_shared<FakeWindowHost>();
        m_forwarder = std::make_shared<EventForwarder>(m_host);
        m_main = m_host->create_window({});
    }

    // The load is reported before the window is a target of any kind, so the forwarder has to
    // remember it for a later add_viewer.
    WindowId open_loaded_window()
    {
        const auto window = m_host->create_window({});
        m_forwarder->load_finished(window);
        return window;
    }

    std::shared_ptr<FakeWindowHost> m_host;
    std::shared_ptr<EventForwarder> m_forwarder;
    WindowId m_main = 0;
};

TEST_F(ForwarderTest, without_windows_nothing_is_sent)
{
    m_forwarder->publish_script("a();");
    // The window was no target when the script was published, so its load has nothing to release.
    m_forwarder->load_finished(m_main);
    EXPECT_TRUE(m_host->scripts(m_main).empty());
}

TEST_F(ForwarderTest, scripts_wait_for_the_first_load_of_the_page_and_keep_their_order)
{
    m_forwarder->set_main_window(m_main);
    m_forwarder->publish_script("a();");
    m_forwarder->publish_script("b();");
    EXPECT_TRUE(m_host->scripts(m_main).empty());

    m_forwarder->load_finished(m_main);
    // The parentheses keep the comma inside the braces from splitting the macro argument; lists
    // with a single script do not need them.
    EXPECT_EQ(m_host->scripts(m_main), (Scripts{"a();", "b();"}));
    m_forwarder->publish_script("c();");
    EXPECT_EQ(m_host->scripts(m_main), (Scripts{"a();", "b();", "c();"}));

    // A later page of the same window does not hold them again.
    m_forwarder->load_finished(m_main);
    m_forwarder->publish_script("d();");
    EXPECT_EQ(m_host->scripts(m_main), (Scripts{"a();", "b();", "c();", "d();"}));
}

TEST_F(ForwarderTest, a_window_that_loaded_before_it_became_a_target_gets_scripts_at_once)
{
    const auto viewer = open_loaded_window();
    m_forwarder->add_viewer("screen", viewer);
    m_forwarder->publish_script("a();");
    EXPECT_EQ(m_host->scripts(viewer), Scripts{"a();"});
}

TEST_F(ForwarderTest, every_target_gets_the_script_main_window_first_then_viewers_as_opened)
{
    m_forwarder->set_main_window(m_main);
    m_forwarder->load_finished(m_main);
    const auto first = open_loaded_window();
    // This window is not reported as loaded, unlike the first, so it should queue the script
    // alone.
    const auto second = m_host->create_window({});
    m_forwarder->add_viewer("s1", first);
    m_forwarder->add_viewer("s2", second);
    m_forwarder->publish_script("a();");
    EXPECT_EQ(m_host->scripts(m_main), Scripts{"a();"});
    EXPECT_EQ(m_host->scripts(first), Scripts{"a();"});
    // The second viewer's page is still loading; the others did not wait for it.
    EXPECT_TRUE(m_host->scripts(second).empty());
    m_forwarder->load_finished(second);
    EXPECT_EQ(m_host->scripts(second), Scripts{"a();"});

    // Removal goes by the screen's name, not the window. The window stays open in the host, but
    // its list stays at "a();" while the second viewer gets "b();" too.
    m_forwarder->remove_viewer("s1");
    m_forwarder->publish_script("b();");
    EXPECT_EQ(m_host->scripts(first), Scripts{"a();"});
    EXPECT_EQ(m_host->scripts(second), (Scripts{"a();", "b();"}));
}

TEST_F(ForwarderTest, a_closed_window_leaves_every_target_list)
{
    m_forwarder->set_main_window(m_main);
    const auto viewer = m_host->create_window({});
    m_forwarder->add_viewer("screen", viewer);
    // Neither window has loaded, so the script is now waiting for both.
    m_forwarder->publish_script("queued();");

    // Closing takes just the window id, and the forwarder has to work out whether it was a viewer
    // or the main window.
    m_forwarder->window_closed(viewer);
    m_forwarder->window_closed(m_main);
    EXPECT_EQ(m_forwarder->main_window(), std::nullopt);
    EXPECT_EQ(m_forwarder->viewer("screen"), std::nullopt);
    // What waited for them is dropped, not handed to a window that is gone.
    m_forwarder->load_finished(viewer);
    m_forwarder->load_finished(m_main);
    m_forwarder->publish_script("later();");
    EXPECT_TRUE(m_host->scripts(viewer).empty());
    EXPECT_TRUE(m_host->scripts(m_main).empty());
}

// Publishing races with the load, and where the two meet differs from run to run. If 700 scripts
// are queued when the load arrives, "0" to "699" must go out before "700", even though "700" could
// by then be sent directly.
TEST_F(ForwarderTest, scripts_forwarded_while_the_page_finishes_loading_keep_their_order)
{
    m_forwarder->set_main_window(m_main);
    constexpr int COUNT = 2000;
    std::promise<void> started;
    std::thread forwarding([&] {
        started.set_value();
        for (int i = 0; i < COUNT; ++i)
            m_forwarder->publish_script(std::to_string(i));
    });
    // Waits until the thread is running, so the load is likely to fall among the publishes and not
    // before them all.
    started.get_future().wait();
    m_forwarder->load_finished(m_main);
    // All 2000 scripts have been handed over only after the join, so the list is read after it.
    forwarding.join();
    Scripts expected;
    for (int i = 0; i < COUNT; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(m_host->scripts(m_main), expected);
}

TEST_F(ForwarderTest, once_the_host_is_gone_nothing_is_sent_and_nothing_fails)
{
    m_forwarder->set_main_window(m_main);
    m_forwarder->load_finished(m_main);
    // Drops the fixture's own reference. There is nothing left to inspect afterwards, so the test
    // passes if the two calls below return without throwing or crashing.
    m_host.reset();
    m_forwarder->publish_script("a();");
    m_forwarder->load_finished(m_main);
}

// ---------------------------------------------------------------------------
// Through the event bus and the page API

TEST(PageApiForwarding, dispatched_events_reach_the_main_window_once_it_is_handed_over)
{
    // Declared first so that it is destroyed last, after the page API that was created with it.
    events::EventBus bus;
    auto host = std::make_shared<FakeWindowHost>();
    auto api = PageApi::create({}, bus);
    api->attach_host(host, "http://127.0.0.1:8520");
    const auto window = host->create_window({});
    // No window has been handed over yet, so this event has no target and is lost. Were it kept,
    // the received list would begin with devices_updated, not settings_changed.
    bus.forward_to_ui(events::make_event(events::DevicesUpdatedEvent{}));

    api->set_webview_window(window);
    // The load is reported to the host and not to the forwarder, so this also covers the
    // connection made by attach_host.
    host->finish_load(window);
    bus.start_processing();
    bus.publish(events::make_event(events::SettingsChangedEvent{}));
    bus.publish(events::make_event(events::DevicesUpdatedEvent{}));
    // A false full_restart is written out: only absent values are left out, not false ones.
    const Scripts expected{script_of(R"({"type":"settings_changed","full_restart":false})"),
        script_of(R"({"type":"devices_updated"})")};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Publishing may return before the scripts arrive, so this polls until both are there. The
    // ten-second limit turns a lost event into a failed comparison instead of a test that hangs.
    while (host->scripts(window).size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bus.stop_processing();
    EXPECT_EQ(host->scripts(window), expected);

    // The window closes: the host tells the page API, and the window is no
    // target any more.
    host->destroy(window);
    EXPECT_EQ(api->forwarder().main_window(), std::nullopt);
}

// The event is forwarded on the test's own thread, and the load comes only after that call
// returns. If forwarding waited for the page, the test would never get to finish_load.
TEST(PageApiForwarding, the_bus_is_not_held_while_the_page_is_still_loading)
{
    events::EventBus bus;
    auto host = std::make_shared<FakeWindowHost>();
    auto api = PageApi::create({}, bus);
    api->attach_host(host, "http://127.0.0.1:8520");
    const auto window = host->create_window({});
    api->set_webview_window(window);

    // Forwarding returns while the page has not loaded; the script waits.
    bus.forward_to_ui(events::make_event(events::DevicesUpdatedEvent{}));
    EXPECT_TRUE(host->scripts(window).empty());
    host->finish_load(window);
    EXPECT_EQ(host->scripts(window), Scripts{script_of(R"({"type":"devices_updated"})")});
}

} // namespace
} // namespace corvanta::ui
