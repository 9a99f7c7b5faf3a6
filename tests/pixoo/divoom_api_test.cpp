/*
 * Runs the display's HTTP client against a fake display on the loopback address and checks the
 * bytes sent, the reply handed back and the lines logged. A call is a coroutine, which run_sync
 * drives to its end on the calling thread's behalf; tests that must act in the middle of a request
 * start it in the background and hold the fake's answer back. A failed request yields an empty
 * optional and one warning, while a cancelled one throws and logs nothing. The last test covers
 * the log copy alone, without any network.
 */
#include <future>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/async_loop.h"
#include "pixoo/divoom_api.h"
#include "pixoo_fixture.h"
#include "util/json_text.h"

using namespace corvanta;
using namespace std::chrono_literals;
using pixoo::DivoomApi;
using pixoo_tests::Logged;
using util::Value;

namespace {

using Call = std::function<boost::asio::awaitable<std::optional<net::Response>>(DivoomApi&, std::string)>;

// The fake display supplies the port that make_api puts into the options, and the log captures
// what the client writes. Both are members, so a test starts with no requests and no lines from
// another test.
class DivoomApiTest : public ::testing::Test {
protected:
    // The timeout is a parameter because the test of a silent display has to wait it out in full;
    // 2000 ms leaves the other tests ample room.
    std::shared_ptr<DivoomApi> make_api(std::chrono::milliseconds timeouts = 2000ms)
    {
        return DivoomApi::create(log.logger, pixoo_tests::options_for(display.port(), timeouts));
    }

