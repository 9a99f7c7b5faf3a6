#pragma once
// The keyboard manager: while it runs, every key-down on the desktop (through
// the global key hook, whichever window has the focus) becomes one
// KeyPressEvent on the event bus. It only observes; the key still reaches the
// focused program. No filtering, debouncing or modifier handling: a key held
// down gives as many events as the hook reports key-downs.
//
// Typed keys are private: nothing here logs a key code or name (and the bus
// logs key-press events without their key fields).
//
// Threads: start() and stop() come from any thread, not concurrently
// (BaseManager). The hook's callback runs on the hook's own thread and only
// queues the event on the bus. The bus must outlive the manager.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/base_manager.h"

namespace corvanta::events {
class EventBus;
}
namespace corvanta::platform {
class KeyHook;
struct KeyDown;
} // namespace corvanta::platform

namespace corvanta::keyboard {

class KeyboardManager final : public core::BaseManager {
public:
    // Listens through the X11 hook of $DISPLAY; nothing is hooked before start().
    explicit KeyboardManager(events::EventBus& bus);
    KeyboardManager(events::EventBus& bus, std::shared_ptr<platform::KeyHook> hook);
    // Stops the manager if it runs.
    ~KeyboardManager() override;

    // Registers the key-down callback. A hook that cannot be installed throws
    // platform::KeyHookError to the caller; `running` is true by then.
    void start() override;
    // Removes the callback; no event is published once it returns.
    void stop() override;

    // Any thread: true while the hook is installed and its key-downs reach
    // the bus, i.e. from a start() that installed it to the next stop(). A
    // start() whose hook failed leaves `running` true but this false.
    bool listening() const { return m_listening.load(); }

private:
    events::EventBus& m_bus;
    std::shared_ptr<platform::KeyHook> m_hook;
    std::atomic<bool> m_listening{false};
};

// The event fields of a key-down: its scan code, or -1 without one; its name,
// or "unknown" without one.
std::pair<std::int64_t, std::string> extract_key_info(const platform::KeyDown& key);

// Publishes KeyPressEvent{key_code = scan_code, key_name = name} on `bus`.
void publish_key_event(events::EventBus& bus, std::int64_t scan_code, std::string name);

} // namespace corvanta::keyboard
