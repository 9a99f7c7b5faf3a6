#pragma once
// The hub's two web listeners in one object:
//   - the UI server on 127.0.0.1 at the first port of 8520 to 8524 that this
//     process can bind; the desktop window and the screen viewers load from it;
//   - the LAN listener on all IPv4 interfaces at port 8525 for the phone app.
// Both run the one web application (web/application.h).
//
// The UI port is chosen at construction by binding, and the bound socket is
// kept until start() serves it, so no other program can take the port in
// between. When every preferred port is taken, construction throws
// NoFreeUiPortError with one clear message and nothing is left open.
//
// The LAN listener prints a console line for each request and its answer
// (host and path without control characters, any phone token masked). It
// passes paths under /lan/ to the application at all times; paths under
// /static/ and /media/ only while LAN access is switched on in the settings;
// everything else gets 404 without reaching the application.
//
// Both listeners read their connections at once and give up on a client that
// has not sent its request head within the I/O time-out (10 s) or sends its
// body too slowly. On the UI listener request bodies are limited to 1 MiB but
// on the upload routes (sounds, pictures, rules packs: 512 MiB), and a request
// for another host or from another site is refused before its body is read;
// on the LAN listener bodies are limited to 64 KiB. Bodies over 1 MiB wait in
// files under the spool folder. The UI listener keeps 32 open connections at
// most, the LAN listener 64, 8 of them for one client address. stop() and
// stop_lan() wait at most the stop time (2 s) for their threads.
//
// Threads: construct, start, stop, start_lan and stop_lan on one thread (the
// main thread). Requests run on each listener's own serving thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "web/application.h"
#include "web/host_check.h"
#include "web/project_settings.h"

namespace corvanta::web {

class HttpListener;

inline constexpr const char* LAN_HOST = "0.0.0.0";
inline constexpr int LAN_PORT = 8525;
inline constexpr int UI_PORTS[] = {8520, 8521, 8522, 8523, 8524};

// What the LAN firewall rule check reports (ok, created, rule, program).
struct FirewallStatus {
    bool ok = true;
    bool created = false;
    std::string rule;
    std::string program;
};

struct WebHostConfig {
    std::string ui_host = "127.0.0.1";
    std::vector<int> ui_ports{std::begin(UI_PORTS), std::end(UI_PORTS)}; // tried in order; 0: any free port
    std::string lan_host = LAN_HOST;
    int lan_port = LAN_PORT; // 0: any free port
    std::chrono::milliseconds io_timeout{10000};
    std::chrono::milliseconds stop_wait{2000};
    // Where large request bodies wait; empty: BACKEND_PATH/"temp"/"requests".
    std::filesystem::path spool_folder;
    ProjectSettings settings;
    ViewMap views;
    InterfaceAddresses interface_addresses;             // this machine's addresses
    std::function<bool()> lan_access_enabled;           // the settings' "lan_enabled"
    std::function<std::string()> lan_address;           // local_lan_host
    std::function<FirewallStatus()> ensure_firewall;    // the LAN port's firewall rule
    std::function<void(std::string_view)> console;      // one line on the standard output
    std::function<void(std::string_view)> access_log;   // one line on the standard error

    // The real sources for every function above and the settings of this
    // process (ProjectSettings::from_environment).
    static WebHostConfig defaults();
};

class NoFreeUiPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WebHost {
public:
    // Binds the UI port. Throws NoFreeUiPortError; functions left empty in
    // `config` take the defaults.
    explicit WebHost(WebHostConfig config);
    // Stops both listeners (bounded waits).
    ~WebHost();
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>/" (always ends with "/").
    const std::string& url() const { return m_url; }

    // Serves the UI port. Prints "Django server is already running at <url>"
    // when running; throws BindError when the port cannot be bound again after
    // a stop.
    void start();
    bool is_running() const;
    // Prints "Django server is not running" when not running; else
    // "Stopping Django server...", stops (bounded) and "Django server stopped".
    void stop();

    // Opens the LAN listener (whatever the LAN access setting says); throws
    // BindError. A second call only prints the skip line.
    void start_lan();
    // Closes the LAN listener; silent when there is none.
    void stop_lan();
    bool lan_listening() const;
    int lan_port() const;

    const Application& application() const { return *m_app; }

private:
    std::unique_ptr<HttpListener> make_ui_listener(int port) const;

    WebHostConfig m_config;
    std::shared_ptr<const Application> m_app;
    std::unique_ptr<HttpListener> m_ui;
    std::unique_ptr<HttpListener> m_lan;
    int m_port = 0;
    std::string m_url;
};

// This machine's IPv4 address on the LAN ("127.0.0.1" when there is no usable
// network), worked out afresh at each call. Never throws.
std::string local_lan_host();

} // namespace corvanta::web
