/*
 * Serves a scripted bridge on loopback with httplib, over TLS or plain HTTP, and lets tests
 * control its replies. Most requests are answered in the pre-routing handler, which logs them,
 * waits out a hold and picks a reply; command PUTs and key registration go on to routes because
 * they need the body. Requests, scripts and PUT records are guarded by m_mutex, while event
 * streams, discovery and registration use m_stream_mutex. Where both are needed, m_mutex is taken
 * first. A second class listens without accepting, to imitate a peer that stalls.
 */
#include "fakes/fake_hue_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include <httplib.h>

#include "util/json_text.h"
#include "util/unicode.h"

namespace corvanta::fakes {

// Commands: the paths they use.
namespace {

const std::string RESOURCE = "/clip/v2/resource/";

// PUT /clip/v2/resource/light/<id> or /device/<id>.
bool is_command_put(const httplib::Request& req)
{
    // rfind() with position 0 can match only at the start, which makes it a prefix test.
    return req.method == "PUT"
        && (req.path.rfind(RESOURCE + "light/", 0) == 0 || req.path.rfind(RESOURCE + "device/", 0) == 0);
}

// Sends `body` in `pieces` parts, `gap` before each part after the first.
void reply_in_pieces(httplib::Response& res, std::string body, int pieces, std::chrono::milliseconds gap)
{
    if (pieces <= 1 || body.empty()) {
        res.set_content(std::move(body), "application/json");
        return;
    }
    const std::size_t length = body.size();
    // Rounds up, so there are never more than `pieces` parts: 10 bytes in 3 pieces gives 4, 4 and
    // 2 bytes, while 5 bytes in 4 pieces gives only 2, 2 and 1.
    const std::size_t piece = (length + static_cast<std::size_t>(pieces) - 1) / static_cast<std::size_t>(pieces);
    // httplib calls the provider after the handler has returned, so the text needs shared
    // ownership. Its length is taken above, before the move empties the body.
    auto text = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(length, "application/json",
        [text, piece, gap](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // httplib asks again with a higher offset until the whole length is sent, so offset 0
            // marks the first part, which goes out without a wait.
            if (offset > 0)
                std::this_thread::sleep_for(gap);
            const std::size_t size = std::min(piece, text->size() - offset);
            return sink.write(text->data() + offset, size);
        });
}

} // namespace

FakeHueBridge::FakeHueBridge()
    : FakeHueBridge(Options{})
{
}

FakeHueBridge::FakeHueBridge(Options options)
    : m_options(std::move(options))
{
    if (m_options.tls) {
        m_certificate = TestCertificate::make(m_options.bridge_id);
        m_server = std::make_unique<httplib::SSLServer>(m_certificate.cert_file.c_str(), m_certificate.key_file.c_str());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    // An idle kept-alive connection occupies a worker thread; one second keeps that short.
    m_server->set_keep_alive_timeout(1);
    // Replaces httplib's default socket options. SO_REUSEADDR lets a fixed port be bound again
    // while old connections are still in TIME_WAIT.
    m_server->set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    serve_commands();
    m_server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // The route logs these itself, once the body is there; logging here as well would record
        // each PUT twice. Scripts are not consulted for them: fail_puts() sets their failures.
        if (is_command_put(req))
            return httplib::Server::HandlerResponse::Unhandled;
        // Held until the reply is chosen, since the scripts, resources and piece settings read
        // below are guarded by it.
        auto lock = log_and_hold(req);

        // A script for this exact method and path wins over the built-in replies, including the
        // event stream, discovery and registration. The order of the branches matters:
        // serve_discovery() and reply_to_light_read() fill in the reply as part of their test and
        // return false to pass the request on.
        auto scripted = m_scripted.find(req.method + " " + req.path);
        if (scripted == m_scripted.end() && req.method == "POST" && req.path == "/api")
            return httplib::Server::HandlerResponse::Unhandled; // the registration route reads the body
        if (req.method == "GET" && req.path == "/eventstream/clip/v2" && scripted == m_scripted.end()) {
            serve_stream(req, res);
        } else if (scripted == m_scripted.end() && serve_discovery(req, res)) {
        } else if (scripted != m_scripted.end()) {
            res.status = scripted->second.status;
            res.set_content(scripted->second.body, "application/json");
        } else if (reply_to_light_read(req, res)) {
        } else if (req.method == "GET" && req.path == "/api/" + m_options.app_key + "/config") {
            res.set_content(R"({"bridgeid": ")" + m_options.bridge_id + R"(", "name": ")" + m_options.name + R"("})",
                "application/json");
        } else if (req.method == "GET" && req.path == "/clip/v2/resource") {
            if (req.get_header_value("hue-application-key") != m_options.app_key) {
                res.status = 403;
                res.set_content(R"({"errors": [{"description": "unauthorized user"}], "data": []})", "application/json");
            } else {
                reply_in_pieces(res, R"({"errors": [], "data": )" + m_resources + "}", m_pieces, m_piece_gap);
            }
        } else {
            res.status = 404;
            res.set_content(R"({"errors": [{"description": "not found"}]})", "application/json");
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    add_registration_route();
    // Both ways of binding end with a value of 0 or less on failure, so one check below covers
    // them.
    if (m_options.port > 0)
        m_port = m_server->bind_to_port("127.0.0.1", m_options.port) ? m_options.port : -1;
    else
        m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("fake bridge: could not bind");
    m_thread = std::thread([server = m_server.get()] { server->listen_after_bind(); });
    // Waits up to about one second (500 times 2 ms) for the server loop to start.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeHueBridge::~FakeHueBridge()
{
    // Held requests and open streams occupy worker threads that the server waits for when it ends,
    // so both are released before stop().
    hold(false);
    {
        std::lock_guard lock(m_stream_mutex);
        m_closing = true;
    }
    wake_streams();
    // httplib's stop() does nothing on a server that isn't running yet, and the join below would
    // then wait forever.
    for (int i = 0; i < 500 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

// Logs the request before waiting, so requests() shows it while its reply is still held. The wait
// gives up the mutex, which lets tests call hold(false) meanwhile; after 10 seconds the request
// goes on anyway. The lock is returned still owned, so the caller builds its reply under it.
std::unique_lock<std::mutex> FakeHueBridge::log_and_hold(const httplib::Request& req)
{
    LoggedRequest logged{req.method, req.path, {}, req.body};
    // Header names are lower-cased because HTTP treats them without regard to case, and tests can
    // then look them up in one form.
    for (const auto& [name, value] : req.headers)
        logged.headers.emplace(util::to_lower(name), value);
    std::unique_lock lock(m_mutex);
    m_requests.push_back(logged);
    m_released.wait_for(lock, std::chrono::seconds(10), [this] { return !m_holding; });
    return lock;
}

std::string FakeHueBridge::address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

void FakeHueBridge::set_resources(std::string data_json)
{
    std::lock_guard lock(m_mutex);
    m_resources = std::move(data_json);
}

// A later script for the same method and path replaces the earlier one, and it stays in force
// until unscript().
void FakeHueBridge::script(const std::string& method, const std::string& path, int status, std::string body)
{
    std::lock_guard lock(m_mutex);
    m_scripted[method + " " + path] = Scripted{status, std::move(body)};
}

void FakeHueBridge::unscript(const std::string& method, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_scripted.erase(method + " " + path);
}

// Applies to replies begun afterwards; one already under way keeps the size and gap it captured.
void FakeHueBridge::send_in_pieces(int pieces, std::chrono::milliseconds gap)
{
    std::lock_guard lock(m_mutex);
    m_pieces = pieces;
    m_piece_gap = gap;
}

void FakeHueBridge::hold(bool on)
{
    {
        std::lock_guard lock(m_mutex);
        m_holding = on;
    }
    // Notified after the lock is released, so woken requests can take the mutex at once.
    m_released.notify_all();
}

std::vector<FakeHueBridge::LoggedRequest> FakeHueBridge::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// ---- Commands ----

void FakeHueBridge::serve_commands()
{
    // Replies go out at once (no Nagle wait behind the header write), so a
    // run of commands measures the client, not the fake.
    m_server->set_tcp_nodelay(true);
    // A PUT's body is read only after the pre-routing step: PUTs get a route.
    m_server->Put(RESOURCE + R"(((light|device)/.+))", [this](const httplib::Request& req, httplib::Response& res) {
        auto lock = log_and_hold(req);
        // The time is taken after any hold has ended, so a held PUT is stamped when it is
        // released.
        m_puts.push_back({req.path, req.body, std::chrono::steady_clock::now()});
        m_put_arrived.notify_all();
        auto failure = m_put_failures.find(req.path);
        // The key is checked before planned failures, so a PUT with a wrong key is recorded but
        // doesn't use one up.
        if (req.get_header_value("hue-application-key") != m_options.app_key) {
            res.status = 403;
            res.set_content(R"({"errors": [{"description": "unauthorized user"}], "data": []})", "application/json");
        } else if (failure != m_put_failures.end() && failure->second.remaining > 0) {
            // After fail_puts(path, 2, 429, ...) the first two PUTs to that path get 429 and the
            // third succeeds.
            --failure->second.remaining;
            res.status = failure->second.status;
            res.set_content(failure->second.body, "application/json");
        } else {
            // For /clip/v2/resource/light/abc the rest is "light/abc" with the slash at 5, which
            // gives rid "abc" and rtype "light".
            std::string rest = req.path.substr(RESOURCE.size());
            auto slash = rest.find('/');
            res.set_content(R"({"errors": [], "data": [{"rid": ")" + rest.substr(slash + 1) + R"(", "rtype": ")"
                    + rest.substr(0, slash) + R"("}]})",
                "application/json");
        }
    });
}

// Returns false only when the request is not a GET of a single light; refusals and unknown ids are
// answered here and return true. The caller must hold m_mutex, because m_resources is read.
bool FakeHueBridge::reply_to_light_read(const httplib::Request& req, httplib::Response& res)
{
    if (req.method != "GET" || req.path.rfind(RESOURCE + "light/", 0) != 0)
        return false;
    // The 6 is the length of "light/".
    std::string id = req.path.substr(RESOURCE.size() + 6);
    if (req.get_header_value("hue-application-key") != m_options.app_key) {
        res.status = 403;
        res.set_content(R"({"errors": [{"description": "unauthorized user"}], "data": []})", "application/json");
        return true;
    }
    for (const auto& resource : util::parse_json(m_resources)) {
        if (resource.value("type", "") == "light" && resource.value("id", "") == id) {
            res.set_content(R"({"errors": [], "data": [)" + util::dump_json(resource) + "]}", "application/json");
            return true;
        }
    }
    res.status = 404;
    res.set_content(R"({"errors": [{"description": "Not Found"}], "data": []})", "application/json");
    return true;
}

std::vector<FakeHueBridge::PutRecord> FakeHueBridge::puts() const
{
    std::lock_guard lock(m_mutex);
    return m_puts;
}

// Counts every PUT since construction, including those refused or made to fail.
bool FakeHueBridge::wait_for_puts(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_put_arrived.wait_for(lock, timeout, [&] { return m_puts.size() >= count; });
}

// Replaces failures still outstanding for the path; a count of 0 cancels them.
void FakeHueBridge::fail_puts(const std::string& path, int count, int status, std::string body)
{
    std::lock_guard lock(m_mutex);
    m_put_failures[path] = PutFailure{count, status, std::move(body)};
}

// ---- end of commands ----

// ---- Event stream, discovery and key registration ----

struct FakeHueBridge::StreamState {
    // Sent before `end` is looked at, so closing a stream still delivers what was queued.
    std::deque<std::string> pending;
    StreamScript::End end = StreamScript::End::Stay;
};

void FakeHueBridge::serve_stream(const httplib::Request& req, httplib::Response& res)
{
    std::unique_lock lock(m_stream_mutex);
    // Counted before the key and the script are checked, so refused attempts are included.
    ++m_stream_connections;
    m_stream_changed.notify_all();
    if (req.get_header_value("hue-application-key") != m_options.app_key) {
        res.status = 403;
        res.set_content(R"([{"error": {"type": 1, "description": "unauthorized user"}}])", "application/json");
        return;
    }
    // Each connection with the right key takes one queued script, oldest first; a wrong key
    // returns above and leaves the queue as it was.
    StreamScript script;
    if (!m_stream_scripts.empty()) {
        script = std::move(m_stream_scripts.front());
        m_stream_scripts.pop_front();
    }
    if (script.status != 200) {
        res.status = script.status;
        res.set_content(script.body, "text/plain");
        return;
    }
    // Shared by m_open_streams, through which tests push text, and by the provider, which runs
    // after this method has returned.
    auto state = std::make_shared<StreamState>();
    state->pending.assign(script.chunks.begin(), script.chunks.end());
    state->end = script.end;
    m_open_streams.push_back(state);
    m_stream_changed.notify_all();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, state](size_t, httplib::DataSink& sink) {
            std::unique_lock lock(m_stream_mutex);
            for (;;) {
                if (!state->pending.empty()) {
                    std::string piece = std::move(state->pending.front());
                    state->pending.pop_front();
                    // Writing without the lock keeps a slow client from blocking the other streams
                    // and the test's calls.
                    lock.unlock();
                    return sink.write(piece.data(), piece.size());
                }
                // Returning false cuts the connection without the final chunk, so the client sees
                // a broken transfer; done() below ends it properly.
                if (state->end == StreamScript::End::Abort)
                    return false;
                if (state->end == StreamScript::End::Close || m_closing) {
                    sink.done();
                    return true;
                }
                // An idle stream writes nothing that could fail, so the client's departure has to
                // be checked for; the 20 ms wait sets how often.
                if (!sink.is_writable())
                    return false;
                m_stream_changed.wait_for(lock, std::chrono::milliseconds(20));
            }
        },
        [this, state](bool) {
            // Runs when the transfer ends for whatever reason, so open_streams() also falls when
            // the client hangs up.
            std::lock_guard lock(m_stream_mutex);
            std::erase(m_open_streams, state);
            m_stream_changed.notify_all();
        });
}

