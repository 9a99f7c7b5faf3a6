/*
 * Connects the platform's key hook to the event bus for as long as the manager runs. start() gives
 * the hook a callback that passes each key-down through extract_key_info and publish_key_event,
 * and stop() takes it off again. BaseManager's running state lets a repeated start() or stop()
 * return early.
 */
#include "keyboard/keyboard_manager.h"

#include <spdlog/spdlog.h>

#include "events/event.h"
#include "events/event_bus.h"
#include "platform/key_hook.h"

namespace corvanta::keyboard {

KeyboardManager::KeyboardManager(events::EventBus& bus)
    : KeyboardManager(bus, platform::make_x11_key_hook())
{
}

KeyboardManager::KeyboardManager(events::EventBus& bus, std::shared_ptr<platform::KeyHook> hook)
    : BaseManager("KeyboardManager")
    , m_bus(bus)
    , m_hook(std::move(hook))
{
}

KeyboardManager::~KeyboardManager()
{
    try {
        stop();
    } catch (...) {
        // A hook that fails to come off at exit has nothing left to report to.
    }
}

void KeyboardManager::start()
{
    if (running())
        return;
    BaseManager::start();
    // The callback holds the bus's address and not `this`, so a key-down touches no member of the
    // manager.
    m_hook->on_press([bus = &m_bus](const platform::KeyDown& key) {
        auto [scan_code, name] = extract_key_info(key);
        publish_key_event(*bus, scan_code, std::move(name));
    });
    m_listening.store(true);
    logger().info("KeyboardManager started listening");
}

void KeyboardManager::stop()
{
    // After a start() whose hook failed, running() is still true, so stop() gets past this check
    // and resets both states.
    if (!running())
        return;
    BaseManager::stop();
    m_listening.store(false);
    m_hook->unhook_all();
    logger().info("KeyboardManager stopped listening");
}

std::pair<std::int64_t, std::string> extract_key_info(const platform::KeyDown& key)
{
    return {key.scan_code.value_or(-1), key.name.value_or("unknown")};
}

void publish_key_event(events::EventBus& bus, std::int64_t scan_code, std::string name)
{
    bus.publish(events::make_event(events::KeyPressEvent{scan_code, std::move(name)}));
}

} // namespace corvanta::keyboard
