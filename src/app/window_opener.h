#pragma once
// The main window as the process entry sees it: open it on the local UI's
// address and give it the main thread until it closes. close() may be called
// from any thread (the signal watcher does), also before run(); run() then
// returns at once.
#include <memory>
#include <string>

#include "util/stop_token.h"

namespace corvanta::app {

class WindowOpener {
public:
    virtual ~WindowOpener() = default;
    virtual void run(const std::string& url) = 0;
    virtual void close() = 0;
};

// Opens no window: waits on the calling thread until close() is called.
class HeadlessWindow final : public WindowOpener {
public:
    void run(const std::string& url) override;
    void close() override;

private:
    util::StopSource m_closed;
};

// Set to "1" by tests (and only by them) to run the hub with no desktop window.
inline constexpr const char* HEADLESS_ENV = "CORVANTA_TEST_HEADLESS";

// The headless window when the test setting asks for it, otherwise `desktop`.
std::unique_ptr<WindowOpener> select_window_opener(std::unique_ptr<WindowOpener> desktop);

} // namespace corvanta::app