// A status of 0 means that no discovery reply is set; GET / then falls through to the later
// branches.
bool FakeHueBridge::serve_discovery(const httplib::Request& req, httplib::Response& res)
{
    std::lock_guard lock(m_stream_mutex);
    if (req.method == "GET" && req.path == "/" && m_discovery_status != 0) {
        res.status = m_discovery_status;
        if (!m_retry_after.empty())
            res.set_header("Retry-After", m_retry_after);
        res.set_content(m_discovery_body, "application/json");
        return true;
    }
    return false;
}

void FakeHueBridge::add_registration_route()
{
    m_server->Post("/api", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m_stream_mutex);
        // Kept whether or not the button is pressed. The general log can't supply it, because
        // pre-routing runs before the body is read.
        m_registration_bodies.push_back(req.body);
        if (m_link_pressed)
            res.set_content(R"([{"success": {"username": ")" + m_options.app_key + R"("}}])", "application/json");
        else
            res.set_content(
                R"([{"error": {"type": 101, "address": "", "description": "link button not pressed"}}])",
                "application/json");
    });
}

std::vector<std::string> FakeHueBridge::registration_bodies() const
{
    std::lock_guard lock(m_stream_mutex);
    return m_registration_bodies;
}

// Binds a free port and gives it up again: the address is built before `gone` is destroyed, and
// connections to it are refused until something else binds that port. Plain HTTP avoids making a
// certificate.
std::string FakeHueBridge::refused_address()
{
    Options options;
    options.tls = false;
    FakeHueBridge gone(options);
    return gone.address();
}

