// The entry of the window module: the program loads this module and calls the
// factory below to get its desktop window host. Symbols of the program that
// the host uses (logging, threads, JSON text) resolve against the program.
#include <memory>
#include <utility>

#include "platform/gtk/gtk_window_host.h"

extern "C" __attribute__((visibility("default"))) void corvanta_make_window_host(
    corvanta::platform::WindowHostOptions* options, std::shared_ptr<corvanta::platform::WindowHost>* host)
{
    *host = corvanta::platform::make_gtk_window_host(std::move(*options));
}
