// The real window under a display (Xvfb when none is set): a page of the UI
// server calls the hub through the page API and receives a forwarded event.
#include "platform/gtk/gtk_window_host.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/event.h"
#include "events/event_bus.h"
#include "support/xvfb_display.h"
#include "ui/fake_page_services.h"
#include "ui/page_api.h"
#include "ui/page_script.h"
#include "window/page_server.h"

namespace corvanta::ui {
namespace {

using corvanta::testing::PageServer;

// Reports `value` (any JS value, sent as JSON) under `what` to the page's server.
const char* REPORT = R"(
  const report = (what, value) =>
    fetch('/report?what=' + what + '&value=' + encodeURIComponent(JSON.stringify(value)));
  const bridge = () => typeof (window.webkit && window.webkit.messageHandlers
    && window.webkit.messageHandlers.corvantaHub);
)";

TEST(GtkWindowHost, a_page_calls_the_hub_and_receives_a_forwarded_event)
{
    if (const auto why = corvanta::testing::XvfbDisplay::ensure(); !why.empty())
        GTEST_SKIP() << why;
    PageServer ui;
    PageServer other;
    ui.set_page("/dashboard", std::string("<!doctype html><html><body>")
        + "<a id='out' href='" + other.origin() + "/elsewhere'>out</a>"
        + "<iframe src='" + other.origin() + "/frame'></iframe>"
        + "<script>" + REPORT + R"(
            window.eventBus = { publish: (event) => report('event', event) };
            report('bridge_in_page', bridge());
            window.hub.api.toggle_audio().then((reply) => report('reply', reply),
                (error) => report('reply', 'failed: ' + error.message));
            window.hub.api.toggle_item('only one').then((reply) => report('refused', reply),
                (error) => report('refused', error.message));
            document.getElementById('out').click();
          </script></body></html>)");
    other.set_page("/frame", "<p>a frame of another origin</p>");
    other.set_page("/elsewhere", "<p>another site</p>");

    std::mutex opened_mutex;
    std::vector<std::string> opened_outside;
    auto host = platform::make_gtk_window_host({.ui_origin = ui.origin(),
        .page_script = page_api_script(),
        .open_external = [&](const std::string& uri) {
            std::lock_guard lock(opened_mutex);
            opened_outside.push_back(uri);
        }});

    events::EventBus bus;
    auto services = std::make_shared<testing::FakePageServices>();
    services->set_reply("toggle_audio", {{"success", true}, {"audio", "on"}});
    auto api = PageApi::create(services->services(), bus);
    api->attach_host(host, ui.origin());
    const auto window = host->create_window(
        {.title = "Corvanta test", .url = ui.origin() + "/dashboard", .width = 800, .height = 600, .x = 0, .y = 0});
    api->set_webview_window(window);
    bus.start_processing();
    // Published before the page has loaded: it waits for the load, without
    // holding the bus.
    bus.publish(events::make_event(events::DevicesUpdatedEvent{}));

    std::thread closer([&] {
        ui.wait_for({"event", "reply", "refused", "bridge_in_page"}, std::chrono::seconds(60));
        host->destroy(window);
    });
    host->run(false);
    closer.join();
    bus.stop_processing();

    const auto reports = ui.reports();
    const auto at = [&](const std::string& what) { return reports.count(what) ? reports.at(what) : "<none>"; };
    EXPECT_EQ(at("reply"), R"({"success":true,"audio":"on"})");
    EXPECT_EQ(at("event"), R"({"type":"devices_updated"})");
    EXPECT_EQ(at("refused"), R"("toggle_item() missing required argument: 'item_id'")");
    // The message handler lives in the host's own script world only.
    EXPECT_EQ(at("bridge_in_page"), R"("undefined")");
    ASSERT_FALSE(services->calls().empty());
    EXPECT_EQ(services->calls().front().method, "toggle_audio");

    // Nothing of another origin loads into the window, not even as a frame;
    // the outside link went to the browser instead.
    EXPECT_EQ(other.paths(), std::vector<std::string>{});
    {
        std::lock_guard lock(opened_mutex);
        EXPECT_EQ(opened_outside, std::vector<std::string>{other.origin() + "/elsewhere"});
    }
    EXPECT_TRUE(host->windows().empty());
    EXPECT_EQ(api->forwarder().main_window(), std::nullopt);
}

} // namespace
} // namespace corvanta::ui