void FakeHueBridge::wake_streams()
{
    m_stream_changed.notify_all();
}

void FakeHueBridge::queue_stream(StreamScript script)
{
    std::lock_guard lock(m_stream_mutex);
    m_stream_scripts.push_back(std::move(script));
}

// Reaches only the streams open now. The text goes out as it stands, so it must carry its own
// event-stream framing, such as the blank line after an event.
void FakeHueBridge::stream_push(std::string text)
{
    {
        std::lock_guard lock(m_stream_mutex);
        for (auto& state : m_open_streams)
            state->pending.push_back(text);
    }
    wake_streams();
}

// Affects the streams open now; later connections follow their own scripts.
void FakeHueBridge::stream_close(bool abort)
{
    {
        std::lock_guard lock(m_stream_mutex);
        for (auto& state : m_open_streams)
            state->end = abort ? StreamScript::End::Abort : StreamScript::End::Close;
    }
    wake_streams();
}

int FakeHueBridge::stream_connections() const
{
    std::lock_guard lock(m_stream_mutex);
    return m_stream_connections;
}

int FakeHueBridge::open_streams() const
{
    std::lock_guard lock(m_stream_mutex);
    return static_cast<int>(m_open_streams.size());
}

// Waits on the running total of attempts, whereas wait_open_streams() looks at the streams open at
// that moment.
bool FakeHueBridge::wait_stream_connections(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_stream_mutex);
    return m_stream_changed.wait_for(lock, timeout, [&] { return m_stream_connections >= count; });
}

