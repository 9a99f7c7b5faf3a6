/*
 * Drives the Hue event stream reader against a fake bridge whose scripts say what each connection
 * sends and how it ends. The reader runs on its own thread and hands parsed updates to a handler,
 * and it reports losses and recoveries through two callbacks. A recorder collects these calls, and
 * a captured log shows the steps that have no callback. Because everything happens on another
 * thread, the tests first wait for a connection, a call or a log line and then compare counts. The
 * handler must be set before the start, and the stream must be stopped before the recorder goes
 * away.
 */
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_hue_bridge.h"
#include "hue/event_stream.h"
#include "net/stream_client.h"
#include "stream_test_support.h"

using namespace std::chrono_literals;
using namespace corvanta;
using corvanta::fakes::FakeHueBridge;
using corvanta::fakes::StalledListener;
using Script = corvanta::fakes::FakeHueBridge::StreamScript;

namespace {

const char* LIGHT_ON = R"([{"type": "update", "data": [
    {"id": "l1", "type": "light", "owner": {"rid": "lamp", "rtype": "device"}, "on": {"on": true}}]}])";
// Two events with two and one records, sent as one message. The handler gets all three in a single
// call.
const char* THREE_RECORDS = R"([{"type": "update", "data": [
    {"id": "l1", "type": "light", "owner": {"rid": "lamp", "rtype": "device"}, "on": {"on": false}},
    {"id": "l2", "type": "light", "owner": {"rid": "plug", "rtype": "device"}, "on": {"on": true}}]},
  {"type": "update", "data": [
    {"id": "m1", "type": "motion", "owner": {"rid": "sen", "rtype": "device"}, "motion": {"motion": true}}]}])";

// Turns JSON into one complete stream message. The reader works line by line, so line breaks
// inside the JSON are dropped, and the blank line at the end closes the message.
std::string data_line(const std::string& json)
{
    std::string line = "data: ";
    for (char c : json)
        if (c != '\n')
            line.push_back(c);
    return line + "\n\n";
}

// The log and the recorder are declared before the stream. Members are destroyed in reverse order,
// so both are still there while the stream goes down.
struct StreamFixture {
    corvanta::testing::CapturedLog log{"event_stream_test"};
    corvanta::testing::StreamRecorder recorder;
    std::unique_ptr<hue::EventStream> stream;

    explicit StreamFixture(const std::string& address, hue::EventStreamOptions options = fast())
    {
        stream = std::make_unique<hue::EventStream>(address, "fake-app-key_01",
            std::make_shared<net::BridgeCertificatePolicy>(std::nullopt, std::nullopt, nullptr, log.logger),
            log.logger, std::move(options));
    }

    static hue::EventStreamOptions fast()
    {
        hue::EventStreamOptions options;
        // The back-off counts in units, and a unit is one millisecond here. The log still says
        // "seconds", so "Reconnecting in 30 seconds..." means a pause of 30 ms in these tests.
        options.backoff_unit = 1ms;
        options.stop_timeout = 5s;
        return options;
    }

    // Sets the three callbacks before the start, because a stream without a handler refuses to run
    // and an early connection could otherwise go unrecorded.
    void wire_and_start()
    {
        // The callbacks hold a plain pointer to the recorder. This works because the fixture stops
        // the stream before the recorder is destroyed.
        auto* r = &recorder;
        stream->set_handler([r](std::vector<hue::HueUpdate> updates) { r->handle(std::move(updates)); });
        stream->set_on_lost([r] { r->lost(); });
        stream->set_on_restored([r] { r->restored(); });
        stream->start();
    }

    ~StreamFixture()
    {
        // A test may already have released the stream, so the pointer is checked. The stop ends
        // the callbacks before the members they use are gone.
        if (stream)
            stream->stop();
    }
};

// Returns the Last-Event-ID of every event stream request in order, with "(none)" where the header
// is missing. Its length therefore also counts the connections made. Requests for other paths are
// left out.
std::vector<std::string> stream_ids(const FakeHueBridge& bridge)
{
    std::vector<std::string> ids;
    for (const auto& request : bridge.requests()) {
        if (request.path != "/eventstream/clip/v2")
            continue;
        auto id = request.headers.find("last-event-id");
        ids.push_back(id == request.headers.end() ? "(none)" : id->second);
        EXPECT_EQ(request.headers.find("accept")->second, "text/event-stream");
    }
    return ids;
}

} // namespace

