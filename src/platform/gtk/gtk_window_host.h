#pragma once
// The window host of the Linux desktop: GTK 3 windows, each holding one
// WebKitGTK view. Pages keep no cookies or storage between runs (an ephemeral
// web context). Navigation stays on the UI origin; a link to any other address
// opens in the user's browser, and other loads off the origin are refused.
//
// Page calls: on pages of the UI origin the host defines
// `window.hub.post(text)`; the message reaches the host through a script world
// of its own that the page's scripts and frames cannot reach, and the reply
// goes back through the same way.
//
// The thread that builds the host is its main thread (GTK is initialised
// there). Destroy the host on that thread, after run() has returned.
#include <memory>

#include "platform/window_host.h"

namespace corvanta::platform {

// Throws std::runtime_error when GTK cannot open a display.
std::shared_ptr<WindowHost> make_gtk_window_host(WindowHostOptions options);

} // namespace corvanta::platform
