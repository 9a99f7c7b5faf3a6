/*
 * Holds one process-wide weak reference to an event bus and turns a settings save into a
 * full-restart event on it. Registration stores the reference under a mutex; publishing turns it
 * into a shared pointer, queues the event and reports the outcome as a bool. Until a bus is
 * registered, publishing gives false.
 */
#include "web/settings_event.h"

#include <exception>
#include <mutex>

#include "core/logger.h"
#include "events/event.h"
#include "events/event_bus.h"

namespace corvanta::web {

namespace {

struct Registration {
    std::mutex mutex;
    std::weak_ptr<events::EventBus> bus;
};

Registration& registration()
{
    static auto* instance = new Registration(); // never destroyed: request threads may still ask
    return *instance;
}

} // namespace

void register_runtime_event_bus(std::weak_ptr<events::EventBus> bus)
{
    std::lock_guard lock(registration().mutex);
    registration().bus = std::move(bus);
}

bool publish_settings_changed_event(const data::AppSettings&)
{
    auto logger = core::get_logger("app");
    std::shared_ptr<events::EventBus> bus;
    {
        // The lock covers only the promotion to a shared_ptr, which then keeps the bus alive
        // through publish() after the mutex is released.
        std::lock_guard lock(registration().mutex);
        bus = registration().bus.lock();
    }
    if (!bus) {
        logger->warn("App runtime not available, settings change event not published");
        return false;
    }
    try {
        bus->publish(events::make_event(events::SettingsChangedEvent{.full_restart = true}));
        logger->info("Settings changed event published from UI");
        return true;
    } catch (const std::exception& error) {
        logger->error("Failed to publish settings changed event: {}", error.what());
        return false;
    }
}

} // namespace corvanta::web