TEST(EventStreamTest, messages_reach_the_handler_and_the_last_id_goes_back_on_reconnection)
{
    FakeHueBridge bridge;
    Script first;
    // One script covers each kind of line: a comment with blanks around it is the handshake, then
    // come an id, a message with data, an empty list, and a field the reader does not know. The
    // close that follows forces a reconnection.
    first.chunks = {"  : hi  \n", "id: 42\n", data_line(THREE_RECORDS), "data: []\n\n", "retry: 10\n"};
    first.end = Script::End::Close;
    bridge.queue_stream(first);
    StreamFixture f(bridge.address());
    f.wire_and_start();

    ASSERT_TRUE(bridge.wait_stream_connections(2));
    // The bridge can see the second connection before the client has dealt with it. Waiting for
    // the second log line makes sure that the counts below are final.
    ASSERT_TRUE(f.log.wait_for("Event stream connected, waiting for events...", 2));
    auto batches = f.recorder.batches();
    ASSERT_EQ(batches.size(), 1u) << "one call per message; the empty list calls nothing";
    ASSERT_EQ(batches[0].size(), 3u);
    EXPECT_EQ(batches[0][0].id, "lamp");
    EXPECT_EQ(batches[0][2].type, "motion");
    EXPECT_EQ(f.stream->last_event_id(), "42");
    // The first connection has no id to offer. The second sends 42, which shows that the id
    // outlives the connection it came from.
    EXPECT_EQ(stream_ids(bridge), (std::vector<std::string>{"(none)", "42"}));
    EXPECT_EQ(bridge.requests()[0].headers.find("hue-application-key")->second, "fake-app-key_01");
    EXPECT_TRUE(f.log.mentions("Handshake received, starting event stream..."));
    EXPECT_TRUE(f.log.mentions("Unexpected line: retry: 10"));
    EXPECT_TRUE(f.log.mentions("Event stream ended; reconnecting in 1 seconds..."));
    // The first successful connection counts as a restoration too, so two connections give 2, with
    // one loss between them.
    EXPECT_EQ(f.recorder.restored_count(), 2);
    EXPECT_EQ(f.recorder.lost_count(), 1);
}

TEST(EventStreamTest, bad_data_lines_skip_or_end_the_connection)
{
    FakeHueBridge bridge;
    Script first;
    // Unparsable JSON is skipped on the same connection; a message that is no
    // list of events ends the connection.
    first.chunks = {"data: {\n", data_line(LIGHT_ON), "data: 5\n", data_line(LIGHT_ON)};
    bridge.queue_stream(first);
    StreamFixture f(bridge.address());
    f.wire_and_start();

    ASSERT_TRUE(bridge.wait_stream_connections(2));
    ASSERT_TRUE(f.log.wait_for("Event stream connected, waiting for events...", 2));
    // Two good messages were sent but one batch arrives, because the connection ended between
    // them.
    EXPECT_EQ(f.recorder.batches().size(), 1u) << "the line after the bad message is not read";
    EXPECT_TRUE(f.log.mentions("Failed to parse event data: data: {"));
    EXPECT_TRUE(f.log.mentions("Error in Hue event stream (attempt 1): "));
    EXPECT_TRUE(f.log.mentions("Reconnecting in 1 seconds..."));
}

TEST(EventStreamTest, a_line_beyond_the_cap_drops_the_connection_and_backs_off)
{
    FakeHueBridge bridge;
    Script first;
    // 1 MiB and one byte without a line end, on a stream that stays open.
    first.chunks = {data_line(LIGHT_ON), "data: "};
    // Four pieces of 262144 bytes make 1048576, which is exactly the cap. The six characters of
    // "data: " before them take the line past it.
    for (int i = 0; i < 4; ++i)
        first.chunks.push_back(std::string(256 * 1024, 'x'));
    // The bridge keeps the connection open, so the reconnection can only come from the client
    // dropping it.
    first.end = Script::End::Stay;
    bridge.queue_stream(first);
    bridge.queue_stream(Script{}); // the reconnection stays open, silent
    StreamFixture f(bridge.address());
    f.wire_and_start();

    ASSERT_TRUE(bridge.wait_stream_connections(2));
    ASSERT_TRUE(f.log.wait_for("Event stream connected, waiting for events...", 2));
    EXPECT_TRUE(f.log.mentions(
        "Error in Hue event stream (attempt 1): an event stream line is longer than 1048576 bytes"));
    EXPECT_TRUE(f.log.mentions("Reconnecting in 1 seconds..."));
    EXPECT_EQ(f.recorder.lost_count(), 1);
    EXPECT_EQ(f.recorder.batches().size(), 1u) << "the message before the long line was handled";
}

