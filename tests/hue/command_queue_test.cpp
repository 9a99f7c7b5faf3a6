// The command queue and the light requests against the fake bridge: the PUT
// bodies, merging, pacing, failed PUTs and stopping.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "fakes/fake_hue_bridge.h"
#include "hue/command_queue.h"
#include "hue/hue_api.h"
#include "hue/light_requests.h"
#include "net/certificate_policy.h"
#include "util/json_text.h"
#include "support/log_capture.h"

using namespace corvanta;
using corvanta::fakes::FakeHueBridge;
using corvanta::util::Value;
using namespace std::chrono_literals;

namespace {

// Upper limit for waits on something that should happen. wait_calls returns as soon as its
// condition holds, so a generous value slows down just the failing runs.
constexpr auto WAIT = std::chrono::milliseconds(5000);
const std::string LIGHT_PATH = "/clip/v2/resource/light/";

// A debug-level logger together with the capture it writes to. The capture is declared first
// because the logger's initialiser uses it, and members are initialised in order of declaration.
struct Logged {
    std::shared_ptr<corvanta::testing::LogCapture> capture = std::make_shared<corvanta::testing::LogCapture>();
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("command_queue_test", capture);
    Logged() { logger->set_level(spdlog::level::debug); }

    std::vector<std::string> messages(spdlog::level::level_enum level) const
    {
        std::vector<std::string> out;
        for (const auto& line : capture->lines())
            if (line.level == level)
                out.push_back(line.message);
        return out;
    }
    // Counts lines of any level that contain the text. A line counts once, however often the text
    // occurs in it.
    std::size_t count(const std::string& text) const
    {
        std::size_t n = 0;
        for (const auto& line : capture->lines())
            n += line.message.find(text) != std::string::npos;
        return n;
    }
};

// A bridge client on the fake with its queue; started unless told otherwise.
struct Client {
    // Declared before api so that it is destroyed after it: lines written while the client shuts
    // down its queue still have their capture.
    Logged log;
    std::shared_ptr<hue::HueApi> api;

    // With start set to false the queue stays in its state before the first start, in which it
    // refuses changes; start_and_stop_states relies on this.
    Client(FakeHueBridge& bridge, hue::CommandQueueOptions options = {}, bool start = true)
    {
        hue::HueApiOptions api_options;
        api_options.commands = options;
        api = hue::HueApi::create(bridge.address(), bridge.options().app_key, log.logger, api_options);
        if (start)
            queue().start();
    }
    hue::CommandQueue& queue() { return *api->commands(); }

    // Switches the lights on in one batch: queued while stopped, then started.
    void switch_on_in_one_batch(std::initializer_list<const char*> lights)
    {
        // This needs a queue that has been started before. After a stop, changes are accepted and
        // kept, whereas before the first start they would be refused. Queueing while stopped makes
        // the lights one batch, however slowly this thread runs.
        queue().stop();
        for (const char* light : lights)
            ASSERT_TRUE(hue::set_light_status_on(queue(), light));
        queue().start();
    }
};

// Collects what the queue hands to its refresh handler.
struct RefreshSink {
    // Guards updates and calls, which the handler writes while the test thread may be reading
    // them.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<hue::HueUpdate> updates;
    int calls = 0;

