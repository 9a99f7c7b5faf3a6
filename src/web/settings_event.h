#pragma once
// Telling the running hub that the user saved the settings: a settings-changed
// event asking for a full restart goes on the hub's event bus, whose dispatch
// thread later reloads the settings and restarts the managers.
//
// The web layer does not own the bus: the application registers it once it
// has built its context, and the web layer keeps only a weak reference.
// Callable from any thread.
#include <memory>

namespace corvanta::data {
struct AppSettings;
}
namespace corvanta::events {
class EventBus;
}

namespace corvanta::web {

// Makes `bus` the bus that settings changes go to (an empty pointer: none).
void register_runtime_event_bus(std::weak_ptr<events::EventBus> bus);

// Queues SettingsChangedEvent{full_restart = true} on the registered bus and
// logs "Settings changed event published from UI" (info, "app"); true. With no
// live bus it logs the warning "App runtime not available, settings change
// event not published" and returns false; a failure to build or queue the
// event is logged as "Failed to publish settings changed event: <error>" and
// gives false. `settings_instance`, the record just saved, is not read.
bool publish_settings_changed_event(const data::AppSettings& settings_instance);

} // namespace corvanta::web
