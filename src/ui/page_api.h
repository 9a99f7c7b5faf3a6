#pragma once
// PageApi: the one object through which the hub's pages call into the hub.
// The main window builds it (open_page) and hands it to the window host as
// the receiver of page calls; screen viewer windows share it, and the phone
// API reaches its services through get_api().
//
// A page call names a method of the page contract (page_methods.h) and passes
// its arguments by position. The call is answered only when the page that
// made it is on the UI server's origin; any other page gets no answer. The
// reply is the method's result as JSON; an error thrown by the method fails
// the page's call with the error's message.
//
// Events: once the main window is handed over, the object's EventForwarder is
// the event bus's UI forwarder, so every dispatched event reaches the open
// pages (event_forwarder.h).
//
// Threads: page calls arrive on the host's worker threads, several at once;
// the object adds no lock of its own around the services. attach_host and
// set_webview_window run on the main thread before the host's loop.
//
// Lifetimes: always owned by a shared_ptr (create()). The bus and the host
// hold it, or its forwarder, weakly. The event bus must outlive the object.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_host.h"
#include "ui/event_forwarder.h"
#include "ui/page_services.h"

namespace spdlog {
class logger;
}

namespace corvanta::events {
class EventBus;
}

namespace corvanta::ui {

class PageApi : public platform::WindowEvents, public std::enable_shared_from_this<PageApi> {
public:
    static std::shared_ptr<PageApi> create(PageServices services, events::EventBus& event_bus);

    const PageServices& services() const { return m_services; }
    EventForwarder& forwarder() { return *m_forwarder; }

    // Makes this object the receiver of the host's page calls and window news
    // and the target of its scripts. Pages of `ui_origin` alone are answered.
    void attach_host(std::shared_ptr<platform::WindowHost> host, std::string ui_origin);
    // Remembers the main window and registers the event forwarder with the
    // event bus (replacing any earlier one). Events dispatched before reach no
    // page.
    void set_webview_window(platform::WindowId window);

    // The host and main window that dialogs open on; nothing before both are
    // known or after the host is gone.
    std::optional<DialogParent> dialog_parent() const;

    // Runs the page method `method` with the page's arguments. Never throws.
    platform::PageReply call(std::string_view method, const std::vector<Value>& arguments);

    // Page method: closes the oldest open window of the host (the main window
    // while it is open). Throws when no window is open.
    Value close_window();

    // platform::WindowEvents
    std::optional<platform::PageReply> page_call(const platform::PageCall& call) override;
    void load_finished(platform::WindowId window) override;
    void window_closed(platform::WindowId window) override;
    void window_maximized(platform::WindowId window) override;

private:
    PageApi(PageServices services, events::EventBus& event_bus);

    PageServices m_services;
    events::EventBus& m_event_bus;
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<EventForwarder> m_forwarder;

    mutable std::mutex m_mutex; // guards the two below
    std::weak_ptr<platform::WindowHost> m_host;
    std::string m_ui_origin;
};

// The process's page API object: the registered one, else one built by the
// factory (at most once), else null.
std::shared_ptr<PageApi> get_api();
// Registers `api` as the object get_api hands out from now on.
void register_api(std::shared_ptr<PageApi> api);
// How get_api builds an object before the main window's is registered (from
// the application's registered context); empty: it builds none.
void set_api_factory(std::function<std::shared_ptr<PageApi>()> factory);

} // namespace corvanta::ui
