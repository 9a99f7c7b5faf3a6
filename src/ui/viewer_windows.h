#pragma once
// ViewerWindows: the screen viewer windows of one page API object and the
// script publishing to all of its windows. A viewer is a window of the page
// API's host on the viewer page of one virtual screen; at most one is open
// per screen id. When the user maximizes a viewer it goes full screen instead;
// exit_fullscreen brings it back.
//
// The page API tells the object of its host and event forwarder and passes on
// the host's window news; the virtual-screen and phone groups use the rest.
// Before a host is attached every viewer operation finds nothing open and
// opening one throws.
//
// Threads: every method may be called from any thread. One lock guards the
// registry and the full-screen set; it is never held while calling into the
// host or the forwarder. Window operations that fail are logged on "app" as
// warnings.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/window_host.h"

namespace spdlog {
class logger;
}

namespace corvanta::ui {

class EventForwarder;

inline constexpr int VIEWER_WIDTH = 1280;
inline constexpr int VIEWER_HEIGHT = 720;

class ViewerWindows {
public:
    ViewerWindows();

    // From the page API.
    void set_forwarder(std::weak_ptr<EventForwarder> forwarder);
    // `ui_origin`: the UI server's origin ("http://127.0.0.1:8520").
    void set_host(std::weak_ptr<platform::WindowHost> host, std::string ui_origin);
    void window_closed(platform::WindowId window);
    // A maximized viewer goes full screen (once: a viewer in full screen
    // ignores the news).
    void window_maximized(platform::WindowId window);

    // Restores and shows the open viewer of `screen_id`; false when there is
    // none, or when the host no longer has its window (the viewer is then
    // forgotten).
    bool bring_up(const std::string& screen_id);
    // Opens the viewer of `screen_id`, titled `title`, on the UI server's
    // "/virtual_screens/<screen_id>/view". When another viewer of the screen
    // was opened meanwhile, that one is kept and brought up and the new
    // window closed. Throws when the window cannot be opened.
    void open(const std::string& screen_id, const std::string& title);
    // Whether the viewer of `screen_id` left full screen: false when it was
    // not in full screen, has no window (then it is no longer counted as in
    // full screen) or the host refused (it stays counted as in full screen).
    bool exit_fullscreen(const std::string& screen_id);
    // Forgets the viewer of `screen_id` and closes its window.
    void close(const std::string& screen_id);

    // Runs `script` in the main window and in every viewer.
    void publish_script(const std::string& script);

    // The viewer's window, or none.
    std::optional<platform::WindowId> viewer(const std::string& screen_id) const;
    bool is_fullscreen(const std::string& screen_id) const;

private:
    std::shared_ptr<platform::WindowHost> host() const;
    std::shared_ptr<EventForwarder> forwarder() const;
    // Drops the viewer from the registry, the full-screen set and the
    // script targets and answers its window; with `only`, just when its
    // window is that one.
    std::optional<platform::WindowId> forget(
        const std::string& screen_id, std::optional<platform::WindowId> only = std::nullopt);

    std::shared_ptr<spdlog::logger> m_logger;

    mutable std::mutex m_mutex; // guards all below
    std::weak_ptr<platform::WindowHost> m_host;
    std::weak_ptr<EventForwarder> m_forwarder;
    std::string m_ui_origin;
    std::map<std::string, platform::WindowId> m_viewers;
    std::set<std::string> m_fullscreen; // ids of m_viewers only
};

} // namespace corvanta::ui
