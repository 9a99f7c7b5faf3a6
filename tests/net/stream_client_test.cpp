/*
 * Exercises StreamClient against a bridge whose event stream is scripted. open() returns the
 * reply's head, after which read_some() hands out the body piece by piece until it yields nothing
 * at the end. A test queues its script before open() and may push more text or close the stream
 * later. cancel() is called from a second thread and must end whichever call is blocking.
 */
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "accept_all.h"
#include "fakes/fake_hue_bridge.h"
#include "net/stream_client.h"

using namespace std::chrono_literals;
using corvanta::fakes::FakeHueBridge;
using corvanta::fakes::StalledListener;
using namespace corvanta::net;

namespace {

ClientOptions stream_options()
{
    ClientOptions options = corvanta::testing::accept_all();
    // TCP probes let the system notice a vanished peer on a stream that is silent for long
    // stretches.
    options.keepalive = TcpKeepAlive{};
    return options;
}

// The key is a parameter of its own so that a test can send a wrong one.
Request stream_request(const FakeHueBridge& bridge, const std::string& key)
{
    Request request;
    request.url = make_url("https", bridge.address(), {"eventstream", "clip", "v2"});
    request.headers.push_back({"hue-application-key", key});
    request.timeouts = Timeouts::all(2000ms);
    return request;
}

// Reads until `text` has arrived whole, or the body ends.
std::string read_until(StreamClient& client, const std::string& text)
{
    // Pieces are joined before searching, because the text may be cut between two reads. The
    // result may run past `text`, or lack it if the body ended first. With an open but silent
    // stream this blocks.
    std::string got;
    while (got.find(text) == std::string::npos) {
        auto piece = client.read_some();
        if (!piece)
            break;
        got += *piece;
    }
    return got;
}

} // namespace

TEST(StreamClientTest, body_arrives_piece_by_piece_until_the_peer_ends_it)
{
    FakeHueBridge bridge;
    FakeHueBridge::StreamScript script;
    script.chunks = {": hi\n\n", "id: 7\n"};
    bridge.queue_stream(script);
    StreamClient client(stream_options());
    Response head = client.open(stream_request(bridge, bridge.options().app_key));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "text/event-stream");
    // Compares the joined text, so it does not matter how the two chunks were divided among the
    // reads.
    EXPECT_EQ(read_until(client, "id: 7\n"), ": hi\n\nid: 7\n");

    bridge.stream_push("data: []\n");
    EXPECT_EQ(read_until(client, "data: []\n"), "data: []\n");
    bridge.stream_close();
    // An orderly end gives no value and no error, unlike the broken-off stream below.
    EXPECT_EQ(client.read_some(), std::nullopt);
}

TEST(StreamClientTest, refused_stream_hands_back_status_and_body)
{
    FakeHueBridge bridge;
    StreamClient client(stream_options());
    // A refusal is not an exception: open() returns the 403 as it would a 200, and the body is
    // left for read_rest() to collect.
    Response head = client.open(stream_request(bridge, "wrong-key"));
    EXPECT_EQ(head.status, 403);
    EXPECT_NE(client.read_rest().find("unauthorized user"), std::string::npos);
}

TEST(StreamClientTest, broken_off_stream_is_a_read_error)
{
    FakeHueBridge bridge;
    FakeHueBridge::StreamScript script;
    script.chunks = {"id: 1\n"};
    script.end = FakeHueBridge::StreamScript::End::Abort;
    bridge.queue_stream(script);
    StreamClient client(stream_options());
    client.open(stream_request(bridge, bridge.options().app_key));
    try {
        // This text does not occur in the stream, so the loop reads past "id: 1" and runs into the
        // break. An error here keeps a lost connection distinct from a finished stream.
        read_until(client, "never");
        ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.phase(), Phase::Read);
    }
}

// cancel() from another thread breaks off whatever the reader is waiting for.
TEST(StreamClientTest, cancel_breaks_off_a_waiting_read_connect_or_head)
{
    struct Case {
        const char* name;
        std::function<void(FakeHueBridge&, StreamClient&)> block; // blocks until cancelled
    };
    StalledListener stalled(StalledListener::Mode::ConnectHangs);
    const Case cases[] = {
        {"idle stream",
            [](FakeHueBridge& bridge, StreamClient& client) {
                // No script is queued: open() returns, and it is read_some() that waits.
                client.open(stream_request(bridge, bridge.options().app_key));
                client.read_some();
            }},
        {"reply head held back",
            [](FakeHueBridge& bridge, StreamClient& client) {
                // With the reply held back, open() itself is what blocks.
                bridge.hold(true);
                client.open(stream_request(bridge, bridge.options().app_key));
            }},
        {"connect that hangs",
            [&stalled](FakeHueBridge&, StreamClient& client) {
                Request request;
                request.url = make_url("https", stalled.address(), {"eventstream", "clip", "v2"});
                // Far longer than the 10 s wait below, so a time-out cannot be mistaken for the
                // cancellation.
                request.timeouts = Timeouts::all(30000ms);
                client.open(request);
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHueBridge bridge;
        StreamClient client(stream_options());
        // The outcome is returned as text so that a failed check shows what happened instead. The
        // future is declared after bridge and client and its destructor waits for the thread, so
        // both outlive the reader even if an ASSERT leaves the test early.
        auto reader = std::async(std::launch::async, [&] {
            try {
                c.block(bridge, client);
                return std::string("returned");
            } catch (const StreamCancelled&) {
                return std::string("cancelled");
            } catch (const std::exception& e) {
                return std::string("failed: ") + e.what();
            }
        });
        // Makes sure the reader is still waiting, or cancel() would be tried on a call that had
        // already returned.
        EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout) << "did not block";
        client.cancel();
        ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(reader.get(), "cancelled");
        // Cancellation lasts: the same client refuses a later open() as well.
        EXPECT_THROW(client.open(stream_request(bridge, bridge.options().app_key)), StreamCancelled);
        bridge.hold(false);
    }
}
