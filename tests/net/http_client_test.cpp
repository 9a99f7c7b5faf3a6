/*
 * Sends requests through the HTTP client to fake peers and checks replies, connection reuse, time
 * limits and certificate decisions. Most tests build a request with get(), which sets one limit
 * for each phase, and then lower or raise single limits before send(). A failure comes back as an
 * HttpError, whose phase() and timed_out() tell which step ended the exchange. Several tests also
 * read the bridge's request log, because an empty log shows that a peer was turned down before any
 * request reached it.
 */
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "accept_all.h"
#include "fakes/fake_hue_bridge.h"
#include "net/http_client.h"
#include "trickling_peer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
using corvanta::fakes::FakeHueBridge;
using corvanta::fakes::StalledListener;
using namespace corvanta::net;

namespace {

using corvanta::testing::accept_all;
using corvanta::testing::TricklingPeer;

// The path is passed as separate segments that make_url joins: {"clip", "v2", "resource"} is
// logged by the bridge as /clip/v2/resource. `each` limits the single phases, so a whole exchange
// may take longer than it.
Request get(const std::string& scheme, const std::string& address, std::initializer_list<std::string_view> path,
    Millis each = 2000ms)
{
    Request request;
    request.url = make_url(scheme, address, path);
    request.timeouts = Timeouts::all(each);
    return request;
}

TEST(HttpClientTest, http_and_https_reads_reach_the_fake_bridge_with_headers)
{
    // Bridge and client are new in each round, so the log holds just that round's request.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        FakeHueBridge::Options options;
        options.tls = tls;
        FakeHueBridge bridge(options);
        bridge.set_resources(R"([{"id": "1", "type": "light"}])");
        BlockingHttpClient client(accept_all());
        auto request = get(tls ? "https" : "http", bridge.address(), {"clip", "v2", "resource"});
        request.headers.push_back({"hue-application-key", options.app_key});
        auto response = client.send(request);
        EXPECT_EQ(response.status, 200);
        // set_resources() supplies only the "data" array, and the bridge wraps it with "errors".
        // The comparison is on exact text, spaces included.
        EXPECT_EQ(response.body, R"({"errors": [], "data": [{"id": "1", "type": "light"}]})");
        auto log = bridge.requests();
        // ASSERT rather than EXPECT, because log[0] is read next and must exist.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].path, "/clip/v2/resource");
        EXPECT_EQ(log[0].headers.find("hue-application-key")->second, options.app_key);
    }
}

TEST(HttpClientTest, a_redirect_is_handed_back_not_followed)
{
    FakeHueBridge bridge;
    bridge.script("GET", "/moved", 302, "{}");
    BlockingHttpClient client(accept_all());
    auto response = client.send(get("https", bridge.address(), {"moved"}));
    EXPECT_EQ(response.status, 302);
    // The 302 itself is the result, and the single log entry rules out a second request to the
    // bridge.
    EXPECT_EQ(bridge.requests().size(), 1u);
}

TEST(HttpClientTest, keep_alive_reuses_one_connection_and_replaces_a_closed_one)
{
    FakeHueBridge::Options options;
    // Declared outside the bridge's scope, so the client outlives the bridge and is destroyed when
    // its peer is already gone.
    BlockingHttpClient client(accept_all());
    {
        FakeHueBridge bridge(options);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(client.send(get("https", bridge.address(), {"api", options.app_key, "config"})).status, 200);
        // Three requests to the same address, one connection: the counter counts connections, not
        // requests.
        EXPECT_EQ(client.connections_opened(), 1u);
        // The fake closes idle connections after its keep-alive time-out of 1 s.
        std::this_thread::sleep_for(1500ms);
        // After 1.5 s the kept connection is past the bridge's 1 s limit. The caller must see a
        // normal 200 and no error; the counter going from 1 to 2 shows that exactly one new
        // connection was made.
        EXPECT_EQ(client.send(get("https", bridge.address(), {"api", options.app_key, "config"})).status, 200);
        EXPECT_EQ(client.connections_opened(), 2u);
    }
}

