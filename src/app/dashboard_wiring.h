#pragma once
// The dashboard service over the running hub: its device registry, event bus,
// keyboard and sound managers come from the application context at each
// call, and its smart-home switch drives the main loop.
#include <memory>

namespace corvanta::devices {
class SettingsAccessor;
}
namespace corvanta::ui {
class DashboardService;
}

namespace corvanta::app {

class AppContext;
class MainLoop;

// `main_loop` may be null; without `settings_accessor` the shared one is read.
// The service keeps the context and the loop alive.
std::shared_ptr<ui::DashboardService> make_dashboard_service(std::shared_ptr<AppContext> context,
    std::shared_ptr<MainLoop> main_loop, devices::SettingsAccessor* settings_accessor = nullptr);

} // namespace corvanta::app
