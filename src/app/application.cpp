/*
 * Runs the hub in two phases that treat errors differently. While the runtime is being built, a
 * failure stops the usage thread and the main loop and leaves at once; after that, a failure is
 * kept until the whole shut-down has run and is then rethrown. open_page() does the same on a
 * smaller scale for the window, whose exception passes through the page-serving code before it is
 * raised again here. lan_port_problem() stands apart and only tries out a socket.
 */
#include "app/application.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <spdlog/logger.h>

#include "app/app_context.h"
#include "app/main_loop.h"
#include "app/window_opener.h"
#include "cloud/usage_report.h"
#include "core/logger.h"
#include "core/logging_setup.h"
#include "core/paths.h"
#include "core/start_trace.h"
#include "devices/device_manager.h"
#include "devices/settings_accessor.h"
#include "platform/window_host.h"
#include "rules/rules_manager.h"
#include "states/state_manager.h"
#include "ui/main_window.h"
#include "util/console.h"
#include "views/pack_temp.h"
#include "views/rules_pack.h"
#include "web/settings_event.h"
#include "web/web_host.h"

namespace corvanta::app {

namespace {

// Rules-pack imports hand their new states and rules to the registered
// context's stores (the rules manager only while it is set).
void register_pack_runtime()
{
    // The context is looked up at each call, not captured, so an import before registration gets
    // nothing.
    views::register_pack_runtime([]() -> std::optional<views::PackRuntime> {
        auto context = get_runtime();
        if (!context)
            return std::nullopt;
        // The state manager pointer shares ownership of the whole context, so neither can vanish
        // during an import.
        return views::PackRuntime{
            std::shared_ptr<states::StateManager>(context, &context->state_manager()), context->rules_manager()};
    });
}

// What a window that found no display needs, in one line.
std::string display_needed()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable set to an empty string counts as unset.
    const bool named = (display && *display) || (wayland && *wayland);
    if (!named)
        return "the window needs a graphical desktop, and DISPLAY is not set";
    // DISPLAY wins when both are set. With DISPLAY empty and WAYLAND_DISPLAY at "wayland-0", the
    // text names WAYLAND_DISPLAY=wayland-0.
    const std::string name = display && *display ? std::string("DISPLAY=") + display
                                                 : std::string("WAYLAND_DISPLAY=") + wayland;
    return "the window needs a graphical desktop, and the display " + name + " cannot be opened";
}

} // namespace

void open_page(web::WebHost& web_host, WindowOpener& window, const std::string& page)
{
    const auto start = [&web_host] {
        web_host.start();
        core::mark_start_step("UI server serving");
    };
    // The address is a callback because the server has not started at this point. The callbacks
    // refer to web_host by reference, so they must not be kept beyond its life.
    const ui::UiServer server{start, [&web_host] { return web_host.url(); }, [&web_host] { web_host.stop(); }};
    std::exception_ptr window_failure;
    ui::serve_main_page(page, server, [&window, &window_failure](const std::string& url) {
        try {
            window.run(url);
        } catch (...) {
            // Logged as critical on the way out, and the server stopped; the
            // caller still learns of it once that is done.
            window_failure = std::current_exception();
            throw;
        }
    });
    // Reached when serve_main_page() returns normally, which it can do even though the window
    // threw; the saved exception tells the two cases apart.
    if (!window_failure)
        return;
    // Rethrown to sort it by type: a missing display becomes a readable message, and every other
    // exception leaves with its own type.
    try {
        std::rethrow_exception(window_failure);
    } catch (const platform::DisplayUnavailable&) {
        throw std::runtime_error(display_needed());
    }
}

void run_full_application(web::WebHost& web_host, WindowOpener& window)
{
    core::configure_startup_logging();
    core::mark_start_step("logging configured");
    devices::SettingsAccessor& settings_accessor = devices::SettingsAccessor::instance();

    std::shared_ptr<AppContext> dependencies;
    std::shared_ptr<MainLoop> main_loop;
    try {
        dependencies = AppContext::create();
        core::mark_start_step("context built");
        set_runtime(dependencies);
        web::register_runtime_event_bus(dependencies->shared_event_bus());
        register_pack_runtime();
        views::clear_pack_temp_folder(); // what a crash left of earlier packs
        // The thread is given a pointer that shares ownership of the context, so the device
        // manager cannot be destroyed while the thread holds it.
        if (devices::DeviceManager* manager = dependencies->device_manager())
            cloud::start_usage_data_thread(std::shared_ptr<const devices::DeviceManager>(dependencies, manager));
        auto rules_manager = make_rules_manager(dependencies);
        // Stored before the main loop starts, so code that asks the context for the rules manager
        // finds it from then on.
        dependencies->set_rules_manager(rules_manager);
        core::mark_start_step("rules manager built");
        main_loop = MainLoop::create(dependencies, rules_manager, settings_accessor);
        set_main_loop(main_loop);
        main_loop->start();
        core::mark_start_step("main loop started");
    } catch (...) {
        // Nothing half-started stays running behind the error.
        cloud::stop_usage_data_thread();
        // Null when the failure came before the loop was created.
        if (main_loop)
            main_loop->stop();
        throw;
    }

    std::exception_ptr failure;
    try {
        util::console_line("[main] starting LAN server for mobile pairing");
        // Comes before the window because open_page() does not return until the window closes.
        web_host.start_lan();
        core::mark_start_step("LAN listener started");
        const std::string startup_page = settings_accessor.get_startup_page();
        core::mark_start_step("start page read");
        open_page(web_host, window, startup_page);
    } catch (...) {
        failure = std::current_exception();
    }

    // Both stops are needed here even though open_page() stops the server itself: an error from
    // the LAN start or the settings read skips that call. The temporary packs are cleared only
    // after the listeners have been stopped.
    web_host.stop_lan();
    web_host.stop();
    views::clear_pack_temp_folder(); // what packs cut off by the stop left
    cloud::stop_usage_data_thread();
    main_loop->stop();
    // The registry still owns the context after this function, so its destructor cannot be relied
    // on to release the rules manager here.
    dependencies->set_rules_manager(nullptr);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace corvanta::app

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvanta::app {

// Binds and listens on a trial socket, then closes it. The answer describes that moment only;
// another process can take the port before the real listener starts.
std::string lan_port_problem(const std::string& host, int port)
{
    const std::string where = "cannot listen on " + host + ":" + std::to_string(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return where + ": " + std::strerror(errno);
    // Without address reuse, connections of an earlier run still in TIME_WAIT could make a free
    // port look taken.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port must lie within 0 to 65535: the cast keeps the low 16 bits, so 65537 would test
    // port 1. Port 0 asks for whichever port is free.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The text is built before close(), which may overwrite errno. A host name such as "localhost"
    // is reported as not being an IPv4 address, as inet_pton() resolves no names.
    std::string problem;
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        problem = where + ": not an IPv4 address";
    else if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd, 1) != 0)
        problem = where + ": " + std::strerror(errno);
    ::close(fd);
    return problem;
}

} // namespace corvanta::app
