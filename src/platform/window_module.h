#pragma once
// The desktop window host lives in a module of its own beside the program
// ("libcorvanta_window.so"), loaded the first time a window is opened: a hub
// that runs without a window never maps GTK and WebKit, which keeps its start
// quick and its memory small.
//
// Only the module in the program's own folder is loaded, by absolute path; no
// library search path is consulted. The module stays loaded until the process
// ends (hosts it made hold code of the module).
#include <memory>

#include "platform/window_host.h"

namespace corvanta::platform {

// The file name of the module.
inline constexpr const char* WINDOW_MODULE_NAME = "libcorvanta_window.so";

// The name of the module's factory:
//   extern "C" void corvanta_make_window_host(WindowHostOptions*, std::shared_ptr<WindowHost>*)
// which builds a host from the options (moving from them) or throws.
inline constexpr const char* WINDOW_MODULE_FACTORY = "corvanta_make_window_host";

// A desktop window host built by the module. Throws std::runtime_error when the
// module cannot be loaded (with the loader's reason) and whatever the host's
// own construction throws (no display, for one).
std::shared_ptr<WindowHost> load_desktop_window_host(WindowHostOptions options);

} // namespace corvanta::platform
