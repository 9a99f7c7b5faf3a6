#pragma once
// The main window: the hub's user interface on the PC. open_page starts the UI
// server, opens one window of the window host on a page of it with the page
// API as the page's way into the hub, runs the host's loop until the last
// window has closed, and stops the UI server again. The program ends after it.
//
// Threads: open_page runs on the main thread, which the host's loop holds
// for the life of the window.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/window_host.h"

namespace corvanta::ui {

class PageApi;

inline constexpr int DEFAULT_WINDOW_WIDTH = 1000;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 900;

// Width, height and, when known, the position of a window.
struct WindowGeometry {
    int width = 0;
    int height = 0;
    std::optional<int> x;
    std::optional<int> y;
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// Shrinks the size to the work area (right and bottom one past the last
// pixel) and centres the window in it.
WindowGeometry clamp_to_work_area(int width, int height, int left, int top, int right, int bottom);

// clamp_to_work_area on the host's primary work area; the size unchanged and
// no position when the host cannot tell the work area. Main thread.
WindowGeometry fit_window_to_work_area(const platform::WindowHost& host, int width, int height);

// The UI server as the main window uses it.
struct UiServer {
    std::function<void()> start;          // does nothing when it runs already
    std::function<std::string()> url;     // its base address, ending in "/"
    std::function<void()> stop;
};

// Builds the window host for the UI server's origin.
using HostFactory = std::function<std::shared_ptr<platform::WindowHost>(platform::WindowHostOptions)>;

// Opens one window of a host from `make_host` on `url` with `api` as its
// pages' way into the hub, hands the host to `on_open` (which may keep it to
// close the window from another thread), and runs the host's loop until the
// last window has closed. Main thread; errors reach the caller.
void run_main_window(const std::string& url, const std::shared_ptr<PageApi>& api, const HostFactory& make_host,
    const std::function<void(const std::shared_ptr<platform::WindowHost>&)>& on_open,
    int width = DEFAULT_WINDOW_WIDTH, int height = DEFAULT_WINDOW_HEIGHT);

struct MainWindowParts {
    UiServer server;
    // Builds the page API object of the window (registered for get_api).
    std::function<std::shared_ptr<PageApi>()> build_api;
    HostFactory make_host;
};

// The steps around showing a page of the UI server: nothing when the database
// does not exist; otherwise starts the server, refuses (with a warning on
// "app") an address that is not a plain http address on this machine, calls
// `show` with the page's address — an error of it is logged on "app" as
// critical and ends the call normally — and stops the server again.
void serve_main_page(const std::string& page, const UiServer& server, const std::function<void(const std::string&)>& show);

// Opens the main window on `page` (a path of the UI server without a leading
// slash) and returns once the host's loop has ended. Returns at once when the
// database does not exist. An error while opening or running the window is
// logged on "app" and ends the call normally; errors of building the page API
// or starting the server reach the caller.
void open_page(const std::string& page, const MainWindowParts& parts, int width = DEFAULT_WINDOW_WIDTH,
    int height = DEFAULT_WINDOW_HEIGHT);

} // namespace corvanta::ui