TEST(EventStreamTest, consecutive_losses_back_off_and_report_the_loss_once)
{
    StreamFixture f(FakeHueBridge::refused_address());
    f.wire_and_start();
    // Reaching the seventh failure takes six pauses of 1, 2, 4, 8, 16 and 30 units, about 91 ms in
    // this fixture.
    ASSERT_TRUE(f.log.wait_for("Error in Hue event stream (attempt 7): "));
    std::vector<std::string> waits;
    for (const auto& message : f.log.messages())
        if (message.starts_with("Reconnecting in "))
            waits.push_back(message);
    // The thread goes on retrying while the messages are read, so anything after the seventh wait
    // is cut off before the comparison.
    waits.resize(7);
    // Each wait doubles the one before it. After 16 would come 32, which is limited to 30, and it
    // stays there.
    EXPECT_EQ(waits, (std::vector<std::string>{"Reconnecting in 1 seconds...", "Reconnecting in 2 seconds...",
                         "Reconnecting in 4 seconds...", "Reconnecting in 8 seconds...",
                         "Reconnecting in 16 seconds...", "Reconnecting in 30 seconds...",
                         "Reconnecting in 30 seconds..."}));
    // Seven failures in a row are one loss for the caller. Nothing was ever connected, so nothing
    // is restored either.
    EXPECT_EQ(f.recorder.lost_count(), 1);
    EXPECT_EQ(f.recorder.restored_count(), 0);
}

TEST(EventStreamTest, refused_stream_is_a_loss_and_a_connection_resets_the_back_off)
{
    FakeHueBridge bridge;
    // The connection works but the reply is 403. That has its own log text and is not reported as
    // a stream error, yet it feeds the same back-off.
    bridge.queue_stream(Script{403, "no entry", {}, Script::End::Stay});
    bridge.queue_stream(Script{403, "no entry", {}, Script::End::Stay});
    Script ends;
    ends.end = Script::End::Close;
    bridge.queue_stream(ends);
    StreamFixture f(bridge.address());
    f.wire_and_start();

    // Four connections are expected: two refusals, one that opens and is closed by its script, and
    // the one after it.
    ASSERT_TRUE(bridge.wait_stream_connections(4));
    ASSERT_TRUE(f.recorder.wait([&] { return f.recorder.restored_count() == 2; }));
    EXPECT_EQ(f.log.count("Failed to connect to Hue event stream: 403 no entry"), 2);
    EXPECT_FALSE(f.log.mentions("Error in Hue event stream"));
    auto messages = f.log.messages();
    std::vector<std::string> waits;
    // The first letter is left out so that both "Reconnecting in" and "reconnecting in" are found.
    for (const auto& message : messages)
        if (message.find("econnecting in") != std::string::npos)
            waits.push_back(message);
    // The refusals wait 1 and 2 units. The third connection succeeds, so the wait after its end
    // starts again at 1 and not at 4.
    EXPECT_EQ(waits, (std::vector<std::string>{"Reconnecting in 1 seconds...", "Reconnecting in 2 seconds...",
                         "Event stream ended; reconnecting in 1 seconds..."}));
    // The two refusals form one run and the closed stream starts another, because a successful
    // connection lies between them.
    EXPECT_EQ(f.recorder.lost_count(), 2) << "once per run of losses";
}

