/*
 * Waits on a stop token as the headless window's close latch, and picks the window from an
 * environment variable.
 */
#include "app/window_opener.h"

#include <cstdlib>
#include <string_view>

namespace corvanta::app {

void HeadlessWindow::run(const std::string&) { m_closed.token().wait(); }

void HeadlessWindow::close() { m_closed.request_stop(); }

std::unique_ptr<WindowOpener> select_window_opener(std::unique_ptr<WindowOpener> desktop)
{
    const char* headless = std::getenv(HEADLESS_ENV);
    // Any other value, such as "true", keeps `desktop`, even a null one.
    if (headless && std::string_view(headless) == "1")
        return std::make_unique<HeadlessWindow>();
    return desktop;
}

} // namespace corvanta::app
