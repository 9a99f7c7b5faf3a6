/*
 * Runs small HTTP and HTTPS servers that stand in for an air monitor and its cloud service in
 * tests. A GET, PUT or POST is logged, held back if a test asks for it, then answered by a
 * scripted reply that fits its method and path, or else by the fake's own answer(). The server
 * runs on its own thread, and one mutex guards the log, the scripts and the reply bodies. Both
 * fakes start listening in their constructor body and stop in their own destructor.
 */
#include "fakes/fake_awair.h"

#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

#include <httplib.h>

#include "util/unicode.h"

namespace corvanta::fakes {

// ---- ScriptedHttpServer ----

ScriptedHttpServer::~ScriptedHttpServer() { stop(); }

void ScriptedHttpServer::listen_on(std::string host, int port, const TestCertificate* certificate)
{
    m_host = std::move(host);
    if (certificate)
        m_server = std::make_unique<httplib::SSLServer>(certificate->cert_file.c_str(), certificate->key_file.c_str());
    else
        m_server = std::make_unique<httplib::Server>();
    m_server->set_keep_alive_timeout(1);
    // SO_REUSEADDR only: two fakes must never share one address and port.
    m_server->set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Route handlers, not a pre-routing one: only they see the request body.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        LoggedRequest logged{req.method, req.path, {}, req.body};
        for (const auto& [name, value] : req.headers)
            logged.headers.emplace(util::to_lower(name), value);
        // The lock stays held through answer(), which therefore reads the reply bodies without
        // locking and must not lock m_mutex itself.
        std::unique_lock lock(m_mutex);
        m_requests.push_back(logged);
        const std::size_t index = m_requests.size() - 1;
        // Waiting gives up the mutex, so other requests can be logged meanwhile. The result is
        // ignored: after ten seconds the reply goes out even if still held.
        m_released.wait_for(lock, std::chrono::seconds(10), [this, index] { return !m_holding && !held_back(index); });
        auto scripted = m_scripted.find(req.method + " " + req.path);
        if (scripted != m_scripted.end()) {
            res.status = scripted->second.status;
            res.set_content(scripted->second.body, scripted->second.content_type.c_str());
        } else {
            answer(req, res);
        }
    };
    m_server->Get(".*", handler);
    m_server->Put(".*", handler);
    m_server->Post(".*", handler);
    if (port == 0) {
        m_port = m_server->bind_to_any_port(m_host);
    } else if (m_server->bind_to_port(m_host, port)) {
        m_port = port;
    }
    // Covers both ways of binding. A failed bind_to_port() leaves m_port as it was, so this relies
    // on it not being positive before the call.
    if (m_port <= 0)
        throw std::runtime_error("fake Awair peer: could not bind " + m_host + ":" + std::to_string(port));
    // The port is already bound, so address() is right before the thread runs. The thread keeps a
    // raw pointer, so m_server must live until the join.
    m_thread = std::thread([server = m_server.get()] { server->listen_after_bind(); });
    for (int i = 0; i < 500 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void ScriptedHttpServer::stop()
{
    if (!m_server)
        return;
    // Wakes handlers waiting on a hold, which could otherwise delay the join by up to ten seconds.
    hold(false);
    // The library's stop() does nothing unless the server is running, so calling it too early
    // would leave the thread listening and the join waiting.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
}

std::string ScriptedHttpServer::address() const { return m_host + ":" + std::to_string(m_port); }

void ScriptedHttpServer::script(const std::string& method, const std::string& path, int status, std::string body,
    std::string content_type)
{
    std::lock_guard lock(m_mutex);
    m_scripted[method + " " + path] = Scripted{status, std::move(body), std::move(content_type)};
}

void ScriptedHttpServer::clear_scripts()
{
    std::lock_guard lock(m_mutex);
    m_scripted.clear();
}

void ScriptedHttpServer::hold(bool on)
{
    {
        std::lock_guard lock(m_mutex);
        m_holding = on;
    }
    m_released.notify_all();
}

std::vector<ScriptedHttpServer::LoggedRequest> ScriptedHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t ScriptedHttpServer::count(const std::string& method, const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& request : m_requests)
        n += request.method == method && request.path == path ? 1 : 0;
    return n;
}

// The next request gets index 0 again, so held_back() counts from the latest clearing.
void ScriptedHttpServer::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// ---- FakeAwairMonitor ----

FakeAwairMonitor::FakeAwairMonitor(std::string wifi_mac, std::string host, int port)
    : m_wifi_mac(std::move(wifi_mac))
{
    listen_on(std::move(host), port, nullptr);
}

// Stops before the members that answer() reads are destroyed; the base destructor would come too
// late. Its own stop() then finds no server and returns.
FakeAwairMonitor::~FakeAwairMonitor() { stop(); }

void FakeAwairMonitor::set_reading(std::string json)
{
    std::lock_guard lock(m_mutex);
    m_reading = std::move(json);
}

void FakeAwairMonitor::answer(const httplib::Request& request, httplib::Response& response)
{
    if (request.method == "GET" && request.path == "/air-data/latest") {
        response.set_content(m_reading, "application/json");
    } else if (request.method == "GET" && request.path == "/settings/config/data") {
        response.set_content(R"({"device_uuid": "awair-element_0", "wifi_mac": ")" + m_wifi_mac + R"("})",
            "application/json");
    } else {
        response.status = 404;
        response.set_content("{}", "application/json");
    }
}

// ---- FakeAwairCloud ----

FakeAwairCloud::FakeAwairCloud(std::string token)
    : m_certificate(TestCertificate::make("developer-apis.awair.test"))
    , m_token(std::move(token))
{
    listen_on("127.0.0.1", 0, &m_certificate);
}

FakeAwairCloud::~FakeAwairCloud()
{
    stop();
}

void FakeAwairCloud::set_devices(std::string devices_json)
{
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices_json);
}

void FakeAwairCloud::set_led(const std::string& device_type, std::int64_t device_id, std::string state_json)
{
    std::lock_guard lock(m_mutex);
    // Type awair-element and id 5 give /v1/devices/awair-element/5/led, the exact path by which a
    // GET is looked up.
    m_led["/v1/devices/" + device_type + "/" + std::to_string(device_id) + "/led"] = std::move(state_json);
}

void FakeAwairCloud::answer(const httplib::Request& request, httplib::Response& response)
{
    // Checked ahead of every route here, but a scripted reply goes out without this check.
    if (request.get_header_value("Authorization") != "Bearer " + m_token) {
        response.status = 401;
        response.set_content(R"({"message": "Unauthorized"})", "application/json");
        return;
    }
    if (request.method == "GET" && request.path == "/v1/users/self/devices") {
        response.set_content(R"({"devices": )" + m_devices + "}", "application/json");
        return;
    }
    if (request.method == "GET") {
        auto led = m_led.find(request.path);
        if (led != m_led.end()) {
            response.set_content(led->second, "application/json");
            return;
        }
    }
    auto ends_with = [&](std::string_view tail) {
        // The size test comes first because the subtraction would wrap around for a path shorter
        // than the tail.
        return request.path.size() >= tail.size() && request.path.compare(request.path.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (request.method == "PUT" && request.path.rfind("/v1/devices/", 0) == 0 && (ends_with("/led") || ends_with("/display"))) {
        // The PUT is accepted without changing m_led, so a later GET still returns what set_led()
        // stored.
        response.set_content("{}", "application/json");
        return;
    }
    response.status = 404;
    response.set_content(R"({"message": "Not found"})", "application/json");
}

} // namespace corvanta::fakes