    fakes::FakePixoo display;
    Logged log;
};

// 16384 is the base64 length of one full picture: 64 x 64 pixels x 3 bytes = 12288 bytes, and
// 12288 / 3 x 4 = 16384 characters.
std::string picture(char c) { return std::string(16384, c); }

TEST_F(DivoomApiTest, every_command_posts_its_exact_body)
{
    struct Case {
        const char* name;
        Call call;
        std::string body;
    };
    const std::string pic = picture('Q');
    // Bodies are compared as text, so key order, spacing and number format count too. The
    // arguments do not follow the order of the keys: send_rgb_frame(ip, "AAAA", 3, 9, 40) means
    // offset 3, count 9, speed 40, yet PicNum is written first. A brightness of 140 goes out
    // unclamped, the umlaut in the URL is not turned into an escape, and the count 5 of the empty
    // packet appears nowhere, since only entries carry it.
    const Case cases[] = {
        {"get_all_settings", [](DivoomApi& a, std::string ip) { return a.get_all_settings(ip); },
            R"({"Command":"Channel/GetAllConf"})"},
        {"play_buzzer defaults", [](DivoomApi& a, std::string ip) { return a.play_buzzer(ip); },
            R"({"Command":"Device/PlayBuzzer","ActiveTimeInCycle":100,"OffTimeInCycle":0,"PlayTotalTime":100})"},
        {"play_buzzer times", [](DivoomApi& a, std::string ip) { return a.play_buzzer(ip, 500, 250, 3000); },
            R"({"Command":"Device/PlayBuzzer","ActiveTimeInCycle":500,"OffTimeInCycle":250,"PlayTotalTime":3000})"},
        {"screen on", [](DivoomApi& a, std::string ip) { return a.set_screen_on(ip); },
            R"({"Command":"Channel/OnOffScreen","OnOff":1})"},
        {"screen off", [](DivoomApi& a, std::string ip) { return a.set_screen_off(ip); },
            R"({"Command":"Channel/OnOffScreen","OnOff":0})"},
        {"brightness unchanged", [](DivoomApi& a, std::string ip) { return a.set_brightness(ip, 140); },
            R"({"Command":"Channel/SetBrightness","Brightness":140})"},
        {"clock default", [](DivoomApi& a, std::string ip) { return a.set_clock(ip); },
            R"({"Command":"Channel/SetClockSelectId","ClockId":182})"},
        {"clock id", [](DivoomApi& a, std::string ip) { return a.set_clock(ip, 7); },
            R"({"Command":"Channel/SetClockSelectId","ClockId":7})"},
        {"reset_rgb", [](DivoomApi& a, std::string ip) { return a.reset_rgb(ip); },
            R"({"Command":"Draw/ResetHttpGifId"})"},
        {"send_rgb_frame defaults", [pic](DivoomApi& a, std::string ip) { return a.send_rgb_frame(ip, pic); },
            R"({"Command":"Draw/SendHttpGif","PicNum":1,"PicWidth":64,"PicOffset":0,"PicID":4,"PicSpeed":100,"PicData":")"
                + pic + R"("})"},
        {"send_rgb_frame values", [](DivoomApi& a, std::string ip) { return a.send_rgb_frame(ip, "AAAA", 3, 9, 40); },
            R"({"Command":"Draw/SendHttpGif","PicNum":9,"PicWidth":64,"PicOffset":3,"PicID":4,"PicSpeed":40,"PicData":"AAAA"})"},
        {"empty packet", [](DivoomApi& a, std::string ip) { return a.send_rgb_frame_packet(ip, {}, 5); },
            R"({"Command":"Draw/CommandList","CommandList":[]})"},
        {"command list unchanged",
            [](DivoomApi& a, std::string ip) { return a.send_rgb_command_list(ip, util::parse_json(R"([{"x":1},{"Command":"Draw/SendHttpGif","PicData":"Zg=="}])")); },
            R"({"Command":"Draw/CommandList","CommandList":[{"x":1},{"Command":"Draw/SendHttpGif","PicData":"Zg=="}]})"},
        {"gif from url", [](DivoomApi& a, std::string ip) { return a.play_gif_from_url(ip, "http://h/ä.gif?x=1"); },
            R"({"Command":"Device/PlayTFGif","FileType":2,"FileName":"http://h/ä.gif?x=1"})"},
        {"gif from sd", [](DivoomApi& a, std::string ip) { return a.play_gif_from_sd(ip, "cat.gif"); },
            R"({"Command":"Device/PlayTFGif","FileType":0,"FileName":"divoom_gif/corvanta/cat.gif"})"},
    };
    auto api = make_api();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests pile up in the fake, so without this the count of one below would fail from the
        // second case on.
        display.clear_requests();
        auto reply = core::run_sync(c.call(*api, "127.0.0.1"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        auto requests = display.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/post");
        EXPECT_EQ(requests[0].body, c.body);
        auto type = requests[0].headers.find("content-type");
        ASSERT_NE(type, requests[0].headers.end());
        EXPECT_EQ(type->second, "application/json");
        EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    }
    // Successful calls do log, but at debug level, which lines() leaves out unless it is asked
    // for; here it must find no warning.
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST_F(DivoomApiTest, a_packet_carries_the_whole_uploads_count_and_offsets_and_logs_no_picture)
{
    // Frames 20 to 39 of a 45-frame animation.
    std::vector<pixoo::FrameRecord> frames;
    // Frame 20 gets the letter U and a duration of 200, frame 39 gets N and 390. Within these 20
    // frames no letter repeats, so two swapped pictures would show.
    for (int i = 20; i < 40; ++i)
        frames.push_back({picture(static_cast<char>('A' + i % 26)), i, 10 * i});
    auto api = make_api();
    ASSERT_TRUE(core::run_sync(api->send_rgb_frame_packet("127.0.0.1", frames, 45)));

    auto bodies = display.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    Value sent = util::parse_json(bodies[0]);
    ASSERT_EQ(sent["CommandList"].size(), 20u);
    // The entry at position 0 must carry offset 20 and a count of 45, not 0 and 20: the offsets
    // refer to the whole animation, of which this packet is only a part.
    for (int i = 0; i < 20; ++i) {
        const Value& entry = sent["CommandList"][i];
        EXPECT_EQ(util::dump_json(entry, {.compact = true}),
            util::dump_json(pixoo::frame_entry(frames[i].rgb_data, 20 + i, 45, 10 * (20 + i)), {.compact = true}));
    }
    // The debug line names every entry with the placeholder, never the pixels.
    auto lines = log.lines(spdlog::level::debug);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("debug Updated divoom 127.0.0.1 with {\"Command\":\"Draw/CommandList\""), 0u);
    // Counting the placeholders proves that the entries were replaced one by one; a single find
    // would be content with the first.
    std::size_t placeholders = 0;
    for (std::size_t at = lines[0].find(pixoo::PICDATA_PLACEHOLDER); at != std::string::npos;
         at = lines[0].find(pixoo::PICDATA_PLACEHOLDER, at + 1))
        ++placeholders;
    EXPECT_EQ(placeholders, 20u);
    // A run of 64 equal letters is enough to reveal a picture that slipped into the line, even a
    // truncated one.
    EXPECT_EQ(lines[0].find(frames[0].rgb_data.substr(0, 64)), std::string::npos);
}

TEST_F(DivoomApiTest, failed_replies_give_nothing_with_one_warning)
{
    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* content_type;
        std::string line; // "" when the reply counts as success
    };
    const std::string sent = R"({"Command":"Channel/SetBrightness","Brightness":30})";
    // Only status 200 can succeed: 201 fails even with error_code 0. At 200 the body decides, and
    // an error_code other than 0, number or text, is a refusal, while a missing one or a body that
    // is no JSON passes. JSON replies are logged re-serialized, so the space in {"error_code": 0}
    // is gone from the expected line. The empty 404 body cannot be parsed, hence its different
    // wording.
    const Case cases[] = {
        {"201 with JSON", 201, R"({"error_code": 0})", "application/json",
            "warning Failed to update divoom 127.0.0.1 with " + sent + R"( because of 201 and: {"error_code":0})"},
        {"500 with JSON", 500, R"({"msg": "busy"})", "application/json",
            "warning Failed to update divoom 127.0.0.1 with " + sent + R"( because of 500 and: {"msg":"busy"})"},
        {"404 empty body", 404, "", "text/plain",
            "warning Failed to update divoom 127.0.0.1 with " + sent
                + " because of an unexpected error: Expecting value: line 1 column 1 (char 0)"},
        {"200 refusing by error_code", 200, R"({"error_code": 1})", "application/json",
            "warning Failed to update divoom 127.0.0.1 with " + sent + R"( because of 200 and: {"error_code":1})"},
        {"200 refusing by error text", 200, R"({"error_code": "Request data illegal json"})", "application/json",
            "warning Failed to update divoom 127.0.0.1 with " + sent
                + R"( because of 200 and: {"error_code":"Request data illegal json"})"},
        {"200 with error_code 0", 200, R"({"error_code": 0})", "application/json", ""},
        {"200 without error_code", 200, R"({"LightSwitch": 1})", "application/json", ""},
        {"200 that is no JSON", 200, "OK", "text/plain", ""},
    };
    auto api = make_api();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.capture->clear();
        display.script("POST", "/post", c.status, c.body, c.content_type);
        auto reply = core::run_sync(api->set_brightness("127.0.0.1", 30));
        // The two outcomes are tied together: a reply comes back exactly when no warning is
        // expected.
        EXPECT_EQ(reply.has_value(), c.line.empty());
        if (c.line.empty())
            EXPECT_EQ(log.lines(), std::vector<std::string>{});
        else
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

TEST_F(DivoomApiTest, unreachable_slow_and_closed_give_nothing_with_one_warning)
{
    // The held display below never answers in time, so this timeout is how long that step takes.
    auto api = make_api(300ms);
    // Refused: nobody listens on port 9 of 127.0.0.1.
    auto refused = DivoomApi::create(log.logger, pixoo_tests::options_for(9));
    EXPECT_FALSE(core::run_sync(refused->set_screen_on("127.0.0.1")));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start of the line is compared, because the rest is the error text of the system or
    // library and may differ between platforms.
    EXPECT_EQ(lines[0].find(R"(warning Failed to update divoom 127.0.0.1 with {"Command":"Channel/OnOffScreen","OnOff":1} because of an unexpected error: )"), 0u)
        << lines[0];

    log.capture->clear();
    // The connection is accepted but the answer is held back, which leads to the timeout wording
    // instead of the one for other errors.
    display.hold(true);
    EXPECT_FALSE(core::run_sync(api->set_screen_off("127.0.0.1")));
    display.hold(false);
    lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find(R"(warning Timeout Error with divoom 127.0.0.1 and {"Command":"Channel/OnOffScreen","OnOff":0} with following message: )"), 0u)
        << lines[0];