    // The queue may outlive a test's locals: the handler holds the sink.
    static hue::RefreshHandler handler(std::shared_ptr<RefreshSink> sink)
    {
        // The lambda owns a copy of the shared pointer, so a call that comes late still finds a
        // live sink. The count and the updates change under one lock, so a waiter that sees the
        // new count also sees its updates.
        return [sink](std::vector<hue::HueUpdate> batch) {
            std::lock_guard lock(sink->mutex);
            ++sink->calls;
            for (auto& update : batch)
                sink->updates.push_back(std::move(update));
            sink->arrived.notify_all();
        };
    }
    bool wait_calls(int n)
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so a call that came earlier is not missed, and
        // again after each wake-up. The result is false if fewer than n calls arrived within WAIT.
        return arrived.wait_for(lock, WAIT, [&] { return calls >= n; });
    }
    int call_count()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Bodies of the PUTs in the order in which the fake lists them; paths below does the same for
// their paths, so equal indexes belong together as long as no PUT arrives in between.
std::vector<std::string> bodies(const FakeHueBridge& bridge)
{
    std::vector<std::string> out;
    for (const auto& put : bridge.puts())
        out.push_back(put.body);
    return out;
}

std::vector<std::string> paths(const FakeHueBridge& bridge)
{
    std::vector<std::string> out;
    for (const auto& put : bridge.puts())
        out.push_back(put.path);
    return out;
}

TEST(CommandRequestsTest, each_request_sends_its_exact_body_to_the_light_resource)
{
    struct Case {
        const char* name;
        std::function<bool(hue::CommandQueue&)> request;
        const char* path;
        const char* body;
    };
    const Case cases[] = {
        {"on", [](auto& q) { return hue::set_light_status_on(q, "l1"); }, "light/l1", R"({"on":{"on":true}})"},
        {"off", [](auto& q) { return hue::set_light_status_off(q, "l1"); }, "light/l1", R"({"on":{"on":false}})"},
        {"plug on", [](auto& q) { return hue::set_plug_status_on(q, "p2"); }, "light/p2", R"({"on":{"on":true}})"},
        {"plug off", [](auto& q) { return hue::set_plug_status_off(q, "p2"); }, "light/p2", R"({"on":{"on":false}})"},
        {"integer brightness", [](auto& q) { return hue::set_light_brightness(q, "l1", Value(0)); }, "light/l1",
            R"({"dimming":{"brightness":0}})"},
        {"float brightness", [](auto& q) { return hue::set_light_brightness(q, "l1", Value(67.3)); }, "light/l1",
            R"({"dimming":{"brightness":67.3}})"},
        {"full brightness", [](auto& q) { return hue::set_light_brightness(q, "l1", Value(100)); }, "light/l1",
            R"({"dimming":{"brightness":100}})"},
        {"xy corner", [](auto& q) { return hue::set_light_color_xy(q, "l1", 0, 1); }, "light/l1",
            R"({"color":{"xy":{"x":0.0,"y":1.0}}})"},
        {"mirek low", [](auto& q) { return hue::set_color_temperature(q, "l1", 153); }, "light/l1",
            R"({"color_temperature":{"mirek":153}})"},
        {"mirek high", [](auto& q) { return hue::set_color_temperature(q, "l1", 500); }, "light/l1",
            R"({"color_temperature":{"mirek":500}})"},
        {"flash default", [](auto& q) { return hue::flash_light(q, "l1"); }, "light/l1",
            R"({"dynamics":{"duration":1000}})"},
        {"flash longest", [](auto& q) { return hue::flash_light(q, "l1", 60000); }, "light/l1",
            R"({"dynamics":{"duration":60000}})"},
        {"alert default", [](auto& q) { return hue::set_light_alert(q, "l1"); }, "light/l1",
            R"({"alert":{"action":"breathe"}})"},
        {"effect default", [](auto& q) { return hue::set_light_effect(q, "l1"); }, "light/l1",
            R"({"effects":{"effect":"no_effect"}})"},
        {"effect candle", [](auto& q) { return hue::set_light_effect(q, "l1", "candle"); }, "light/l1",
            R"({"effects":{"effect":"candle"}})"},
        {"empty gradient", [](auto& q) { return hue::set_light_gradient(q, "l1", Value::array()); }, "light/l1",
            R"({"gradient":{"points":[]}})"},
        {"gradient text kept as UTF-8",
            [](auto& q) { return hue::set_light_gradient(q, "l1", util::parse_json(R"([{"n": "l\u00e4mp"}])")); },
            "light/l1", "{\"gradient\":{\"points\":[{\"n\":\"l\xc3\xa4mp\"}]}}"},
    };
    FakeHueBridge bridge;
    Client client(bridge);
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.request(client.queue()));
        // Waiting for each PUT before the next request keeps the cases apart. Almost all of them
        // address l1, and changes that wait together for one light would merge into a single body.
        // It also makes back() the PUT of this case.
        ASSERT_TRUE(bridge.wait_for_puts(++sent, WAIT));
        auto put = bridge.puts().back();
        EXPECT_EQ(put.path, "/clip/v2/resource/" + std::string(c.path));
        EXPECT_EQ(put.body, c.body);
    }
    auto requests = bridge.requests();
    for (const auto& request : requests) {
        // The fake's request log holds more than PUTs, for instance the probe at connection time,
        // so other methods are skipped. Header names are looked up in lower case.
        if (request.method != "PUT")
            continue;
        auto key = request.headers.find("hue-application-key");
        ASSERT_NE(key, request.headers.end());
        EXPECT_EQ(key->second, bridge.options().app_key);
        auto type = request.headers.find("content-type");
        ASSERT_NE(type, request.headers.end());
        EXPECT_EQ(type->second, "application/json");
    }
    EXPECT_TRUE(client.log.messages(spdlog::level::warn).empty());
}

