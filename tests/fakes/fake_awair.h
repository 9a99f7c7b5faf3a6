#pragma once
// Fakes of the Awair peers on 127.0.0.x: a monitor's local HTTP API and the
// vendor's cloud API over HTTPS (a self-signed certificate made at test time).
//
// Both log every request, answer scripted replies (script() replaces the
// reply to one method and path, status and body as given, with any content
// type: HTML pages and 429s alike) and can hang: hold(true) keeps replies
// back until hold(false) (at most 10 s).
//
// FakeAwairMonitor: GET /air-data/latest answers the reading set with
// set_reading(); GET /settings/config/data answers {"wifi_mac": <mac>}.
// Several monitors can share one port on different loopback addresses, so a
// scan over 127.0.0.x with a fixed port finds them.
//
// FakeAwairCloud: needs "Authorization: Bearer <token>" (401 otherwise).
// GET /v1/users/self/devices answers {"devices": <list>}; GET
// /v1/devices/<type>/<id>/led answers the state set with set_led(); PUT of
// .../led and .../display answer 200 {}.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// An httplib server on one loopback address with request log, scripts and hold.
class ScriptedHttpServer {
public:
    struct LoggedRequest {
        std::string method;
        std::string path;
        std::multimap<std::string, std::string> headers; // names lower-cased
        std::string body;
    };

    virtual ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    const std::string& host() const { return m_host; }
    int port() const { return m_port; }
    std::string address() const; // "<host>:<port>"

    void script(const std::string& method, const std::string& path, int status, std::string body,
        std::string content_type = "application/json");
    void clear_scripts();
    void hold(bool on);
    std::vector<LoggedRequest> requests() const;
    std::size_t count(const std::string& method, const std::string& path) const;
    void clear_requests();

protected:
    ScriptedHttpServer() = default;
    // Binds `host` on `port` (any free port when 0), over TLS with
    // `certificate` when given, and starts serving; throws when it cannot bind.
    void listen_on(std::string host, int port, const TestCertificate* certificate);
    // Stops serving; derived destructors call it before their members go.
    void stop();
    // The reply when no script matches; called under the lock.
    virtual void answer(const httplib::Request& request, httplib::Response& response) = 0;
    // Whether the reply to logged request `index` is kept back for now
    // (called under the lock; wake() has it asked again).
    virtual bool held_back(std::size_t /*index*/) const { return false; }
    void wake() { m_released.notify_all(); }
    // Every request so far; only under the lock.
    const std::vector<LoggedRequest>& logged_requests() const { return m_requests; }

    mutable std::mutex m_mutex;

private:
    std::string m_host;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::condition_variable m_released;
    bool m_holding = false;
    struct Scripted {
        int status;
        std::string body;
        std::string content_type;
    };
    std::map<std::string, Scripted> m_scripted;
    std::vector<LoggedRequest> m_requests;
};

class FakeAwairMonitor : public ScriptedHttpServer {
public:
    // On `host` ("127.0.0.1", "127.0.0.9" …) and `port` (0: any free one).
    explicit FakeAwairMonitor(std::string wifi_mac, std::string host = "127.0.0.1", int port = 0);
    ~FakeAwairMonitor() override;

    // The JSON object GET /air-data/latest answers.
    void set_reading(std::string json);

private:
    void answer(const httplib::Request& request, httplib::Response& response) override;

    std::string m_wifi_mac;
    std::string m_reading = "{}";
};

class FakeAwairCloud : public ScriptedHttpServer {
public:
    explicit FakeAwairCloud(std::string token = "awair-token-0123");
    ~FakeAwairCloud() override;

    const TestCertificate& certificate() const { return m_certificate; }
    const std::string& token() const { return m_token; }

    // The "devices" list of the monitor list, as JSON text.
    void set_devices(std::string devices_json);
    // The reply to GET /v1/devices/<type>/<id>/led, as JSON text.
    void set_led(const std::string& device_type, std::int64_t device_id, std::string state_json);

private:
    void answer(const httplib::Request& request, httplib::Response& response) override;

    TestCertificate m_certificate;
    std::string m_token;
    std::string m_devices = "[]";
    std::map<std::string, std::string> m_led; // path → body
};

} // namespace corvanta::fakes
