/*
 * Opens the main window on a page of the local UI server and keeps that server running for as long
 * as the window is shown. open_page builds and registers the page API, then serve_main_page starts
 * the server, checks the address and calls back into run_main_window with it. Without a database
 * nothing is started.
 */
#include "ui/main_window.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include <spdlog/spdlog.h>

#include "core/app_info.h"
#include "core/logger.h"
#include "core/paths.h"
#include "ui/page_api.h"
#include "ui/page_script.h"

namespace corvanta::ui {

namespace {

// Division that rounds down where C++ rounds toward zero: -5 by 2 gives quotient -2 and remainder
// -1, so the result is -3.
int floor_div(int a, int b)
{
    const int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool debug_mode()
{
    const char* mode = std::getenv("LOG_MODE");
    return mode && std::string(mode) == "DEBUG";
}

} // namespace

// Shrinks the size to the area, then centres it: 1200x800 in an area from (0, 40) to (1920, 1040)
// lands at x 360, y 140. A larger window takes the area's size and its top left corner.
WindowGeometry clamp_to_work_area(int width, int height, int left, int top, int right, int bottom)
{
    const int ww = right - left;
    const int wh = bottom - top;
    const int w = std::min(width, ww);
    const int h = std::min(height, wh);
    return {w, h, left + floor_div(ww - w, 2), top + floor_div(wh - h, 2)};
}

WindowGeometry fit_window_to_work_area(const platform::WindowHost& host, int width, int height)
{
    const auto area = host.work_area();
    if (!area)
        return {width, height, std::nullopt, std::nullopt};
    return clamp_to_work_area(width, height, area->left, area->top, area->right, area->bottom);
}

void run_main_window(const std::string& url, const std::shared_ptr<PageApi>& api, const HostFactory& make_host,
    const std::function<void(const std::shared_ptr<platform::WindowHost>&)>& on_open, int width, int height)
{
    const std::string origin = platform::origin_of(url);
    auto host = make_host({.ui_origin = origin, .page_script = page_api_script(), .open_external = {}});
    // The API gets its host before the window exists, and the window id before the host runs.
    api->attach_host(host, origin);
    const auto geometry = fit_window_to_work_area(*host, width, height);
    const auto window = host->create_window({.title = std::string(core::APP_NAME),
        .url = url,
        .width = geometry.width,
        .height = geometry.height,
        .x = geometry.x,
        .y = geometry.y});
    api->set_webview_window(window);
    if (on_open)
        on_open(host);
    host->run(debug_mode());
}

void serve_main_page(const std::string& page, const UiServer& server, const std::function<void(const std::string&)>& show)
{
    if (!core::database_exists())
        return;
    const auto logger = core::get_logger("app");
    server.start();
    const std::string url = server.url() + page;
    // Only a plain http address on this machine: a prefix test would also let
    // "http://127.0.0.1.example.net/" through.
    if (!platform::is_local_http(url)) {
        logger->warn("Blocking external URL: {}", url);
        server.stop();
        return;
    }
    // A standard exception from the window is logged here, so the server is still stopped below.
    try {
        show(url);
    } catch (const std::exception& error) {
        logger->critical("Critical error opening webview window: {}", error.what());
    }
    server.stop();
}

void open_page(const std::string& page, const MainWindowParts& parts, int width, int height)
{
    // Checked here as well, so that no API is built or registered without a database.
    if (!core::database_exists())
        return;
    auto api = parts.build_api();
    register_api(api);
    serve_main_page(page, parts.server,
        [&](const std::string& url) { run_main_window(url, api, parts.make_host, {}, width, height); });
}

} // namespace corvanta::ui