// One hanging peer per phase. Connect: the accept queue is full. TLS: the peer
// never answers the hello. Read: the fake bridge holds its reply.
struct HangingPeer {
    // Each factory in the test below sets exactly one of the two pointers. address() falls back to
    // `bridge` without a check, so a HangingPeer with both null must not be used.
    std::unique_ptr<StalledListener> stalled;
    std::unique_ptr<FakeHueBridge> bridge;
    std::string address() const { return stalled ? stalled->address() : bridge->address(); }
};

TEST(HttpClientTest, each_phase_times_out_on_its_own_limit)
{
    struct Case {
        Phase phase;
        // A factory rather than a peer, so that each peer starts when its own case runs and is
        // gone before the next one.
        std::function<HangingPeer()> make;
    };
    const Case cases[] = {
        {Phase::Connect, [] { return HangingPeer{std::make_unique<StalledListener>(StalledListener::Mode::ConnectHangs), nullptr}; }},
        {Phase::Tls, [] { return HangingPeer{std::make_unique<StalledListener>(StalledListener::Mode::HandshakeHangs), nullptr}; }},
        {Phase::Read, [] {
             HangingPeer peer{nullptr, std::make_unique<FakeHueBridge>()};
             // Set before the client connects, so connect and handshake go through and only the
             // reply is missing.
             peer.bridge->hold(true);
             return peer;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(phase_name(c.phase));
        HangingPeer peer = c.make();
        BlockingHttpClient client(accept_all());
        // All phases get 5 s, then the one under test is cut to 200 ms. The conditional expression
        // below yields a reference to the chosen field, so the assignment changes the request
        // itself. If the client applied another phase's limit, the 3 s check at the end would
        // fail.
        auto request = get("https", peer.address(), {"api", "some-key", "config"}, 5000ms);
        (c.phase == Phase::Connect ? request.timeouts.connect
                : c.phase == Phase::Tls ? request.timeouts.tls
                                        : request.timeouts.read)
            = 200ms;
        auto started = std::chrono::steady_clock::now();
        try {
            client.send(request);
            ADD_FAILURE() << "no time-out";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.phase(), c.phase);
            EXPECT_TRUE(e.timed_out());
            // The key is a segment of the URL's path, so an error text that quoted the URL would
            // carry it into logs.
            EXPECT_EQ(std::string(e.what()).find("some-key"), std::string::npos);
        }
        // Well below the other phases' 5 s: only the phase's own limit ran out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        // Only the read case has a bridge. Its held reply is released before the bridge is
        // destroyed at the end of the round.
        if (peer.bridge)
            peer.bridge->hold(false);
    }
}

// A busy bridge sends its resource list in pieces over 1.5 s: each read has
// its own time-out, the whole reply only the ceiling.
TEST(HttpClientTest, a_reply_sent_slowly_in_pieces_is_read_whole)
{
    FakeHueBridge bridge;
    bridge.set_resources(R"([{"id": "1", "type": "light"}, {"id": "2", "type": "light"}])");
    bridge.send_in_pieces(4, 500ms);
    BlockingHttpClient client(accept_all());
    // The 1000 ms limit lies between one gap (500 ms) and the whole reply (three gaps, 1500 ms). A
    // read limit that wrongly covered the whole reply would therefore fail here.
    auto request = get("https", bridge.address(), {"clip", "v2", "resource"}, 1000ms);
    request.headers.push_back({"hue-application-key", bridge.options().app_key});
    auto response = client.send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body,
        R"({"errors": [], "data": [{"id": "1", "type": "light"}, {"id": "2", "type": "light"}]})");
}

