/*
 * Runs one shared application behind two HTTP listeners, one for the local UI and one for the LAN.
 * Construction fills the gaps in the configuration, builds the application and binds the first UI
 * port it can get; start() then serves that listener, or makes a new one on the same port after a
 * stop. The LAN listener is created by start_lan() and dropped by stop_lan(), so its pointer also
 * serves as the listening flag. The callbacks handed to the listeners hold their own copies of the
 * functions and settings and share ownership of the application, so they do not point back into
 * the host.
 */
#include "web/web_host.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/app_info.h"
#include "core/logger.h"
#include "data/app_settings.h"
#include "platform/network_addresses.h"
#include "util/console.h"
#include "web/http_listener.h"
#include "web/pages/page_views.h"
#include "web/request_log.h"

namespace corvanta::web {

namespace {

constexpr const char* PREFIX = "[django_manager] ";

void write_stderr_line(std::string_view line)
{
    // The newline is added first so that the line goes out in a single fwrite and cannot be split
    // by a line from another thread.
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool read_lan_enabled()
{
    // This runs while a LAN request is being screened, so a settings error must not escape: it
    // counts as LAN access off, and file paths then get 404.
    try {
        return data::AppSettings::load().lan_enabled;
    } catch (const std::exception& error) {
        core::get_logger("app")->warn("LAN access setting unreadable, treated as off: {}", error.what());
        return false;
    }
}

// Fills what the caller left empty with the real sources.
WebHostConfig completed(WebHostConfig config)
{
    // Calling an empty std::function throws, so every gap is closed before the host uses the
    // configuration. Values already present are kept, which makes a second pass harmless: a
    // configuration from defaults() goes through here again in the WebHost constructor.
    if (!config.interface_addresses)
        config.interface_addresses = platform::interface_addresses;
    if (!config.lan_access_enabled)
        config.lan_access_enabled = read_lan_enabled;
    if (!config.lan_address)
        config.lan_address = local_lan_host;
    if (!config.ensure_firewall)
        config.ensure_firewall = [] { return FirewallStatus{}; }; // no system firewall rule to manage here
    if (!config.console)
        config.console = util::console_line;
    if (!config.access_log)
        config.access_log = write_stderr_line;
    if (config.spool_folder.empty())
        config.spool_folder = core::BACKEND_PATH() / "temp" / "requests";
    return config;
}

std::string port_list(const std::vector<int>& ports)
{
    // Ports 8520 and 8521 become "8520, 8521"; an empty list gives an empty text.
    std::string text;
    for (const int port : ports)
        text += (text.empty() ? "" : ", ") + std::to_string(port);
    return text;
}

// The access line of both listeners.
HttpListener::Observer access_observer(std::function<void(std::string_view)> log)
{
    return [log = std::move(log)](const Request& request, int status, std::uint64_t bytes) {
        log(access_line(request.remote_addr, std::chrono::system_clock::now(), request.method, request.raw_path,
            request.query_string, request.version, status, bytes));
    };
}

// Whether the LAN listener lets a path through to the application.
bool lan_passes(const Request& request, const ProjectSettings& settings, const std::function<bool()>& lan_enabled)
{
    // Phone API paths are decided first, so they pass without the LAN access setting being read.
    if (request.path.starts_with("/lan/"))
        return true;
    // The empty checks matter: every path starts with an empty prefix, so an unset static or media
    // URL would otherwise turn all paths into file paths.
    const bool file_path = (!settings.static_url.empty() && request.path.starts_with(settings.static_url))
        || (!settings.media_url.empty() && request.path.starts_with(settings.media_url));
    // The setting is asked last and only for file paths. With the default source that is a fresh
    // load each time, so a switch takes effect on the next request.
    return file_path && lan_enabled();
}

std::string answer_line(const Request& request, int status)
{
    return std::string(PREFIX) + "LAN <- " + request.method + " " + printable(request.path) + " "
        + std::to_string(status) + " to " + request.remote_addr;
}

// Open connections each listener keeps at most: the window and its viewers
// on the UI listener, the phones on the LAN listener.
constexpr std::size_t UI_MAX_CONNECTIONS = 32;
// At 8 connections per address, at least eight hosts are needed to fill these 64 slots.
constexpr std::size_t LAN_MAX_CONNECTIONS = 64;

// Open connections of one phone (or any other LAN host) at most, so that
// one host cannot take every slot.
constexpr std::size_t LAN_MAX_PER_ADDRESS = 8;
// The phone API's requests are small JSON bodies.
constexpr std::uint64_t LAN_BODY_BYTES = 64 * 1024;

// The routes that take uploads (sounds, pictures, the sticker designer's too,
// and rules packs) may bring the large body; all others the small one.
HttpListener::BodyLimit ui_body_limits(std::shared_ptr<const Application> app)
{
    return [app = std::move(app)](const Request& request) -> std::uint64_t {
        // The route is looked up here only to choose the limit, because this must be known before
        // the body is read. A path that matches no route gets the small limit.
        const auto match = app->router().resolve(request.path);
        const bool upload = match && match->route && match->route->entry().body_use == BodyUse::UPLOAD;
        return upload ? HttpListener::MAX_BODY_BYTES : HttpListener::SMALL_BODY_BYTES;
    };
}

} // namespace

WebHostConfig WebHostConfig::defaults()
{
    WebHostConfig config;
    config.settings = ProjectSettings::from_environment();
    config.views = page_views(config.settings);
    return completed(std::move(config));
}

// The application is built from m_config, not from the parameter, which has been moved from by
// then. This relies on m_config being declared before m_app in the class, as members are
// initialised in declaration order.
WebHost::WebHost(WebHostConfig config)
    : m_config(completed(std::move(config)))
    , m_app(std::make_shared<const Application>(m_config.settings, m_config.views, m_config.interface_addresses))
{
    // Only a BindError leads on to the next port; any other exception leaves the constructor. The
    // port is read back from the listener because a configured 0 means that the system picks one.
    for (const int port : m_config.ui_ports) {
        try {
            m_ui = make_ui_listener(port);
            m_port = m_ui->port();
            break;
        } catch (const BindError&) {
            // taken: try the next one
        }
    }
    if (!m_ui)
        throw NoFreeUiPortError("Cannot start the local web server: ports " + port_list(m_config.ui_ports)
            + " are all in use");
    // Built once and kept: start() binds m_port again after a stop instead of walking the list, so
    // this address stays right for the life of the host.
    m_url = "http://" + m_config.ui_host + ":" + std::to_string(m_port) + "/";
}

WebHost::~WebHost()
{
    if (m_lan)
        m_lan->stop(m_config.stop_wait);
    if (m_ui)
        m_ui->stop(m_config.stop_wait);
}

std::unique_ptr<HttpListener> WebHost::make_ui_listener(int port) const
{
    HttpListener::Options options;
    options.host = m_config.ui_host;
    options.port = port;
    options.kind = Listener::UI;
    options.io_timeout = m_config.io_timeout;
    options.thread_name = "WebUiServer";
    options.max_connections = UI_MAX_CONNECTIONS;
    options.spool_folder = m_config.spool_folder / "ui";
    options.body_limit = ui_body_limits(m_app);
    // Any page open in the user's browser can send to 127.0.0.1: a request
    // for another host or from another site is refused before its body is read.
    options.screen = [app = m_app](Request& request) { return app->screen(request); };
    options.handler = [app = m_app](Request& request) { return app->handle(request); };
    options.observer = access_observer(m_config.access_log);
    options.on_error = [console = m_config.console](const std::string& error) {
        console("Django server error: " + error);
    };
    return std::make_unique<HttpListener>(std::move(options));
}

void WebHost::start()
{
    if (is_running()) {
        m_config.console("Django server is already running at " + m_url);
        return;
    }
    // The first start uses the listener bound by the constructor. A listener that has already been
    // started is not started again but replaced, as is one dropped by stop().
    if (!m_ui || m_ui->was_started())
        m_ui = make_ui_listener(m_port);
    m_ui->start();
}

bool WebHost::is_running() const
{
    return m_ui && m_ui->is_running();
}

void WebHost::stop()
{
    if (!is_running()) {
        m_config.console("Django server is not running");
        return;
    }
    m_config.console("Stopping Django server...");
    m_ui->stop(m_config.stop_wait);
    // Dropping the listener makes the next start() bind the port anew, which is where it can fail
    // with BindError.
    m_ui.reset();
    m_config.console("Django server stopped");
}

void WebHost::start_lan()
{
    const auto& console = m_config.console;
    if (m_lan) {
        console(std::string(PREFIX) + "start_lan skipped: already listening on port " + std::to_string(m_lan->port()));
        return;
    }
    const std::string lan_ip = m_config.lan_address();

    HttpListener::Options options;
    options.host = m_config.lan_host;
    options.port = m_config.lan_port;
    options.kind = Listener::LAN;
    options.io_timeout = m_config.io_timeout;
    options.thread_name = "WebLanServer";
    options.max_connections = LAN_MAX_CONNECTIONS;
    options.max_per_address = LAN_MAX_PER_ADDRESS;
    options.spool_folder = m_config.spool_folder / "lan";
    options.body_limit = [](const Request&) { return LAN_BODY_BYTES; };
    // Runs before the handler: an empty optional lets the request through, a response ends it
    // here. The arrival line is printed before the decision so that refused requests show up too,
    // and the 404 prints its own answer line because the handler is not reached.
    options.screen = [console, settings = m_config.settings, lan_enabled = m_config.lan_access_enabled](
                         Request& request) -> std::optional<Response> {
        console(std::string(PREFIX) + "LAN -> " + request.method + " "
            + display_path(request.path, request.query_string) + " from " + request.remote_addr + " Host='"
            + printable(request.headers.get("Host").value_or("?")) + "'");
        if (lan_passes(request, settings, lan_enabled))
            return std::nullopt;
        console(answer_line(request, 404));
        return Response::empty(404);
    };
    options.handler = [console, app = m_app](Request& request) {
        Response response = app->handle(request);
        console(answer_line(request, response.status));
        return response;
    };
    options.observer = access_observer(m_config.access_log);
    options.on_error = [](const std::string& error) { core::get_logger("app")->error("LAN server error: {}", error); };
    // If binding throws, m_lan stays null, so lan_listening() remains false and start_lan() can be
    // tried again.
    m_lan = std::make_unique<HttpListener>(std::move(options));
    m_lan->start();

    const std::string port = std::to_string(m_lan->port());
    core::get_logger("app")->info("LAN server listening on http://{}:{}", m_config.lan_host, port);
    // The result only decides what is printed; the listener is already running and stays up. A
    // rule that exists already (ok but not created) prints nothing, and neither does the default
    // check, whose status is ok and not created.
    const FirewallStatus firewall = m_config.ensure_firewall();
    if (firewall.ok && firewall.created)
        console(std::string(PREFIX) + "LAN firewall rule created: " + firewall.rule);
    else if (!firewall.ok)
        console(std::string(PREFIX) + "LAN firewall not configured; phones may not connect (run once as admin or allow port "
            + port + "): " + firewall.program);
    console(std::string(PREFIX) + "start_lan listening on http://" + m_config.lan_host + ":" + port
        + " (reachable at http://" + lan_ip + ":" + port + ", bind=" + m_config.lan_host + ")");
}

void WebHost::stop_lan()
{
    if (!m_lan)
        return;
    m_lan->stop(m_config.stop_wait);
    m_lan.reset();
    core::get_logger("app")->info("LAN server stopped");
    m_config.console(std::string(PREFIX) + "stop_lan: LAN server stopped");
}

bool WebHost::lan_listening() const
{
    return m_lan != nullptr;
}

int WebHost::lan_port() const
{
    return m_lan ? m_lan->port() : 0;
}

std::string local_lan_host()
{
    return platform::outgoing_ipv4_address(platform::ROUTE_PROBE_IP, platform::ROUTE_PROBE_PORT).value_or("127.0.0.1");
}

} // namespace corvanta::web