TEST(CommandRequestsTest, refused_values_warn_and_queue_nothing)
{
    struct Case {
        const char* name;
        std::function<bool(hue::CommandQueue&)> request;
        const char* warning;
    };
    // Several values lie just past a limit: 152 and 501 mirek, 60001 ms, 100.5 brightness. NaN
    // needs its own case because it compares false with everything, so tests for "below 0" and
    // "above 100" alone would let it pass. The text "50" is refused although it reads as a number,
    // and "Breathe" shows that case matters.
    const Case cases[] = {
        {"brightness below", [](auto& q) { return hue::set_light_brightness(q, "l1", Value(-1)); },
            "Brightness must be 0-100, got -1"},
        {"brightness above", [](auto& q) { return hue::set_light_brightness(q, "l1", Value(100.5)); },
            "Brightness must be 0-100, got 100.5"},
        {"brightness NaN", [](auto& q) { return hue::set_light_brightness(q, "l1", Value(std::nan(""))); },
            "Brightness must be 0-100, got nan"},
        {"brightness text", [](auto& q) { return hue::set_light_brightness(q, "l1", Value("50")); },
            "Brightness must be 0-100, got 50"},
        {"x outside", [](auto& q) { return hue::set_light_color_xy(q, "l1", 1.2, 0.4); },
            "xy coordinates must be 0-1, got x=1.2, y=0.4"},
        {"y outside", [](auto& q) { return hue::set_light_color_xy(q, "l1", 0.5, -0.1); },
            "xy coordinates must be 0-1, got x=0.5, y=-0.1"},
        {"mirek below", [](auto& q) { return hue::set_color_temperature(q, "l1", 152); },
            "Color temperature must be 153-500 mirek, got 152"},
        {"mirek above", [](auto& q) { return hue::set_color_temperature(q, "l1", 501); },
            "Color temperature must be 153-500 mirek, got 501"},
        {"flash too long", [](auto& q) { return hue::flash_light(q, "l1", 60001); },
            "Flash duration must be 0-60000ms, got 60001"},
        {"alert case", [](auto& q) { return hue::set_light_alert(q, "l1", "Breathe"); },
            "Alert type must be one of ['breathe', 'select', 'lselect'], got Breathe"},
        {"alert unknown", [](auto& q) { return hue::set_light_alert(q, "l1", "strobe"); },
            "Alert type must be one of ['breathe', 'select', 'lselect'], got strobe"},
        {"effect unknown", [](auto& q) { return hue::set_light_effect(q, "l1", "rainbow"); },
            "Effect must be one of ['no_effect', 'fire', 'candle', 'sparkle'], got rainbow"},
    };
    FakeHueBridge bridge;
    Client client(bridge);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, warnings of earlier cases would still be in the capture, and the
        // comparison with a list of exactly one would fail from the second case on.
        client.log.capture->clear();
        EXPECT_FALSE(c.request(client.queue()));
        EXPECT_EQ(client.log.messages(spdlog::level::warn), std::vector<std::string>{c.warning});
    }
    // Nothing was queued: the next change is the first PUT.
    ASSERT_TRUE(hue::set_light_status_on(client.queue(), "sentinel"));
    ASSERT_TRUE(bridge.wait_for_puts(1, WAIT));
    // Gives a PUT that should not exist time to arrive before the paths are compared. The same
    // short sleep serves this purpose in later tests.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(paths(bridge), std::vector<std::string>{LIGHT_PATH + "sentinel"});
}