// The peer sends its body in 8 pieces, 80 ms apart: at least 560 ms, longer
// than the client's ceiling of 300 ms (the 30 s one, scaled down).
TEST(HttpClientTest, the_whole_reply_has_the_callers_limit_or_else_the_ceiling)
{
    struct Case {
        const char* name;
        Timeouts timeouts;
        bool completes;
    };
    // Works on a copy of the limits, so only the reply limit differs from what was passed in.
    auto with_reply = [](Timeouts timeouts, Millis reply) {
        timeouts.reply = reply;
        return timeouts;
    };
    // Measured against the 560 ms body: 3000 ms is enough in the first two cases, although the
    // ceiling is 300 ms. In the third, each 80 ms gap fits the 200 ms read limit, but the body
    // outlasts the ceiling. In the fourth, the caller's 200 ms for the reply ends it even before
    // the ceiling would.
    const Case cases[] = {
        // A download's time-out, such as 120 s, is also its whole reply's.
        {"caller's time-out longer than the ceiling", Timeouts::all(3000ms), true},
        {"long reply limit with short reads", with_reply(Timeouts::all(200ms), 3000ms), true},
        // Short reads without a limit of their own, like the Hue bridge's.
        {"no limit of the caller's", Timeouts::all(200ms), false},
        {"reply limit below the ceiling", with_reply(Timeouts::all(3000ms), 200ms), false},
    };
    // One peer serves all cases, so it has to accept a new connection after a client has given up
    // in the middle of a body. A whole body is 8 x 4096 = 32768 bytes.
    TricklingPeer peer({.pieces = 8, .piece_size = 4096, .gap = 80ms, .stall_after = std::nullopt});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Plain HTTP needs no certificate policy, so the default options will do.
        ClientOptions options;
        options.reply_ceiling = 300ms;
        BlockingHttpClient client(options);
        Request request = get("http", peer.address(), {"installer.bin"});
        request.timeouts = c.timeouts;
        try {
            auto response = client.send(request);
            // Both paths check `completes`: a reply that should have been cut off fails here, one
            // that should have arrived fails in the handler.
            EXPECT_TRUE(c.completes) << "the reply ran past its limit";
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body, peer.body());
        } catch (const HttpError& e) {
            EXPECT_FALSE(c.completes) << e.what();
            EXPECT_EQ(e.phase(), Phase::Read);
            EXPECT_TRUE(e.timed_out());
        }
    }
}

TEST(HttpClientTest, a_stalled_body_ends_at_the_read_time_out_within_a_long_reply_limit)
{
    // Two of the four pieces arrive, then nothing. The 50 ms gap fits the 200 ms read limit, so
    // only the stall can trip it, roughly 250 ms after the first piece.
    TricklingPeer peer({.pieces = 4, .piece_size = 4096, .gap = 50ms, .stall_after = 2});
    BlockingHttpClient client(ClientOptions{});
    Request request = get("http", peer.address(), {"installer.bin"});
    request.timeouts = Timeouts::all(200ms);
    request.timeouts.reply = 60s;
    auto started = std::chrono::steady_clock::now();
    try {
        client.send(request);
        ADD_FAILURE() << "the stalled body was taken for whole";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.phase(), Phase::Read);
        EXPECT_TRUE(e.timed_out());
    }
    // Far below both the reply limit and the ceiling: the stalled read ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// With neither a policy nor system trust there is nothing to judge the peer by, and the client
// throws instead of going on unchecked. The same default options work for plain HTTP in the tests
// above.
TEST(HttpClientTest, https_without_a_certificate_policy_is_refused)
{
    FakeHueBridge bridge;
    BlockingHttpClient client(ClientOptions{});
    EXPECT_THROW(client.send(get("https", bridge.address(), {"api"})), HttpError);
    EXPECT_TRUE(bridge.requests().empty());
}

TEST(HttpClientTest, system_trust_refuses_a_self_signed_peer_whatever_the_policy)
{
    FakeHueBridge bridge;
    for (bool with_policy : {false, true}) {
        SCOPED_TRACE(with_policy);
        // accept_all() alone would let this peer in, so the round with a policy shows that the
        // policy cannot override the system's verdict.
        ClientOptions options = with_policy ? accept_all() : ClientOptions{};
        options.system_trust = true;
        BlockingHttpClient client(options);
        try {
            client.send(get("https", bridge.address(), {"api"}));
            ADD_FAILURE() << "the self-signed peer was accepted";
        } catch (const HttpError& error) {
            // A refusal by the system's authorities counts as a TLS failure, while one by a
            // certificate policy is reported as Phase::Certificate, as in the pinning test below.
            EXPECT_EQ(error.phase(), Phase::Tls);
        }
    }
    EXPECT_TRUE(bridge.requests().empty());
}