    log.capture->clear();
    // A request on a closed client must not throw; it fails like any other, with one warning.
    // reset_connection() then makes the same object usable again.
    api->close();
    EXPECT_FALSE(core::run_sync(api->reset_rgb("127.0.0.1")));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
        R"(warning Failed to update divoom 127.0.0.1 with {"Command":"Draw/ResetHttpGifId"} because of an unexpected error: the connection pool is closed)"});
    api->reset_connection();
    EXPECT_TRUE(core::run_sync(api->reset_rgb("127.0.0.1")));
}

TEST_F(DivoomApiTest, a_reconnect_leaves_a_request_under_way_on_its_pool)
{
    auto api = make_api();
    display.hold(true);
    // run_sync blocks, so the request needs a thread of its own. The lambda copies the shared
    // pointer and thereby keeps the client alive until the request is done.
    auto pending = std::async(std::launch::async, [api] { return core::run_sync(api->set_screen_on("127.0.0.1")); });
    // Waits up to 200 x 5 ms = 1 s for the request to arrive. Resetting earlier could let it start
    // on the new pool, and the test would prove nothing.
    for (int i = 0; i < 200 && display.requests().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    auto before = api->http_client();
    api->reset_connection();
    EXPECT_NE(api->http_client(), before);
    display.hold(false);
    // The answer was released only after the switch, so a reply here shows that the old pool
    // outlived its replacement. The call after it uses the new one.
    EXPECT_TRUE(pending.get());
    EXPECT_TRUE(core::run_sync(api->set_screen_off("127.0.0.1")));
}

TEST_F(DivoomApiTest, a_cancelled_request_ends_without_a_line)
{
    namespace asio = boost::asio;
    auto api = make_api();
    display.hold(true);
    auto signal = std::make_shared<asio::cancellation_signal>();
    // use_future carries the coroutine's exception over to this thread, where get() rethrows it;
    // the bound slot is what lets the signal reach the coroutine.
    auto done = asio::co_spawn(core::get_loop(), api->set_screen_on("127.0.0.1"),
        asio::bind_cancellation_slot(signal->slot(), asio::use_future));
    for (int i = 0; i < 200 && display.requests().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    // A cancellation signal is not thread-safe, so it is emitted on the loop that runs the
    // request. The handler shares ownership of the signal, which keeps it valid until then.
    asio::post(core::get_loop(), [signal] { signal->emit(asio::cancellation_type::terminal); });
    EXPECT_THROW(done.get(), boost::system::system_error);
    display.hold(false);
    // Asked for at debug level, so that a success line would be noticed as well as a warning.
    EXPECT_EQ(log.lines(spdlog::level::debug), std::vector<std::string>{});
}

TEST(DivoomLogCopy, picture_texts_are_replaced_in_the_copy_only)
{
    struct Case {
        const char* request;
        const char* logged;
    };
    // What gets replaced depends on the command. Draw/SendHttpGif loses only a top-level PicData
    // and keeps rgb_data, the entries of a command list lose either of them, and a request without
    // a command stays as it is.
    const Case cases[] = {
        {R"({"Command":"Draw/SendHttpGif","PicNum":1,"PicData":"AAAA"})",
            R"({"Command":"Draw/SendHttpGif","PicNum":1,"PicData":"[PicData removed for logging]"})"},
        {R"({"Command":"Draw/CommandList","CommandList":[{"PicData":"AAAA","n":1},{"rgb_data":"BBBB"},{"n":2}]})",
            R"({"Command":"Draw/CommandList","CommandList":[{"PicData":"[PicData removed for logging]","n":1},{"rgb_data":"[rgb_data removed for logging]"},{"n":2}]})"},
        {R"({"Command":"Draw/CommandList"})", R"({"Command":"Draw/CommandList"})"},
        {R"({"Command":"Draw/SendHttpGif","rgb_data":"AAAA"})", R"({"Command":"Draw/SendHttpGif","rgb_data":"AAAA"})"},
        {R"({"Command":"Channel/SetBrightness","Brightness":3})", R"({"Command":"Channel/SetBrightness","Brightness":3})"},
        {R"({"PicData":"AAAA"})", R"({"PicData":"AAAA"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Value request = util::parse_json(c.request);
        Value logged = pixoo::remove_picdata_for_logging(request);
        EXPECT_EQ(util::dump_json(logged, {.compact = true}), c.logged);
        // The request is dumped again after the call: had the copy shared its entries with the
        // original, the display would be sent placeholders instead of pictures.
        EXPECT_EQ(util::dump_json(request, {.compact = true}), c.request);
    }
}

} // namespace
