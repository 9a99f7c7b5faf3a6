#pragma once
// A fake Hue bridge on 127.0.0.1, over HTTPS (a certificate made at test time
// whose common name is the bridge id) or plain HTTP.
//
// Replies: GET /api/<key>/config answers the bridge's identity; GET
// /clip/v2/resource answers {"errors": [], "data": <resources>} when the
// request carries the right hue-application-key (403 otherwise). script()
// replaces the reply to one method and path; unscript() gives the usual one
// back. Every request is logged. hold(true) makes replies wait until
// hold(false) (at most 10 s), for read time-out tests; send_in_pieces() makes
// the resource list arrive slowly, piece by piece, like a busy bridge's.
//
// Commands: PUT /clip/v2/resource/light/<id> and /device/<id> answer 200 with
// no errors (403 without the key) and are recorded with their arrival time;
// fail_puts() makes the next ones to a path fail. GET
// /clip/v2/resource/light/<id> answers that light from the resources.
//
// Event stream: GET /eventstream/clip/v2 (403 without the right key) plays the
// next queued StreamScript, or answers 200 and stays open for stream_push()
// when none is queued. Discovery: GET / answers set_discovery_reply(). Key
// registration: POST /api answers the key while the link button is pressed,
// else the bridge's error 101.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/test_certificate.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace corvanta::fakes {

class FakeHueBridge {
public:
    struct Options {
        bool tls = true;
        std::string bridge_id = "001788FFFE0C0DE1"; // as a bridge spells it; the certificate's CN
        std::string name = "Fake Bridge";
        std::string app_key = "fake-app-key_01";
        // The port to listen on; any free one when 0. A second bridge on the
        // port of one that is gone stands for a bridge replaced at its address.
        int port = 0;
    };

    struct LoggedRequest {
        std::string method;
        std::string path;
        std::multimap<std::string, std::string> headers; // names lower-cased
        std::string body;
    };

    FakeHueBridge();
    explicit FakeHueBridge(Options options);
    ~FakeHueBridge();
    FakeHueBridge(const FakeHueBridge&) = delete;
    FakeHueBridge& operator=(const FakeHueBridge&) = delete;

    const Options& options() const { return m_options; }
    int port() const { return m_port; }
    std::string address() const; // "127.0.0.1:<port>"
    const TestCertificate& certificate() const { return m_certificate; }

    // The "data" list of the resource reply, as JSON text.
    void set_resources(std::string data_json);
    void script(const std::string& method, const std::string& path, int status, std::string body);
    void unscript(const std::string& method, const std::string& path);
    void hold(bool on);
    // The resource list (GET /clip/v2/resource) goes out in `pieces` parts
    // of about equal size with `gap` before each part after the first; one
    // piece, at once, when `pieces` is 1 or less.
    void send_in_pieces(int pieces, std::chrono::milliseconds gap);
    std::vector<LoggedRequest> requests() const;

    // ---- Commands ----
    struct PutRecord {
        std::string path;
        std::string body;
        std::chrono::steady_clock::time_point at; // when it was answered
    };
    // The PUTs received so far, in order.
    std::vector<PutRecord> puts() const;
    // Waits up to `timeout` until at least `count` PUTs have arrived.
    bool wait_for_puts(std::size_t count, std::chrono::milliseconds timeout) const;
    // The next `count` PUTs to `path` answer `status` with `body`.
    void fail_puts(const std::string& path, int count, int status, std::string body);
    // ---- Event stream, discovery and key registration ----
    struct StreamScript {
        int status = 200;
        std::string body;                // the whole reply when status is not 200
        std::vector<std::string> chunks; // sent first, each as one piece
        // After the chunks: stay open, end the body normally, or break the
        // connection off without ending the body.
        enum class End { Stay, Close, Abort } end = End::Stay;
    };
    void queue_stream(StreamScript script);
    // Sends `text` as one piece on every open stream.
    void stream_push(std::string text);
    // Ends every open stream (normally, or broken off with `abort`).
    void stream_close(bool abort = false);
    // Stream requests answered so far, whatever their status.
    int stream_connections() const;
    int open_streams() const;
    // Waits until stream_connections() (or open_streams()) reaches `count`.
    bool wait_stream_connections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_open_streams(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // "127.0.0.1:<port>" of a port that was just closed: connections are refused.
    static std::string refused_address();

    // The reply of GET / (the cloud discovery endpoint's list); 404 until set.
    void set_discovery_reply(int status, std::string body, std::string retry_after = {});
    void press_link_button(bool pressed);
    // The bodies of the key requests (POST /api) so far.
    std::vector<std::string> registration_bodies() const;

private:
    struct StreamState;
    void serve_stream(const httplib::Request& req, httplib::Response& res);
    bool serve_discovery(const httplib::Request& req, httplib::Response& res);
    void add_registration_route();
    void wake_streams();

    mutable std::mutex m_stream_mutex;
    mutable std::condition_variable m_stream_changed;
    std::deque<StreamScript> m_stream_scripts;
    std::vector<std::shared_ptr<StreamState>> m_open_streams;
    int m_stream_connections = 0;
    bool m_closing = false;
    int m_discovery_status = 0; // 0: no discovery reply set
    std::string m_discovery_body;
    std::string m_retry_after;
    bool m_link_pressed = false;
    std::vector<std::string> m_registration_bodies;
    // ---- end of event stream, discovery and key registration ----

private:
    // Logs the request and waits while held; returns holding m_mutex.
    std::unique_lock<std::mutex> log_and_hold(const httplib::Request& req);

    // The PUT route; PUTs skip the pre-routing step, which cannot see bodies.
    void serve_commands();
    // Answers GET /clip/v2/resource/light/<id> (m_mutex held); false for others.
    bool reply_to_light_read(const httplib::Request& req, httplib::Response& res);
    struct PutFailure {
        int remaining;
        int status;
        std::string body;
    };
    std::vector<PutRecord> m_puts;
    std::map<std::string, PutFailure> m_put_failures;
    mutable std::condition_variable m_put_arrived;
    // ---- end of commands ----


    struct Scripted {
        int status;
        std::string body;
    };

    Options m_options;
    TestCertificate m_certificate;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding = false;
    std::string m_resources = "[]";
    int m_pieces = 1;
    std::chrono::milliseconds m_piece_gap{0};
    std::map<std::string, Scripted> m_scripted;
    std::vector<LoggedRequest> m_requests;
};

// A listener that never lets a request get through, for time-out tests.
// ConnectHangs: the accept queue is full, so new connections never complete.
// HandshakeHangs: connections complete but nothing is ever read or sent.
class StalledListener {
public:
    enum class Mode { ConnectHangs, HandshakeHangs };
    explicit StalledListener(Mode mode);
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    std::string address() const; // "127.0.0.1:<port>"

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

} // namespace corvanta::fakes