TEST(HttpClientTest, bridge_certificate_is_pinned_then_a_changed_one_is_refused)
{
    FakeHueBridge::Options options;
    options.bridge_id = "001788FFFE0C0DE1";
    // Both bridges share the same options and so the same id. The name check passes for either,
    // and only the pin can tell them apart.
    FakeHueBridge first(options);
    FakeHueBridge impostor(options); // same name, a different certificate

    std::string stored;
    // No pin is given, so the first accepted certificate becomes the pin and is handed to the
    // callback. The callback writes to `stored` by reference, so `stored` is declared first and
    // outlives the policy.
    auto policy = std::make_shared<BridgeCertificatePolicy>(
        "001788fffe0c0de1", std::nullopt, [&](const std::string& pin) { stored = pin; }, nullptr);
    ClientOptions client_options;
    client_options.certificate_policy = policy;
    BlockingHttpClient client(client_options);

    // The bridge answers this path with 404. Any status will do here, since it proves that the
    // certificate passed and a reply was read.
    EXPECT_EQ(client.send(get("https", first.address(), {"api", "config"})).status, 404);
    EXPECT_EQ(stored, first.certificate().sha256);
    EXPECT_EQ(policy->pinned(), first.certificate().sha256);

    try {
        client.send(get("https", impostor.address(), {"api", options.app_key, "config"}));
        ADD_FAILURE() << "changed certificate accepted";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.phase(), Phase::Certificate);
        EXPECT_EQ(std::string(e.what()).find(options.app_key), std::string::npos);
    }
    // The request has the application key in its path, so the refusal must come before anything is
    // sent.
    EXPECT_TRUE(impostor.requests().empty());
    // The pinned bridge is still accepted.
    EXPECT_EQ(client.send(get("https", first.address(), {"api", "config"})).status, 404);
}

TEST(HttpClientTest, bridge_certificate_naming_another_bridge_is_refused)
{
    const std::pair<std::string, bool> cases[] = {
        {"001788fffe0c0de1", true},  // case differs from the certificate: still the same id
        {"001788FFFE0C0DE1", true},
        {"001788fffe0c0de2", false},
    };
    FakeHueBridge bridge;
    for (const auto& [expected_id, accepted] : cases) {
        SCOPED_TRACE(expected_id);
        ClientOptions options;
        // No pin is given, so the name alone decides. Policy and client are new for each case, so
        // neither a learned pin nor an open connection carries over to the next.
        options.certificate_policy = std::make_shared<BridgeCertificatePolicy>(expected_id, std::nullopt, nullptr, nullptr);
        BlockingHttpClient client(options);
        if (accepted)
            EXPECT_EQ(client.send(get("https", bridge.address(), {"api", "config"})).status, 404);
        else
            EXPECT_THROW(client.send(get("https", bridge.address(), {"api", "config"})), HttpError);
    }
}

TEST(HttpClientTest, first_pairing_takes_the_certificate_name_as_the_bridge_id)
{
    FakeHueBridge bridge;
    // With no expected id and no pin, the policy learns both from the first certificate. The id is
    // kept in lower case, although the bridge itself reports it in upper case.
    auto policy = std::make_shared<BridgeCertificatePolicy>(std::nullopt, std::nullopt, nullptr, nullptr);
    ClientOptions options;
    options.certificate_policy = policy;
    BlockingHttpClient client(options);
    EXPECT_EQ(client.send(get("https", bridge.address(), {"api", "config"})).status, 404);
    EXPECT_EQ(policy->bridge_id(), "001788fffe0c0de1");
    EXPECT_EQ(policy->pinned(), bridge.certificate().sha256);
}

TEST(HttpClientTest, async_client_runs_on_a_given_executor)
{
    FakeHueBridge bridge;
    boost::asio::io_context context;
    auto client = make_http_client(context.get_executor(), accept_all());
    auto future = boost::asio::co_spawn(
        context, client->send(get("https", bridge.address(), {"api", bridge.options().app_key, "config"})),
        boost::asio::use_future);
    // co_spawn only queues the coroutine; it advances on this thread inside run(), which returns
    // when no work is left. Calling future.get() before run() would wait for ever.
    context.run();
    auto response = future.get();
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find(R"("bridgeid": "001788FFFE0C0DE1")"), std::string::npos);
    EXPECT_EQ(response.header("content-type"), "application/json");
}

} // namespace
