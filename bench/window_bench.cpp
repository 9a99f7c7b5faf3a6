// The desktop window: the round trip of a page call (page → hub → page, timed
// in the page) and the way of a bus event into a page (publish → the page's
// event script runs and calls back into the hub). Runs a real window, under an
// Xvfb of its own when no display is set. Results are printed, not asserted.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <benchmark/benchmark.h>

#include "events/event.h"
#include "events/event_bus.h"
#include "platform/gtk/gtk_window_host.h"
#include "support/xvfb_server.h"
#include "ui/fake_page_services.h"
#include "ui/page_api.h"
#include "ui/page_script.h"
#include "window/page_server.h"

namespace {

using namespace corvanta;
using Clock = std::chrono::steady_clock;

const char* PAGE = R"(<!doctype html><html><body><script>
  const tell = (tag, value) => window.hub.api.toggle_item(tag, value);
  window.eventBus = { publish: () => { tell('event', 0); } };
  window.timedCall = async () => {
    const begin = performance.now();
    await window.hub.api.get_system_status();
    tell('elapsed', performance.now() - begin);
  };
  tell('ready', 0);
</script></body></html>)";

// What the page told the hub through toggle_item(tag, value), in order.
class Mailbox {
public:
    void put(std::string tag, double value)
    {
        {
            std::lock_guard lock(m_mutex);
            m_items.emplace_back(std::move(tag), value);
        }
        m_changed.notify_all();
    }

    // The value of the next item with `tag` (items before it are dropped), or
    // nothing after ten seconds.
    std::optional<double> take(const std::string& tag)
    {
        std::unique_lock lock(m_mutex);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            while (!m_items.empty()) {
                auto [item_tag, value] = m_items.front();
                m_items.pop_front();
                if (item_tag == tag)
                    return value;
            }
            if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout)
                return std::nullopt;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<std::string, double>> m_items;
};

struct Rig {
    events::EventBus bus;
    std::shared_ptr<platform::WindowHost> host;
    platform::WindowId window = 0;
    Mailbox mailbox;
};

Rig* g_rig = nullptr;

void BM_PageCallRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        g_rig->host->evaluate_script(g_rig->window, "window.timedCall()");
        const auto elapsed_ms = g_rig->mailbox.take("elapsed");
        if (!elapsed_ms) {
            state.SkipWithError("the page did not answer");
            break;
        }
        state.SetIterationTime(*elapsed_ms / 1000.0);
    }
}

void BM_BusEventToPageScript(benchmark::State& state)
{
    for (auto _ : state) {
        const auto begin = Clock::now();
        g_rig->bus.publish(events::make_event(events::DevicesUpdatedEvent{}));
        if (!g_rig->mailbox.take("event")) {
            state.SkipWithError("the event did not reach the page");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    testing::XvfbServer xvfb;
    if (const auto why = xvfb.start(); !why.empty()) {
        std::fprintf(stderr, "window benchmarks skipped: %s\n", why.c_str());
        return 0;
    }
    testing::PageServer server;
    server.set_page("/bench", PAGE);

    Rig rig;
    g_rig = &rig;
    auto services = std::make_shared<ui::testing::FakePageServices>();
    services->set_observer([&rig](const ui::testing::RecordedCall& call) {
        if (call.method == "toggle_item" && call.arguments.size() == 2 && call.arguments[1].is_number())
            rig.mailbox.put(call.arguments[0].get<std::string>(), call.arguments[1].get<double>());
    });
    rig.host = platform::make_gtk_window_host(
        {.ui_origin = server.origin(), .page_script = ui::page_api_script(), .open_external = {}});
    auto api = ui::PageApi::create(services->services(), rig.bus);
    api->attach_host(rig.host, server.origin());
    rig.window = rig.host->create_window(
        {.title = "bench", .url = server.origin() + "/bench", .width = 640, .height = 480, .x = {}, .y = {}});
    api->set_webview_window(rig.window);
    rig.bus.start_processing();

    benchmark::RegisterBenchmark("page_call_round_trip", BM_PageCallRoundTrip)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("bus_event_to_page_script", BM_BusEventToPageScript)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);

    // The window's loop holds the main thread; the benchmarks run beside it.
    std::thread runner([&rig] {
        if (rig.mailbox.take("ready"))
            benchmark::RunSpecifiedBenchmarks();
        else
            std::fprintf(stderr, "the bench page did not load\n");
        rig.host->destroy(rig.window);
    });
    rig.host->run(false);
    runner.join();
    rig.bus.stop_processing();
    benchmark::Shutdown();
    g_rig = nullptr;
    return 0;
}