TEST(EventStreamTest, failing_handler_or_callback_is_logged_and_the_stream_goes_on)
{
    FakeHueBridge bridge;
    Script first;
    first.chunks = {"id: 5\n", data_line(LIGHT_ON)};
    bridge.queue_stream(first);
    StreamFixture f(bridge.address());
    int calls = 0;
    // Fails on the first call only. An exception from the handler is treated as an error of the
    // stream and leads to a reconnection.
    f.stream->set_handler([&](std::vector<hue::HueUpdate>) {
        if (++calls == 1)
            throw std::runtime_error("handler broke");
    });
    // A callback that throws is logged and nothing more. The message still reaches the handler on
    // that same connection.
    f.stream->set_on_restored([] { throw std::runtime_error("callback broke"); });
    f.stream->start();

    ASSERT_TRUE(bridge.wait_stream_connections(2));
    ASSERT_TRUE(f.log.wait_for("Event stream connected, waiting for events...", 2));
    EXPECT_TRUE(f.log.mentions("on_stream_restored failed: callback broke"));
    EXPECT_TRUE(f.log.mentions("Error in Hue event stream (attempt 1): handler broke"));
    // The id was taken over although the handler failed on the message that came with it, so the
    // reconnection asks for what follows 5.
    EXPECT_EQ(stream_ids(bridge), (std::vector<std::string>{"(none)", "5"}));
}

TEST(EventStreamTest, failure_to_make_the_client_is_a_reported_loss_then_retried)
{
    FakeHueBridge bridge;
    auto options = StreamFixture::fast();
    // The counter is shared because the options are copied into the stream. Each copy of the
    // factory must count down the same number.
    auto failures = std::make_shared<int>(2);
    options.make_client = [failures](const net::ClientOptions& client_options) {
        // Tests the old value and then lowers it: 2 and 1 throw, and at 0 the third attempt gets a
        // real client.
        if ((*failures)-- > 0)
            throw std::runtime_error("no TLS context");
        return std::make_unique<net::StreamClient>(client_options);
    };
    StreamFixture f(bridge.address(), options);
    f.wire_and_start();

    ASSERT_TRUE(f.recorder.wait([&] { return f.recorder.restored_count() == 1; }));
    EXPECT_TRUE(f.log.mentions(
        "Error in Hue event stream (attempt 1): could not create the event stream client: no TLS context"));
    EXPECT_TRUE(f.log.mentions("Error in Hue event stream (attempt 2): "));
    EXPECT_EQ(f.recorder.lost_count(), 1);
    // The two failed attempts ended before any connection was opened, so the bridge saw one.
    EXPECT_EQ(bridge.stream_connections(), 1);
}

TEST(EventStreamTest, start_needs_a_handler_and_never_runs_two_threads)
{
    FakeHueBridge bridge;
    StreamFixture f(bridge.address());
    // No handler is set yet. The call returns with a log line and starts no thread, and the same
    // stream can still be started later.
    f.stream->start();
    EXPECT_TRUE(f.log.mentions("Event stream handler needed before starting to listen to HueApi Websocket"));
    EXPECT_FALSE(f.stream->running());

    f.wire_and_start();
    // The second start finds the thread running and leaves it alone, so the bridge keeps counting
    // one connection.
    f.stream->start();
    EXPECT_TRUE(f.log.mentions("Event stream already running."));
    ASSERT_TRUE(bridge.wait_open_streams(1));
    EXPECT_EQ(bridge.stream_connections(), 1);

    // Stopped and started again at once: still one reader.
    f.stream->stop();
    f.stream->start();
    ASSERT_TRUE(bridge.wait_stream_connections(2));
    bridge.stream_push(data_line(LIGHT_ON));
    // One pushed message must give exactly one batch. A reader left over from before the stop
    // could deliver it a second time.
    ASSERT_TRUE(f.recorder.wait([&] { return f.recorder.batches().size() == 1; }));
    EXPECT_EQ(bridge.stream_connections(), 2);
}

