// The WebSocket client against the loopback fake of the maker's channel.
#include "net/websocket_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_cloud_site.h"
#include "fakes/test_certificate.h"
#include "net/system_trust.h"

using namespace corvanta;
using namespace std::chrono_literals;

namespace {

// What the handlers saw, in order.
struct Seen {
    // Guards `events`, which the test thread reads while a running client may still be adding to
    // it.
    std::mutex mutex;
    std::vector<std::string> events; // "open", "message:<text>", "error:<text>", "close:<code>"

    void add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // Returns a copy, so callers can walk it without holding the lock.
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    bool has_prefix(const std::string& prefix)
    {
        // Goes through all() and must not lock the mutex itself, as a std::mutex cannot be taken
        // twice by one thread.
        for (const auto& e : all())
            if (e.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

// The handlers hold the shared pointer by value, so the record lives as long as they do. The close
// reason is dropped and only the code is kept.
net::WebSocketHandlers recording(const std::shared_ptr<Seen>& seen)
{
    net::WebSocketHandlers handlers;
    handlers.on_open = [seen] { seen->add("open"); };
    handlers.on_message = [seen](const std::string& text) { seen->add("message:" + text); };
    handlers.on_error = [seen](const std::string& error) { seen->add("error:" + error); };
    handlers.on_close = [seen](int code, const std::string&) { seen->add("close:" + std::to_string(code)); };
    return handlers;
}

net::WebSocketOptions quick()
{
    net::WebSocketOptions options;
    // With the system's authorities off, trust_file alone decides which certificates pass; tests
    // that need the system's store switch it on.
    options.system_trust = false;
    options.connect_timeout = 2s;
    options.handshake_timeout = 2s;
    options.close_timeout = 2s;
    return options;
}

std::string channel(const fakes::FakeCloudSite& site)
{
    return "ws://127.0.0.1:" + std::to_string(site.port()) + "/ws/channel/";
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return done();
}

TEST(WebSocketUrl, reads_the_parts_it_connects_with)
{
    struct Case {
        const char* url;
        bool secure;
        const char* host;
        int port;
        const char* target;
        // True for a DNS name, false for an IPv4 or IPv6 literal.
        bool name;
    };
    // Without a port, wss gives 443. The brackets of an IPv6 host and the fragment are removed,
    // the query stays in the target, and a missing path becomes "/".
    const Case cases[] = {
        {"wss://site.example/ws/channel/", true, "site.example", 443, "/ws/channel/", true},
        {"ws://127.0.0.1:8000/ws/channel/", false, "127.0.0.1", 8000, "/ws/channel/", false},
        {"ws://[::1]:9/x?y=1#frag", false, "::1", 9, "/x?y=1", false},
        {"wss://site.example:8443", true, "site.example", 8443, "/", true},
    };
    for (const auto& c : cases) {
        auto url = net::parse_websocket_url(c.url);
        EXPECT_EQ(url.secure, c.secure) << c.url;
        EXPECT_EQ(url.host, c.host) << c.url;
        EXPECT_EQ(url.port, c.port) << c.url;
        EXPECT_EQ(url.target, c.target) << c.url;
        EXPECT_EQ(url.host_is_name, c.name) << c.url;
    }
    // The refusals cover a foreign scheme, an empty host, ports 0 and 99999, credentials in the
    // URL and an unclosed bracket.
    for (const char* bad : {"http://site.example/", "ws://", "ws://:80/", "ws://host:0/", "ws://host:99999/",
             "ws://user:pass@host/", "wss://[::1/"})
        EXPECT_THROW(net::parse_websocket_url(bad), std::invalid_argument) << bad;
}

TEST(WebSocketClient, sends_the_headers_and_frames_from_many_threads_in_order)
{
    fakes::FakeCloudSite site;
    auto seen = std::make_shared<Seen>();
    net::WebSocketClient client(channel(site), {{"Authorization", "Token abc"}}, recording(seen), quick());
    // Nothing has been opened yet, so sending throws; the senders below therefore start only once
    // is_open() holds.
    EXPECT_THROW(client.send_text("too early"), net::WebSocketError);
    std::thread runner([&] { client.run(); });
    ASSERT_TRUE(wait_until([&] { return client.is_open(); }));

    constexpr int THREADS = 4;
    constexpr int EACH = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t)
        senders.emplace_back([&client, t] {
            // A frame reads like "2:17:xxx…", meaning thread 2, index 17. The long tail makes a
            // cut or mixed-up frame visible.
            for (int i = 0; i < EACH; ++i)
                client.send_text(std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(2000, 'x'));
        });
    for (auto& sender : senders)
        sender.join();
    // The index expected next from each sender, starting at zero. Frames of different threads may
    // mix freely, so only the order within one thread is compared.
    std::map<int, int> next_of;
    for (int n = 0; n < THREADS * EACH; ++n) {
        auto text = site.next_message(5s);
        ASSERT_TRUE(text) << "frame " << n;
        int thread = std::stoi(text->substr(0, text->find(':')));
        // stoi stops at the second colon, so "17:xxx…" gives 17.
        int index = std::stoi(text->substr(text->find(':') + 1));
        EXPECT_EQ(index, next_of[thread]++) << "frames of one thread keep their order";
        // For "2:17:" the first x sits at position 5, so the size must be 2005.
        EXPECT_EQ(text->size(), text->find('x') + 2000) << "frames arrive whole";
    }
    site.send("hello");
    ASSERT_TRUE(wait_until([&] { return seen->has_prefix("message:hello"); }));

    client.close();
    // After the join run() has returned, so the closing event can be read as the last one.
    runner.join();
    ASSERT_EQ(site.upgrades().size(), 1u);
    EXPECT_EQ(site.upgrades()[0].authorization, "Token abc");
    EXPECT_EQ(site.upgrades()[0].target, "/ws/channel/");
    // The site learns of the end on its own side, so its close code is read only after this wait.
    ASSERT_TRUE(site.wait_for_closed(1, 5s));
    EXPECT_EQ(site.last_close_code(), 1000);
    EXPECT_EQ(seen->all().front(), "open");
    EXPECT_EQ(seen->all().back(), "close:1000");
    EXPECT_THROW(client.send_text("after the end"), net::WebSocketError);
}

TEST(WebSocketClient, close_from_another_thread_writes_the_queued_frames_first)
{
    fakes::FakeCloudSite site;
    auto seen = std::make_shared<Seen>();
    net::WebSocketClient client(channel(site), {}, recording(seen), quick());
    std::thread runner([&] { client.run(); });
    ASSERT_TRUE(wait_until([&] { return client.is_open(); }));
    client.send_text("last words");
    // Called right after send_text, when the frame may still be queued; the site must receive it
    // all the same.
    client.close();
    client.close(); // a second close changes nothing
    runner.join();
    // A frame that never comes turns into an empty text and fails the comparison instead of
    // reading an empty optional.
    EXPECT_EQ(site.next_message(5s).value_or(""), "last words");
    ASSERT_TRUE(site.wait_for_closed(1, 5s));
    EXPECT_EQ(site.last_close_code(), 1000);
    EXPECT_FALSE(seen->has_prefix("error:"));
}

TEST(WebSocketClient, ends_a_connection_whose_pong_does_not_come)
{
    fakes::FakeCloudSite site;
    auto options = quick();
    // A missing pong shows up after roughly 150 ms, the interval plus the timeout. The 400 ms
    // sleep below is well past that, so a connection still open by then has had its pings
    // answered.
    options.ping_interval = 50ms;
    options.pong_timeout = 100ms;
    for (bool answering : {true, false}) {
        SCOPED_TRACE(answering ? "answering site" : "silent site");
        site.set_silent(!answering);
        auto seen = std::make_shared<Seen>();
        net::WebSocketClient client(channel(site), {}, recording(seen), options);
        std::thread runner([&] { client.run(); });
        // Waits for the recorded event rather than is_open(), because the record remains even if
        // the silent connection has already ended.
        ASSERT_TRUE(wait_until([&] { return seen->has_prefix("open"); }));
        // Only the answered client is closed by the test. The silent one has to end by itself, or
        // the join below would not return.
        if (answering) {
            std::this_thread::sleep_for(400ms);
            EXPECT_TRUE(client.is_open()) << "answered pings keep it open";
            client.close();
        }
        runner.join();
        EXPECT_EQ(seen->has_prefix("error:No pong from ws://127.0.0.1:"), !answering);
        // 1000 is a normal closure; 1006 is the code reported when a connection ends without a
        // close frame.
        EXPECT_EQ(seen->all().back(), answering ? "close:1000" : "close:1006");
    }
}

TEST(WebSocketClient, reports_an_opening_that_fails)
{
    auto certificate = fakes::TestCertificate::make("localhost");
    struct Case {
        const char* name;
        bool tls;
        // The HTTP status the site answers the upgrade with; the TLS cases leave it at 0, since
        // they must fail before any upgrade.
        int refuse;
        bool system_trust;
        std::string trust_file;
        std::string host;
        const char* error;
    };
    const Case cases[] = {
        {"refused upgrade", false, 403, false, "", "127.0.0.1", "error:WebSocket handshake with ws://127.0.0.1:"},
        {"untrusted certificate", true, 0, false, "", "localhost", "error:TLS handshake with wss://localhost:"},
        {"not among the system's authorities", true, 0, true, "", "localhost",
            "error:TLS handshake with wss://localhost:"},
        {"certificate for another host", true, 0, false, certificate.cert_file.string(), "127.0.0.1",
            "error:TLS handshake with wss://127.0.0.1:"},
        {"another host, with the system's authorities too", true, 0, true, certificate.cert_file.string(),
            "127.0.0.1", "error:TLS handshake with wss://127.0.0.1:"},
        {"unreadable trust file", true, 0, true, certificate.cert_file.string() + ".absent", "localhost",
            "error:TLS set-up for wss://localhost:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeCloudSite site(c.tls ? std::optional(certificate) : std::nullopt);
        site.refuse_with(c.refuse);
        auto seen = std::make_shared<Seen>();
        auto options = quick();
        options.system_trust = c.system_trust;
        options.trust_file = c.trust_file;
        net::WebSocketClient client(std::string(c.tls ? "wss://" : "ws://") + c.host + ":" + std::to_string(site.port())
                + "/ws/channel/",
            {{"Authorization", "Token abc"}}, recording(seen), options);
        // Runs on the test thread: a failed opening makes run() return by itself, so the events
        // are complete afterwards.
        client.run();
        auto events = seen->all();
        // The error is the only event; neither "open" nor "close" may accompany it.
        ASSERT_EQ(events.size(), 1u);
        // Only the beginning is compared, as the port differs from run to run.
        EXPECT_EQ(events[0].rfind(c.error, 0), 0u) << events[0];
        if (c.tls) {
            // No upgrade request arrived, so the Authorization header was not sent to a site that
            // failed verification.
            EXPECT_TRUE(site.upgrades().empty());
        }
    }
}

TEST(WebSocketClient, verifies_the_name_and_sends_sni_over_tls)
{
    auto certificate = fakes::TestCertificate::make("localhost");
    fakes::FakeCloudSite site(certificate);
    auto seen = std::make_shared<Seen>();
    auto options = quick();
    // System trust stays off from quick(), so this file is the sole reason the certificate is
    // accepted.
    options.trust_file = certificate.cert_file.string();
    // Connects by name, since the certificate is made for "localhost" and the same name is
    // expected as SNI below.
    net::WebSocketClient client("wss://localhost:" + std::to_string(site.port()) + "/ws/channel/", {}, recording(seen),
        options);
    std::thread runner([&] { client.run(); });
    ASSERT_TRUE(wait_until([&] { return client.is_open(); }));
    client.send_text("over tls");
    EXPECT_EQ(site.next_message(5s).value_or(""), "over tls");
    client.close();
    runner.join();
    EXPECT_EQ(seen->all().front(), "open");
    ASSERT_EQ(site.upgrades().size(), 1u);
    EXPECT_EQ(site.upgrades()[0].server_name, "localhost");
}

// The first event of a client on `url`: "open" or "error:<text>".
std::string first_event(const std::string& url, const net::WebSocketOptions& options)
{
    auto seen = std::make_shared<Seen>();
    net::WebSocketClient client(url, {}, recording(seen), options);
    std::thread runner([&] { client.run(); });
    // The result is not checked: if nothing happens in time, the function returns an empty text,
    // which matches neither expected outcome.
    wait_until([&] { return !seen->all().empty(); });
    client.close();
    runner.join();
    return seen->all().empty() ? "" : seen->all().front();
}

// Sets an environment variable for the scope, then gives back its old value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value)
        : m_name(name)
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        // A variable that was unset before is removed again, not left behind as an empty one.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(WebSocketClient, wss_checks_against_the_shared_store_read_once_plus_its_own_trust_file)
{
    auto certificate = fakes::TestCertificate::make("localhost");
    fakes::FakeCloudSite site(certificate);
    const std::string url = "wss://localhost:" + std::to_string(site.port()) + "/ws/channel/";
    auto options = quick();
    options.system_trust = true;

    // Has to come before the variables change, so that the shared store is filled without the
    // site's certificate.
    net::preload_system_trust();
    // OpenSSL's default paths now name the site's certificate: a client that
    // read the system's authorities for itself would trust the site.
    ScopedEnv file("SSL_CERT_FILE", certificate.cert_file.string());
    ScopedEnv folder("SSL_CERT_DIR", certificate.folder.string());
    const std::string refused = "error:TLS handshake with wss://localhost:";
    auto event = first_event(url, options);
    // A refusal here shows that the client used the store loaded earlier and did not read the
    // default paths again.
    EXPECT_EQ(event.rfind(refused, 0), 0u) << event;

    options.trust_file = certificate.cert_file.string();
    EXPECT_EQ(first_event(url, options), "open");

    // The trust file stayed with its client.
    options.trust_file.clear();
    // The same options as in the first attempt. An "open" here would mean that the previous client
    // had added its certificate to the shared store.
    event = first_event(url, options);
    EXPECT_EQ(event.rfind(refused, 0), 0u) << event;
}

TEST(WebSocketClient, close_before_run_or_while_opening_returns_without_a_connection)
{
    fakes::FakeCloudSite site;
    auto seen = std::make_shared<Seen>();
    net::WebSocketClient early(channel(site), {}, recording(seen), quick());
    // The close is remembered, so the following run() returns at once without reporting anything.
    early.close();
    early.run();
    EXPECT_TRUE(seen->all().empty());

    // A listener that never answers the upgrade: close ends the wait.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes TCP connections from the backlog although nobody calls accept, so the
    // client connects and then waits for an upgrade answer that never comes.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    auto options = quick();
    // Far above the 5 s bound checked below, so a quick return can only come from close(), not
    // from the timeout.
    options.handshake_timeout = 30s;
    net::WebSocketClient opening("ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ws/channel/", {},
        recording(seen), options);
    auto began = std::chrono::steady_clock::now();
    std::thread runner([&] { opening.run(); });
    // Gives run() time to connect and start waiting, so that close() meets an opening in progress.
    std::this_thread::sleep_for(100ms);
    opening.close();
    runner.join();
    ::close(listener);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    // Both clients share this record, so it also shows that a close during the opening is not
    // reported as an error.
    EXPECT_TRUE(seen->all().empty());
}

} // namespace
