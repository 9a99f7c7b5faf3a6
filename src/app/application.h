#pragma once
// The hub's run from configured logging to the end of shut-down, on the main
// thread: build and start the runtime, bring up the LAN listener and the main
// window, and when the window closes take everything down in order.
#include <string>

namespace corvanta::web {
class WebHost;
}

namespace corvanta::app {

class WindowOpener;

// Start-up errors leave after stopping what had been started; an error while
// the LAN listener or the window run leaves after the full shut-down.
void run_full_application(web::WebHost& web_host, WindowOpener& window);

// Starts the local web server and runs the main window on `page` until it
// closes, then stops the server. Returns at once, opening nothing, when the
// database file does not exist. A failure of the window is logged as critical
// and the server stopped; then it reaches the caller, so that the process ends
// with an error. A window that found no graphical display reaches it as a
// std::runtime_error whose text says, in one line, what the window needs.
void open_page(web::WebHost& web_host, WindowOpener& window, const std::string& page);

} // namespace corvanta::app

namespace corvanta::app {

// Empty when a listener could be bound to host:port now, otherwise the reason
// ("cannot listen on <host>:<port>"), as starting the LAN listener would fail.
std::string lan_port_problem(const std::string& host, int port);

} // namespace corvanta::app