// Wherever the thread waits, stop() breaks the wait off, and afterwards the
// run neither reconnects nor calls anything.
TEST(EventStreamTest, stop_ends_every_kind_of_wait_and_nothing_follows_it)
{
    // Accepts no connection to completion, so a client that dials it stays in its connect. It is
    // made once, outside the loop, and used by the last row.
    StalledListener stalled(StalledListener::Mode::ConnectHangs);
    // Each row prepares the bridge and then says how to tell that the thread has reached the wait
    // in question. Stopping earlier would test a different wait.
    struct Case {
        const char* name;
        std::function<void(FakeHueBridge&)> arrange;
        std::function<bool(FakeHueBridge&, StreamFixture&)> waiting; // true once the thread waits there
        bool stalled = false;
    };
    const Case cases[] = {
        {"idle open stream", [](FakeHueBridge&) {},
            [](FakeHueBridge& b, StreamFixture& f) {
                // Both sides are checked: the bridge has the stream open, and the client has got
                // as far as logging it.
                return b.wait_open_streams(1) && f.log.wait_for("Event stream connected");
            }},
        {"bridge holding the reply", [](FakeHueBridge& b) { b.hold(true); },
            [](FakeHueBridge& b, StreamFixture&) {
                // The reply is held back, so the client logs no connection. The arrival of the
                // request is the sign instead, polled for at most 5000 times 2 ms, or ten seconds.
                for (int i = 0; i < 5000 && b.requests().empty(); ++i)
                    std::this_thread::sleep_for(2ms);
                return !b.requests().empty();
            }},
        {"back-off after a refusal",
            [](FakeHueBridge& b) { b.queue_stream(Script{503, "busy", {}, Script::End::Stay}); },
            [](FakeHueBridge&, StreamFixture& f) { return f.log.wait_for("Reconnecting in 1 seconds..."); }},
        {"connect that hangs", [](FakeHueBridge&) {},
            [](FakeHueBridge&, StreamFixture&) {
                // A connect that hangs leaves nothing to observe on either side, so this row gives
                // the thread a fixed time to get there.
                std::this_thread::sleep_for(100ms);
                return true;
            },
            true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHueBridge bridge;
        c.arrange(bridge);
        auto options = StreamFixture::fast();
        options.backoff_unit = 60s; // a back-off that only the stop can cut short
        StreamFixture f(c.stalled ? stalled.address() : bridge.address(), options);
        f.wire_and_start();
        ASSERT_TRUE(c.waiting(bridge, f));

        // Both counts are taken before the stop and compared afterwards, so a call or a connection
        // that follows the stop shows as a difference.
        int calls = f.recorder.calls();
        auto connections = stream_ids(bridge).size();
        f.stream->stop();
        EXPECT_FALSE(f.stream->running()) << "the thread ended within the stop's bound";
        // The back-off of 60 seconds is far longer than the stop timeout of 5. A stop that merely
        // waited for the pause to end would run into the timeout and leave this line in the log.
        EXPECT_FALSE(f.log.mentions("did not end in time"));
        EXPECT_TRUE(f.log.mentions("Stopped Hue event stream thread"));

        // Releases the held reply, sends a message and closes the stream, so a reader that was
        // still alive would have something to react to.
        bridge.hold(false);
        bridge.stream_push(data_line(LIGHT_ON));
        bridge.stream_close();
        // Nothing is expected to happen, so there is no event to wait for. The pause gives a wrong
        // call time to show itself.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(f.recorder.calls(), calls) << "no call after the stop";
        EXPECT_EQ(stream_ids(bridge).size(), connections) << "no reconnection after the stop";
        // Destroys the stopped stream while the recorder and the bridge still exist. The fixture's
        // destructor then finds the pointer empty.
        f.stream.reset();
    }
}

// The handler runs on the reader thread, and a thread cannot join itself. stop() therefore has to
// leave the loop to end by itself in this case.
TEST(EventStreamTest, stop_from_the_handler_itself_does_not_wait_for_its_own_thread)
{
    FakeHueBridge bridge;
    Script first;
    // Both messages are sent together, so the second may already have been received when the first
    // one's handler asks for the stop.
    first.chunks = {data_line(LIGHT_ON), data_line(LIGHT_ON)};
    bridge.queue_stream(first);
    StreamFixture f(bridge.address());
    int calls = 0;
    hue::EventStream* stream = f.stream.get();
    f.stream->set_handler([&calls, stream](std::vector<hue::HueUpdate>) {
        ++calls;
        stream->stop();
    });
    f.stream->start();
    ASSERT_TRUE(f.log.wait_for("Event stream stop requested."));
    // The second message must not be delivered, so the stop takes effect between two messages of
    // the same connection.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(f.log.mentions("did not end in time"));
}