bool FakeHueBridge::wait_open_streams(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_stream_mutex);
    return m_stream_changed.wait_for(
        lock, timeout, [&] { return static_cast<int>(m_open_streams.size()) >= count; });
}

void FakeHueBridge::set_discovery_reply(int status, std::string body, std::string retry_after)
{
    std::lock_guard lock(m_stream_mutex);
    m_discovery_status = status;
    m_discovery_body = std::move(body);
    m_retry_after = std::move(retry_after);
}

void FakeHueBridge::press_link_button(bool pressed)
{
    std::lock_guard lock(m_stream_mutex);
    m_link_pressed = pressed;
}

// ---- end of event stream, discovery and key registration ----

StalledListener::StalledListener(Mode mode)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // sin_port is still 0 at the bind, so the system picks a port and getsockname() reads it back
    // into addr. The smallest backlog makes the queue easy to fill; with 16, clients connect but
    // get no answer, since nothing here calls accept().
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0
        || ::listen(m_listener, mode == Mode::ConnectHangs ? 0 : 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("stalled listener: could not listen");
    m_port = ntohs(addr.sin_port);
    if (mode == Mode::ConnectHangs) {
        // Fill the accept queue; further handshakes are dropped by the kernel.
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because a blocking connect would itself hang once the queue is full.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            // Kept open until destruction, since their connections are what occupies the queue.
            m_fillers.push_back(fd);
        }
        // Gives the kernel time to finish the fillers' handshakes before a test connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

StalledListener::~StalledListener()
{
    for (int fd : m_fillers)
        ::close(fd);
    if (m_listener >= 0)
        ::close(m_listener);
}

std::string StalledListener::address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

} // namespace corvanta::fakes
