#pragma once
// Pushes bus events into the hub's open pages. Each event becomes one line of
// script, "window.eventBus && window.eventBus.publish(<event JSON>);", which
// is run in every target window: the main window, then the screen viewers in
// the order they were opened.
//
// Nothing here waits for a page: a window's scripts are handed to the window
// host, which runs them on its main thread. Until a window's first page has
// finished loading its scripts wait in a queue of that window and are handed
// over, in order, when the load finishes; later page changes do not hold
// them. A window that closes leaves every target list and its queue is
// dropped.
//
// Threads: every method may be called from any thread; forwarding keeps the
// order of the calls for each window. The host is held weakly and told only
// through WindowHost::evaluate_script, which never calls back into this
// object.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "events/event.h"
#include "platform/window_host.h"

namespace corvanta::ui {

class EventForwarder {
public:
    explicit EventForwarder(std::weak_ptr<platform::WindowHost> host);

    // The script that hands `event` to a page's event bus. Throws when the
    // event cannot be written as JSON.
    static std::string event_script(const events::Event& event);

    // Sends `event` to the targets; the bus's UI forwarder.
    void forward(const events::Event& event);
    // Sends a script to the targets as it stands.
    void publish_script(const std::string& script);

    void set_host(std::weak_ptr<platform::WindowHost> host);
    void set_main_window(platform::WindowId window);
    std::optional<platform::WindowId> main_window() const;
    // A viewer of the screen `screen_id` (replacing an earlier one of that
    // screen) and its removal.
    void add_viewer(const std::string& screen_id, platform::WindowId window);
    void remove_viewer(const std::string& screen_id);
    std::optional<platform::WindowId> viewer(const std::string& screen_id) const;

    // From the host: a page of `window` has finished loading.
    void load_finished(platform::WindowId window);
    // From the host: `window` is gone.
    void window_closed(platform::WindowId window);

private:
    std::vector<platform::WindowId> targets() const;
    // Hands the script to the host now, or keeps it for after the window's
    // first load (under m_mutex).
    void send(const std::shared_ptr<platform::WindowHost>& host, platform::WindowId window, const std::string& script);

    mutable std::mutex m_mutex;
    std::weak_ptr<platform::WindowHost> m_host;
    std::optional<platform::WindowId> m_main;
    std::vector<std::pair<std::string, platform::WindowId>> m_viewers;
    std::set<platform::WindowId> m_loaded;
    std::map<platform::WindowId, std::vector<std::string>> m_waiting;
};

} // namespace corvanta::ui
