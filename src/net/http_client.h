#pragma once
// The HTTP(S) client every integration uses. Requests run as coroutines on the
// executor the client was made for; BlockingHttpClient wraps the same client
// for blocking callers. Beast stays inside http_client.cpp.
//
// - Time-outs per phase: connect (resolve + TCP), TLS handshake, write, and
//   read, which is armed afresh for every read of the response, so a peer
//   that sends a large reply in slow pieces is not cut off while it keeps
//   sending, and one that stalls is cut off at the read time-out. The whole
//   response must arrive within the caller's reply limit; a caller that sets
//   none gets the client's reply ceiling (see Timeouts). A phase that runs
//   out fails with HttpError.
// - Redirects are never followed: a 3xx reply is handed back as it is.
// - Keep-alive: an idle connection to the same origin is reused when the peer
//   kept it open and it is younger than the idle limit; a reused connection
//   that turns out closed is replaced once for idempotent methods.
// - HTTPS needs a CertificatePolicy or system trust. With a policy alone the
//   chain is not verified, the policy decides; with system trust the chain must
//   lead to a certificate authority the system trusts and name the host, and a
//   policy, when given too, is asked afterwards. SNI is sent for host names.
// - Error texts name only the origin (scheme, host, port), never the path or
//   headers, which may hold a key.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/certificate_policy.h"
#include "net/url.h"

namespace corvanta::net {

using Millis = std::chrono::milliseconds;

// How long a whole response may take when the caller sets no limit of its own.
inline constexpr Millis REPLY_CEILING{30000};

struct Timeouts {
    Millis connect{1000};
    Millis tls{1000};
    Millis write{1000};
    Millis read{1000}; // for each read of the response
    // The whole response, however it is split. Unset: the client's reply
    // ceiling, or `read` when that is longer, since a caller that lets one
    // read wait that long cannot mean the whole reply to end sooner.
    std::optional<Millis> reply{};

    // Every phase at `each`, the caller's time-out: a reply may then take the
    // longer of `each` and the ceiling (a 120 s download gets its 120 s, a
    // 1 s read keeps the ceiling for a reply that arrives in slow pieces).
    static Timeouts all(Millis each) { return {each, each, each, each, std::nullopt}; }
};

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    Url url;
    std::vector<Header> headers;
    std::string body;           // sent with Content-Length when not empty
    std::string content_type;   // e.g. "application/json"
    Timeouts timeouts;
};

struct Response {
    int status = 0;
    std::vector<Header> headers;
    std::string body;

    // First header of that name (case-insensitive), "" when absent.
    std::string header(std::string_view name) const;
};

enum class Phase { Connect, Tls, Certificate, Write, Read };
const char* phase_name(Phase phase);

class HttpError : public std::runtime_error {
public:
    HttpError(Phase phase, bool timed_out, const std::string& what)
        : std::runtime_error(what)
        , m_phase(phase)
        , m_timed_out(timed_out)
    {
    }
    Phase phase() const { return m_phase; }
    bool timed_out() const { return m_timed_out; }

private:
    Phase m_phase;
    bool m_timed_out;
};

// TCP keep-alive probes on a long-lived connection, so that a peer that went
// away without closing is noticed: after `idle` without traffic, a probe every
// `interval`; `count` unanswered probes break the connection.
struct TcpKeepAlive {
    std::chrono::seconds idle{15};
    std::chrono::seconds interval{5};
    int count = 3;
};

struct ClientOptions {
    std::shared_ptr<CertificatePolicy> certificate_policy; // required for https without system trust
    // Verify HTTPS peers against the system's certificate authorities and the
    // requested host name (for public services reached by name).
    bool system_trust = false;
    // Keep-alive probes on every connection of the client; none when empty.
    std::optional<TcpKeepAlive> keepalive;
    Millis idle_limit{std::chrono::seconds(20)};
    std::size_t body_limit = 16 * 1024 * 1024;
    // The whole-reply limit of requests that set none (Timeouts::reply).
    // Streamed replies (StreamClient) have none.
    Millis reply_ceiling = REPLY_CEILING;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Sends one request; throws HttpError on failure. Call from the client's
    // executor only (one caller at a time per client is not required).
    virtual boost::asio::awaitable<Response> send(Request request) = 0;
    // Connections opened so far (for reuse checks).
    virtual std::size_t connections_opened() const = 0;
};

std::shared_ptr<HttpClient> make_http_client(boost::asio::any_io_executor executor, ClientOptions options);

// The same client for a blocking caller: owns a private io_context that runs on
// the caller's thread during send(). Not thread-safe; one caller at a time.
class BlockingHttpClient {
public:
    explicit BlockingHttpClient(ClientOptions options);
    ~BlockingHttpClient();
    BlockingHttpClient(const BlockingHttpClient&) = delete;
    BlockingHttpClient& operator=(const BlockingHttpClient&) = delete;

    Response send(Request request);
    std::size_t connections_opened() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace corvanta::net