TEST(CommandQueueTest, changes_queued_before_one_take_merge_per_light)
{
    struct Case {
        const char* name;
        std::vector<std::function<bool(hue::CommandQueue&)>> requests;
        const char* body;
    };
    // A replaced key keeps its place in the body. In the first case on:true is stored, then
    // dimming is added, then on:false overwrites the first entry, so "on" still precedes
    // "dimming". Colour and colour temperature exclude each other, and the later one removes the
    // earlier from the pending change.
    const Case cases[] = {
        {"a new 'on' replaces the pending one; dimming stays",
            {[](auto& q) { return hue::set_light_status_on(q, "l1"); },
                [](auto& q) { return hue::set_light_brightness(q, "l1", Value(50)); },
                [](auto& q) { return hue::set_light_status_off(q, "l1"); }},
            R"({"on":{"on":false},"dimming":{"brightness":50}})"},
        {"colour after colour temperature drops the temperature",
            {[](auto& q) { return hue::set_light_brightness(q, "l1", Value(10)); },
                [](auto& q) { return hue::set_color_temperature(q, "l1", 300); },
                [](auto& q) { return hue::set_light_color_xy(q, "l1", 0.5, 0.25); }},
            R"({"dimming":{"brightness":10},"color":{"xy":{"x":0.5,"y":0.25}}})"},
        {"colour temperature after colour drops the colour",
            {[](auto& q) { return hue::set_light_color_xy(q, "l1", 0.5, 0.25); },
                [](auto& q) { return hue::set_color_temperature(q, "l1", 300); }},
            R"({"color_temperature":{"mirek":300}})"},
        {"the newest brightness wins",
            {[](auto& q) { return hue::set_light_brightness(q, "l1", Value(10)); },
                [](auto& q) { return hue::set_light_brightness(q, "l1", Value(20)); },
                [](auto& q) { return hue::set_light_brightness(q, "l1", Value(30)); }},
            R"({"dimming":{"brightness":30}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHueBridge bridge;
        Client client(bridge);
        client.queue().stop(); // changes wait while stopped and go with the next start
        for (const auto& request : c.requests)
            EXPECT_TRUE(request(client.queue()));
        client.queue().start();
        ASSERT_TRUE(bridge.wait_for_puts(1, WAIT));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(bodies(bridge), std::vector<std::string>{c.body});
        // The first request creates the pending change and each later one merges into it. The
        // three requests of the first case thus log one "Queued" and two "Merged" lines.
        EXPECT_EQ(client.log.count("Queued new light operation for l1"), 1u);
        EXPECT_EQ(client.log.count("Merged light operation for l1"), c.requests.size() - 1);
    }
}

TEST(CommandQueueTest, rapid_changes_during_a_put_go_as_one_merged_put)
{
    FakeHueBridge bridge;
    Client client(bridge);
    // Set before the change is queued, so that its PUT is certain to be caught and the queue stays
    // busy while the brightness changes come in.
    bridge.hold(true);
    ASSERT_TRUE(hue::set_light_status_on(client.queue(), "l1"));
    // Polls for at most 100 x 10 ms = 1 s. Once the PUT is under way, its change has left the
    // queue and later changes can no longer merge into it.
    for (int i = 0; i < 100 && bridge.requests().size() < 2; ++i) // the probe, then the held PUT
        std::this_thread::sleep_for(10ms);
    for (int brightness = 1; brightness <= 20; ++brightness)
        ASSERT_TRUE(hue::set_light_brightness(client.queue(), "l1", Value(brightness)));
    bridge.hold(false);
    ASSERT_TRUE(bridge.wait_for_puts(2, WAIT));
    std::this_thread::sleep_for(50ms);
    // The twenty brightness values wait for the same light, so each replaces the one before it and
    // 20 is sent. The "on" is not repeated, since it went with the first PUT.
    EXPECT_EQ(bodies(bridge),
        (std::vector<std::string>{R"({"on":{"on":true}})", R"({"dimming":{"brightness":20}})"}));
}

TEST(CommandQueueTest, lights_go_in_order_of_first_queueing_then_devices)
{
    FakeHueBridge bridge;
    Client client(bridge);
    client.queue().stop();
    Value on = util::parse_json(R"({"on": {"on": true}})");
    // Light b is queued first and changed again last. The second change merges into the waiting
    // one without moving it, so b still goes before a. Device d was queued ahead of a, yet it goes
    // after both lights.
    ASSERT_TRUE(client.queue().queue_light_operation("b", on));
    ASSERT_TRUE(client.queue().queue_device_operation("d", util::parse_json(R"({"identify": {"action": "identify"}})")));
    ASSERT_TRUE(client.queue().queue_light_operation("a", on));
    ASSERT_TRUE(client.queue().queue_light_operation("b", util::parse_json(R"({"dimming": {"brightness": 5}})")));
    client.queue().start();
    ASSERT_TRUE(bridge.wait_for_puts(3, WAIT));
    EXPECT_EQ(paths(bridge), (std::vector<std::string>{LIGHT_PATH + "b", LIGHT_PATH + "a", "/clip/v2/resource/device/d"}));
    EXPECT_EQ(bodies(bridge)[0], R"({"on":{"on":true},"dimming":{"brightness":5}})");
}

// While light a's PUT is under way, c and a change again. c's change merges
// into the change still waiting for c; a, just served, waits behind b and c.
TEST(CommandQueueTest, lights_are_served_in_turn_while_changes_keep_coming)
{
    FakeHueBridge bridge;
    hue::CommandQueueOptions options;
    // Four PUTs are expected, and a pause would follow the third. Zero removes it, so the test is
    // about order and not about pacing.
    options.pause = 0ms;
    Client client(bridge, options);
    client.queue().stop();
    Value on = util::parse_json(R"({"on": {"on": true}})");
    for (const char* light : {"a", "b", "c"})
        ASSERT_TRUE(client.queue().queue_light_operation(light, on));
    bridge.hold(true);
    client.queue().start();
    // Looks in the request log instead of puts(), because a PUT that is being held has to be
    // noticed before it is answered.
    auto put_logged = [&] {
        for (const auto& request : bridge.requests())
            if (request.method == "PUT")
                return true;
        return false;
    };
    for (int i = 0; i < 500 && !put_logged(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(put_logged());
    // Both changes arrive while a's PUT is held. The one for c joins its waiting "on", but a has
    // no waiting change any more, so its brightness becomes a new entry at the end.
    ASSERT_TRUE(client.queue().queue_light_operation("c", util::parse_json(R"({"dimming": {"brightness": 7}})")));
    ASSERT_TRUE(client.queue().queue_light_operation("a", util::parse_json(R"({"dimming": {"brightness": 9}})")));
    bridge.hold(false);
    ASSERT_TRUE(bridge.wait_for_puts(4, WAIT));
    std::this_thread::sleep_for(100ms);
    // The order is a, b, c, a. If a light kept its old place, the new change for a would overtake
    // b and c, and a light that is changed constantly could hold up the others.
    EXPECT_EQ(paths(bridge),
        (std::vector<std::string>{LIGHT_PATH + "a", LIGHT_PATH + "b", LIGHT_PATH + "c", LIGHT_PATH + "a"}));
    ASSERT_EQ(bodies(bridge).size(), 4u);
    EXPECT_EQ(bodies(bridge)[2], R"({"on":{"on":true},"dimming":{"brightness":7}})");
    EXPECT_EQ(bodies(bridge)[3], R"({"dimming":{"brightness":9}})");
}

TEST(CommandQueueTest, pauses_after_every_third_put_counted_over_the_run)
{
    // A pause far longer than the test: whatever is sent before it is all
    // that may be sent without one.
    FakeHueBridge bridge;
    hue::CommandQueueOptions options;
    options.pause = 60s;
    Client client(bridge, options);
    // Two PUTs of the run are used up here, one short of the pause.
    client.switch_on_in_one_batch({"a", "b"});
    ASSERT_TRUE(bridge.wait_for_puts(2, WAIT));
    // A later batch of one is the third PUT of the run; the pause follows it.
    ASSERT_TRUE(hue::set_light_status_on(client.queue(), "c"));
    ASSERT_TRUE(bridge.wait_for_puts(3, WAIT));
    // If the count began anew with each batch, c would be the first of its batch and d would be
    // sent at once. Because it runs on from a and b, c is the third, and d has to wait.
    ASSERT_TRUE(hue::set_light_status_on(client.queue(), "d"));
    EXPECT_FALSE(bridge.wait_for_puts(4, 300ms));

    // A stop during the pause returns at once.
    const auto stops = client.log.count("Stopped Hue API processing task");
    auto before = std::chrono::steady_clock::now();
    client.queue().stop();
    // The limit of 5 s is far below the pause of 60 s, so a stop that waited for the pause to end
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(client.log.count("Stopped Hue API processing task"), stops + 1);
}

TEST(CommandQueueTest, the_pause_holds_three_puts_to_three_pauses)
{
    FakeHueBridge bridge;
    hue::CommandQueueOptions options;
    options.pause = 150ms;
    Client client(bridge, options);
    // Seven lights become PUTs 0 to 6, with pauses due after the third (index 2) and the sixth
    // (index 5). Seven is the smallest number that has a PUT after the second pause.
    client.switch_on_in_one_batch({"a", "b", "c", "d", "e", "f", "g"});
    ASSERT_TRUE(bridge.wait_for_puts(7, WAIT));
    // At least the pause after every third PUT, and no more than three PUTs
    // in any three pauses: ten a second at the default pause.
    auto puts = bridge.puts();
    EXPECT_GE(puts[3].at - puts[2].at, options.pause);
    EXPECT_GE(puts[6].at - puts[5].at, options.pause);
    // The window starts when its first PUT leaves and the fake notes
    // arrivals, a trip later; the run's very first PUT also waits for the
    // connection, so the window is measured once the connection stands.
    const auto trip = 50ms;
    // PUTs 3, 4 and 5 fill one window, so PUT 6 has to wait for its end: 3 x 150 ms = 450 ms after
    // PUT 3, or 400 ms with the allowance for the trip. The pause after PUT 5 alone would
    // guarantee just 150 ms.
    EXPECT_GE(puts[6].at - puts[3].at, 3 * options.pause - trip);
}

TEST(CommandQueueTest, a_failed_put_reads_the_light_back_into_the_update_path)
{
    // The bridge still holds the light as it was; the command's change was
    // refused, so what the bridge reports must replace the cached guess.
    const std::string resources = R"([
        {"type": "device", "id": "d1", "services": [{"rid": "l1", "rtype": "light"}]},
        {"type": "light", "id": "l1", "owner": {"rid": "d1", "rtype": "device"}, "on": {"on": false},
         "dimming": {"brightness": 20.0}, "color_temperature": {"mirek": 300, "mirek_valid": true}}])";
    struct Case {
        const char* name;
        int status;
        const char* body;
        // A null pointer means that "Failed to update light l1" is the sole warning, as with the
        // two error statuses.
        const char* warning; // from the PUT, before "Failed to update light l1"
    };
    const Case cases[] = {
        {"errors in a 200 reply", 200, R"({"errors": [{"description": "device unreachable"}], "data": []})",
            "Failed to update API - returned errors: [{'description': 'device unreachable'}]"},
        {"status 207", 207, R"({"errors": [], "data": []})", nullptr},
        {"status 500", 500, "oops", nullptr},
        {"a reply that is no JSON", 200, "<html>", "Unexpected error updating API: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHueBridge bridge;
        bridge.set_resources(resources);
        // The failure applies to a single PUT to this light, so the second change further down is
        // accepted.
        bridge.fail_puts(LIGHT_PATH + "l1", 1, c.status, c.body);
        Client client(bridge);
        auto sink = std::make_shared<RefreshSink>();
        // Installed before the change is queued; otherwise the read-back could finish before there
        // is a handler to receive it.
        client.queue().set_refresh_handler(RefreshSink::handler(sink));
        EXPECT_TRUE(hue::set_light_status_on(client.queue(), "l1")); // true = queued
        ASSERT_TRUE(sink->wait_calls(1));
        {
            // The lock lives in its own block because call_count at the end of the loop takes the
            // same mutex, and a std::mutex must not be locked twice by one thread.
            std::lock_guard lock(sink->mutex);
            ASSERT_EQ(sink->updates.size(), 1u);
            // The read-back arrives in the same form as a stream update: it carries the id of the
            // owning device, d1, not that of the light.
            EXPECT_EQ(sink->updates[0].id, "d1");
            EXPECT_EQ(sink->updates[0].type, "light");
            // is_on is false although the command asked for true, which shows that the values come
            // from the bridge's resource and not from the command. Brightness and colour
            // temperature come along although the command did not touch them.
            EXPECT_EQ(sink->updates[0].changes.fields,
                util::parse_json(R"({"is_on": false, "brightness": 20.0, "color_temperature_valid": true,
                                 "color_temperature": 300})"));
        }
        auto warnings = client.log.messages(spdlog::level::warn);
        std::vector<std::string> expected;
        // The reason for the failed PUT is logged first, the line naming the light after it. The
        // warnings are compared by position and by their beginnings.
        if (c.warning)
            expected.push_back(c.warning);
        expected.push_back("Failed to update light l1");
        ASSERT_EQ(warnings.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(warnings[i].rfind(expected[i], 0), 0u) << warnings[i];
        EXPECT_EQ(client.log.count("Read light l1 back from the bridge after its failed update"), 1u);

        // The change is not sent again; the next one goes through.
        ASSERT_TRUE(hue::set_light_status_off(client.queue(), "l1"));
        // The two PUTs are the refused "on" and the new "off". A retry of the first would make
        // three, and a read-back after the accepted one would raise the handler's count to two.
        ASSERT_TRUE(bridge.wait_for_puts(2, WAIT));
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(bridge.puts().size(), 2u);
        EXPECT_EQ(sink->call_count(), 1);
    }
}

TEST(CommandQueueTest, an_accepted_put_reads_nothing_back_and_logs_no_warning)
{
    FakeHueBridge bridge;
    Client client(bridge);
    auto sink = std::make_shared<RefreshSink>();
    client.queue().set_refresh_handler(RefreshSink::handler(sink));
    ASSERT_TRUE(hue::set_light_status_on(client.queue(), "l1"));
    ASSERT_TRUE(bridge.wait_for_puts(1, WAIT));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sink->call_count(), 0);
    EXPECT_TRUE(client.log.messages(spdlog::level::warn).empty());
    EXPECT_EQ(client.log.count("Successfully updated light l1 with {'on': {'on': True}}"), 1u);
    // The handler's count alone would miss a read-back whose result was thrown away, so the
    // request log is searched for a GET of the light as well.
    for (const auto& request : bridge.requests())
        EXPECT_FALSE(request.method == "GET" && request.path == LIGHT_PATH + "l1");
}

TEST(CommandQueueTest, a_change_with_no_json_form_is_not_sent)
{
    FakeHueBridge bridge;
    Client client(bridge);
    Value points = Value::array({Value{{"x", std::nan("")}}});
    // The call returns true because the change is accepted into the queue. The NaN does not come
    // to light until the body is written for sending, and there it becomes a failed update instead
    // of an exception that ends the queue.
    ASSERT_TRUE(hue::set_light_gradient(client.queue(), "l1", points));
    ASSERT_TRUE(hue::set_light_status_on(client.queue(), "next"));
    ASSERT_TRUE(bridge.wait_for_puts(1, WAIT));
    // The first PUT to reach the bridge is the one for "next", although l1 was queued before it:
    // the failure costs one change and the queue carries on.
    EXPECT_EQ(paths(bridge), std::vector<std::string>{LIGHT_PATH + "next"});
    EXPECT_EQ(client.log.count("Unexpected error updating API: Out of range float values are not JSON compliant"), 1u);
    EXPECT_EQ(client.log.count("Failed to update light l1"), 1u);
}

TEST(CommandQueueTest, an_unreachable_bridge_gives_the_request_error_and_no_read_back)
{
    // A port with nothing listening: the connection is refused at once.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 lets the system choose a free port, and getsockname then reads which one it was.
    // Closing the socket leaves the number with nobody listening on it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    Logged log;
    auto policy = std::make_shared<net::BridgeCertificatePolicy>(std::nullopt, std::nullopt, nullptr, log.logger);
    hue::CommandQueue queue(
        {"127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "fake-app-key_01", policy}, {}, log.logger);
    auto sink = std::make_shared<RefreshSink>();
    // The sink is declared after the queue and so is destroyed before it; the handler's own shared
    // pointer keeps it alive for as long as the queue holds the handler.
    queue.set_refresh_handler(RefreshSink::handler(sink));
    queue.start();
    ASSERT_TRUE(hue::set_light_status_on(queue, "l1"));
    // No PUT can arrive to wait for, so the log is polled for up to 5 s. The awaited line is the
    // last of the three: request error, failed update, failed read-back. Once it is there, the
    // others can be counted.
    for (int i = 0; i < 500 && log.count("Could not read light l1 back") == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(log.count("Request error updating API: "), 1u);
    EXPECT_EQ(log.count("Failed to update light l1"), 1u);
    EXPECT_EQ(log.count("Could not read light l1 back from the bridge: "), 1u);
    // A failed read-back has nothing to hand over, so the handler is not called with an empty
    // batch.
    EXPECT_EQ(sink->call_count(), 0);
}

TEST(CommandQueueTest, start_and_stop_states)
{
    FakeHueBridge bridge;
    Client client(bridge, {}, false);
    auto& queue = client.queue();

    // Before the first start nothing can be queued.
    EXPECT_FALSE(hue::set_light_status_on(queue, "early"));
    EXPECT_EQ(client.log.count("Failed to queue light operation: "), 1u);
    // Refused because the queue has not been started. The message about the mapping is not logged
    // for this call, as the total of one further down confirms.
    EXPECT_FALSE(queue.queue_light_operation("l1", Value::array()));

    // A stop without a start says nothing.
    queue.stop();
    EXPECT_EQ(client.log.count("Stopped Hue API processing task"), 0u);

    queue.start();
    // A second start while running changes nothing and writes no second line.
    queue.start();
    EXPECT_TRUE(queue.running());
    EXPECT_EQ(client.log.count("Started Hue API async processing task"), 1u);
    // Now that the queue runs, it is the array itself that is refused: a change has to be a
    // mapping, or there would be no keys to merge.
    EXPECT_FALSE(queue.queue_light_operation("l1", Value::array()));
    EXPECT_EQ(client.log.count("Failed to queue light operation: the change is not a mapping"), 1u);

    queue.stop();
    EXPECT_FALSE(queue.running());
    // Stopped after a start is not the same as never started: the change is accepted and kept,
    // nothing is sent meanwhile, and the next start delivers it.
    ASSERT_TRUE(hue::set_light_status_on(queue, "late"));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(bridge.puts().empty());
    queue.start();
    ASSERT_TRUE(bridge.wait_for_puts(1, WAIT));
    EXPECT_EQ(paths(bridge), std::vector<std::string>{LIGHT_PATH + "late"});
}

TEST(CommandQueueTest, stop_during_a_put_interrupts_it_and_never_calls_back)
{
    FakeHueBridge bridge;
    // Were the held PUT to run to its end, it would fail with 500 and set off a read-back. That
    // gives the checks below something to catch if the stop did not cut it off.
    bridge.fail_puts(LIGHT_PATH + "a", 1, 500, "{}");
    Client client(bridge);
    auto sink = std::make_shared<RefreshSink>();
    client.queue().set_refresh_handler(RefreshSink::handler(sink));
    bridge.hold(true);
    ASSERT_TRUE(hue::set_light_status_on(client.queue(), "a"));
    ASSERT_TRUE(hue::set_light_status_on(client.queue(), "b"));
    // Waits until the PUT for a is held at the bridge, so that the stop falls in the middle of it
    // and b is still waiting in the queue.
    for (int i = 0; i < 100 && bridge.requests().size() < 2; ++i)
        std::this_thread::sleep_for(10ms);

    auto before = std::chrono::steady_clock::now();
    client.queue().stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s); // the hold lasts up to 10 s
    EXPECT_EQ(client.log.count("Stopped Hue API processing task"), 1u);
    bridge.hold(false);
    std::this_thread::sleep_for(100ms);
    // The held PUT was cut off: no read-back, no second PUT, no handler call.
    EXPECT_EQ(sink->call_count(), 0);
    // Whether the fake lists the interrupted PUT is left open, so zero or one is accepted. Two
    // would mean that b had been sent after the stop.
    EXPECT_LE(bridge.puts().size(), 1u);
    // An update interrupted by a stop does not count as failed, so the log has no warning about
    // it.
    EXPECT_EQ(client.log.count("Failed to update light"), 0u);
}

TEST(CommandQueueTest, writes_through_the_clients_current_logger)
{
    FakeHueBridge bridge;
    Client client(bridge);
    Logged device_log; // the owner's logger, once the bridge is known
    client.api->set_logger(device_log.logger);
    // A refused value warns straight away in the calling thread, which makes it a quick probe of
    // the logger in use. The queue was created with the first logger, so the line shows up in the
    // second just if the queue follows the client's change.
    EXPECT_FALSE(hue::set_light_brightness(client.queue(), "l1", Value(101)));
    EXPECT_EQ(device_log.count("Brightness must be 0-100, got 101"), 1u);
    EXPECT_EQ(client.log.count("Brightness must be"), 0u);
}

TEST(CommandQueueTest, a_destroyed_client_stops_its_queue)
{
    FakeHueBridge bridge;
    auto sink = std::make_shared<RefreshSink>();
    {
        // The inner scope ends the client while its PUT is still held. Bridge and sink are
        // declared outside it and remain, so a call to the handler after the client is gone would
        // still be counted.
        Client client(bridge);
        client.queue().set_refresh_handler(RefreshSink::handler(sink));
        bridge.hold(true);
        ASSERT_TRUE(hue::set_light_status_on(client.queue(), "a"));
        for (int i = 0; i < 100 && bridge.requests().size() < 2; ++i)
            std::this_thread::sleep_for(10ms);
    }
    // Releasing the held request is the moment at which a queue that was still alive would go on,
    // so the count is read a little later.
    bridge.hold(false);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink->call_count(), 0);
}

} // namespace
