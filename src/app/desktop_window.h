#pragma once
// The main window on the Linux desktop: a GTK/WebKit window on the local UI,
// whose pages reach the hub through the page API and receive the bus's events.
#include <memory>
#include <mutex>
#include <string>

#include "app/window_opener.h"

namespace corvanta::platform {
class WindowHost;
}

namespace corvanta::app {

class DesktopWindow final : public WindowOpener {
public:
    // Main thread: opens the window and runs its loop until it closes. The page
    // API is built from the registered application context.
    void run(const std::string& url) override;
    // Any thread: closes the open window, or makes run() return at once.
    void close() override;

private:
    std::mutex m_mutex;
    std::shared_ptr<platform::WindowHost> m_host;
    bool m_closed = false;
};

} // namespace corvanta::app
