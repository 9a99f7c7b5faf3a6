#pragma once
// A fake of the maker's web site's WebSocket channel on 127.0.0.1: plain ws,
// or wss with a test certificate. It records every upgrade request (its target
// and Authorization header), can refuse upgrades with an HTTP status, keeps
// the text frames it receives in one queue, sends frames to the newest
// connection, and can break a connection without a close frame or stop
// reading it (so that pings go unanswered). Beast stays in the .cpp file.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/test_certificate.h"

namespace corvanta::fakes {

class FakeCloudSite {
public:
    struct Upgrade {
        std::string target;
        std::string authorization; // "" when absent
        std::string server_name;   // the TLS client's SNI, "" when none
        bool accepted = false;
    };

    // Plain ws on 127.0.0.1; with a certificate, wss.
    explicit FakeCloudSite(std::optional<TestCertificate> certificate = std::nullopt);
    ~FakeCloudSite();
    FakeCloudSite(const FakeCloudSite&) = delete;
    FakeCloudSite& operator=(const FakeCloudSite&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>", or "https://<host>:<port>" for wss, where
    // host is "localhost" unless given.
    std::string base_url(const std::string& host = "localhost") const;

    // Upgrades answer this HTTP status instead of switching (0: accept).
    void refuse_with(int status);
    // Connections opened while silent read nothing, so their pings get no
    // pong (a read under way when this is switched on goes on answering).
    void set_silent(bool silent);

    std::vector<Upgrade> upgrades() const;
    // Waits until `count` upgrade requests have come (accepted or not).
    bool wait_for_upgrades(std::size_t count, std::chrono::milliseconds timeout) const;

    // The next text frame received on any connection, in arrival order.
    std::optional<std::string> next_message(std::chrono::milliseconds timeout);
    // Frames received and not yet taken.
    std::size_t pending_messages() const;

    // Sends a text frame on the newest open connection.
    void send(const std::string& text);
    // Breaks the newest connection without a close frame.
    void drop();
    // Connections that ended so far, and whether the peer sent a close frame.
    std::size_t closed_connections() const;
    bool wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const;
    std::optional<int> last_close_code() const;
    std::size_t open_connections() const;

    struct State; // the .cpp file's own

private:
    std::shared_ptr<State> m_state;
};

} // namespace corvanta::fakes
