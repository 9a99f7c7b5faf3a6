#include "web/http_listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <httplib.h>

#include "util/named_thread.h"
#include "web/error_pages.h"

namespace corvanta::web {

namespace {

// Matches every path, line breaks included.
constexpr const char* EVERY_PATH = "[\\s\\S]*";

// Header names the library adds to a request itself.
bool is_library_header(const std::string& name)
{
    return iequals(name, "REMOTE_ADDR") || iequals(name, "REMOTE_PORT") || iequals(name, "LOCAL_ADDR")
        || iequals(name, "LOCAL_PORT");
}

Request to_request(const httplib::Request& source, Listener kind, bool with_body)
{
    Request request;
    request.listener = kind;
    request.method = source.method;
    request.version = source.version;
    std::string_view target = source.target;
    const auto question = target.find('?');
    std::string_view raw_path = target.substr(0, question);
    if (question != std::string_view::npos)
        request.query_string = std::string(target.substr(question + 1));
    // A leading run of slashes counts as one ("//virtual_screens/…" from a base URL ending in "/").
    while (raw_path.size() > 1 && raw_path[0] == '/' && raw_path[1] == '/')
        raw_path.remove_prefix(1);
    request.raw_path = std::string(raw_path);
    request.path = percent_decode_path(raw_path);
    request.query = parse_query(request.query_string);
    for (const auto& [name, value] : source.headers)
        if (!is_library_header(name))
            request.headers.add(name, value);
    request.remote_addr = source.remote_addr;
    request.remote_port = source.remote_port;
    if (!with_body)
        return request;

    request.body = source.body;
    const auto type = request.headers.get("Content-Type").value_or("");
    if (type.starts_with("application/x-www-form-urlencoded")) {
        request.form = parse_query(request.body);
    } else if (!source.files.empty()) {
        std::vector<QueryDict::Pair> fields;
        for (const auto& [name, part] : source.files) {
            if (part.filename.empty())
                fields.emplace_back(name, part.content);
            else
                request.files.emplace(name, UploadedFile{part.filename, part.content_type, part.content});
        }
        request.form = QueryDict(std::move(fields));
    }
    return request;
}

// Fills the library's response; returns the body bytes that will be sent.
std::uint64_t fill(httplib::Response& target, const httplib::Request& source, Response response)
{
    // Ranges are not served: every answer is the whole body with its own status.
    const_cast<httplib::Request&>(source).ranges.clear();

    target.status = response.status;
    std::optional<std::string> content_type;
    for (auto& [name, value] : response.headers.fields()) {
        if (iequals(name, "Content-Type"))
            content_type = value;
        else
            target.set_header(name, value);
    }
    std::uint64_t bytes = 0;
    if (response.file && response.file->size > 0) {
        bytes = response.file->size;
        auto file = response.file->file;
        target.set_content_provider(static_cast<std::size_t>(bytes), content_type.value_or("application/octet-stream"),
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char buffer[65536];
                if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0)
                    return false;
                const std::size_t got = std::fread(buffer, 1, std::min(length, sizeof buffer), file.get());
                return got > 0 && sink.write(buffer, got);
            });
    } else if (!response.body.empty()) {
        bytes = response.body.size();
        target.set_content(response.body, content_type.value_or("text/plain"));
    } else if (content_type) {
        target.set_header("Content-Type", *content_type);
    }
    return source.method == "HEAD" ? 0 : bytes;
}

} // namespace

struct HttpListener::State {
    explicit State(Options o)
        : options(std::move(o))
    {
    }

    Options options;
    httplib::Server server;
    std::atomic<int> socket{-1}; // the listening socket while nobody serves it
    std::atomic<bool> loop_ended{false};
    std::atomic<bool> stop_requested{false};
    util::NamedThread thread;
    bool started = false;

    void answered(const httplib::Request& source, const Request& request, httplib::Response& target, Response response)
    {
        const int status = response.status;
        const auto bytes = fill(target, source, std::move(response));
        if (options.observer)
            options.observer(request, status, bytes);
    }
};

HttpListener::HttpListener(Options options)
    : m_state(std::make_shared<State>(std::move(options)))
{
    State& state = *m_state;
    auto& server = state.server;
    const auto timeout = state.options.io_timeout;
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(std::max<time_t>(1, std::chrono::ceil<std::chrono::seconds>(timeout).count()));
    server.set_read_timeout(timeout);
    server.set_write_timeout(timeout);
    server.set_payload_max_length(MAX_BODY_BYTES);
    // The handlers live in the server, which lives in the state: they hold it
    // weakly (the serving thread keeps it alive while they can run).
    const std::weak_ptr<State> weak = m_state;

    // Address reuse for a quick restart, but no port sharing (the library's
    // default would add SO_REUSEPORT).
    server.set_socket_options([weak](int fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (auto shared = weak.lock())
            shared->socket = fd;
    });

    server.set_pre_routing_handler([weak](const httplib::Request& source, httplib::Response& target) {
        const auto self = weak.lock();
        if (!self || !self->options.screen)
            return httplib::Server::HandlerResponse::Unhandled;
        Request request = to_request(source, self->options.kind, false);
        auto early = self->options.screen(request);
        if (!early)
            return httplib::Server::HandlerResponse::Unhandled;
        self->answered(source, request, target, std::move(*early));
        return httplib::Server::HandlerResponse::Handled;
    });
    const auto handle = [weak](const httplib::Request& source, httplib::Response& target) {
        const auto self = weak.lock();
        if (!self)
            return;
        Request request = to_request(source, self->options.kind, true);
        self->answered(source, request, target, self->options.handler(request));
    };
    server.Get(EVERY_PATH, handle);
    server.Post(EVERY_PATH, handle);
    server.Put(EVERY_PATH, handle);
    server.Patch(EVERY_PATH, handle);
    server.Delete(EVERY_PATH, handle);
    server.Options(EVERY_PATH, handle);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& target, std::exception_ptr) {
        Response page = error_page(500);
        target.status = page.status;
        target.set_content(page.body, "text/html; charset=utf-8");
    });

    const auto& host = state.options.host;
    if (state.options.port == 0) {
        m_port = server.bind_to_any_port(host);
        if (m_port <= 0)
            throw BindError("cannot listen on " + host);
    } else {
        if (!server.bind_to_port(host, state.options.port))
            throw BindError("cannot listen on " + host + ":" + std::to_string(state.options.port));
        m_port = state.options.port;
    }
}

HttpListener::~HttpListener()
{
    stop(std::chrono::milliseconds(0));
}

void HttpListener::start()
{
    if (m_state->started)
        return;
    m_state->started = true;
    m_state->thread.start(m_state->options.thread_name, [state = m_state](util::StopToken) {
        const bool clean = state->server.listen_after_bind();
        state->loop_ended = true;
        if (!clean && !state->stop_requested && state->options.on_error)
            state->options.on_error("the listening socket failed");
    });
}

bool HttpListener::is_running() const
{
    return m_state->started && !m_state->loop_ended;
}

bool HttpListener::was_started() const
{
    return m_state->started;
}

bool HttpListener::stop(std::chrono::milliseconds wait)
{
    State& state = *m_state;
    if (!state.started) {
        // Bound but never served: close the socket here.
        const int fd = state.socket.exchange(-1);
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
        return true;
    }
    state.stop_requested = true;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The loop must have begun, or the library's stop() would miss it.
    while (!state.server.is_running() && !state.loop_ended && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.server.stop();
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    return state.thread.join_for(left);
}

} // namespace corvanta::web
