/*
 * Maps each screen id to its viewer window, keeps the set of ids in full screen, and drives the
 * host's windows from both. The host and forwarder are held weakly and locked for each operation,
 * so one that has gone away simply counts as absent. Host calls run after the mutex is released,
 * which means the registry can change in between; methods therefore record their intent first or
 * compare again afterwards.
 */
#include "ui/viewer_windows.h"

#include <algorithm>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "core/logger.h"
#include "ui/event_forwarder.h"

namespace corvanta::ui {

namespace {

std::string not_open(platform::WindowId window)
{
    return "window " + std::to_string(window) + " is not open";
}

} // namespace

ViewerWindows::ViewerWindows()
    : m_logger(core::get_logger("app"))
{
}

void ViewerWindows::set_forwarder(std::weak_ptr<EventForwarder> forwarder)
{
    std::lock_guard lock(m_mutex);
    m_forwarder = std::move(forwarder);
}

void ViewerWindows::set_host(std::weak_ptr<platform::WindowHost> host, std::string ui_origin)
{
    std::lock_guard lock(m_mutex);
    m_host = std::move(host);
    m_ui_origin = std::move(ui_origin);
}

std::shared_ptr<platform::WindowHost> ViewerWindows::host() const
{
    std::lock_guard lock(m_mutex);
    // The shared pointer returned keeps the host alive for the caller's whole operation, after the
    // mutex is released.
    return m_host.lock();
}

std::shared_ptr<EventForwarder> ViewerWindows::forwarder() const
{
    std::lock_guard lock(m_mutex);
    return m_forwarder.lock();
}

void ViewerWindows::window_closed(platform::WindowId window)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_viewers.begin(); it != m_viewers.end(); ++it) {
        if (it->second == window) {
            // The set entry goes first, since the key is read through the iterator, which is
            // invalid once the map entry is erased. The loop must end here for the same reason.
            m_fullscreen.erase(it->first);
            m_viewers.erase(it);
            return;
        }
    }
}

void ViewerWindows::window_maximized(platform::WindowId window)
{
    std::string screen_id;
    {
        std::lock_guard lock(m_mutex);
        const auto found
            = std::find_if(m_viewers.begin(), m_viewers.end(), [&](const auto& v) { return v.second == window; });
        if (found == m_viewers.end() || m_fullscreen.contains(found->first))
            return;
        screen_id = found->first;
        // Marked before the host is called, so a second maximize notice arriving during the call
        // finds the mark and returns. The mark is taken back below if the host refuses or is gone.
        m_fullscreen.insert(screen_id);
    }
    const auto h = host();
    if (h)
        h->restore(window); // a maximized window that cannot be restored still goes full screen
    if (h && h->set_fullscreen(window, true))
        return;
    {
        std::lock_guard lock(m_mutex);
        m_fullscreen.erase(screen_id);
    }
    m_logger->warn("Virtual screen viewer fullscreen failed: {}", not_open(window));
}

std::optional<platform::WindowId> ViewerWindows::forget(
    const std::string& screen_id, std::optional<platform::WindowId> only)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_viewers.find(screen_id);
    // With `only`, the entry goes just when it still holds that window: if the caller saw window 5
    // and the screen now has 7, nothing is dropped. Without it, a missing viewer still has any
    // leftover full-screen mark cleared.
    if (found == m_viewers.end() || (only && found->second != *only)) {
        if (!only)
            m_fullscreen.erase(screen_id);
        return std::nullopt;
    }
    const auto window = found->second;
    m_viewers.erase(found);
    m_fullscreen.erase(screen_id);
    if (const auto f = m_forwarder.lock())
        f->remove_viewer(screen_id);
    return window;
}

bool ViewerWindows::bring_up(const std::string& screen_id)
{
    const auto window = viewer(screen_id);
    if (!window)
        return false;
    const auto h = host();
    // Both steps must succeed. Without a host, or after a refusal, the entry is dropped so that a
    // following open() can register a new window.
    if (h && h->restore(*window) && h->show(*window))
        return true;
    // A newer viewer of the screen, opened meanwhile, stays.
    forget(screen_id, *window);
    return false;
}

void ViewerWindows::open(const std::string& screen_id, const std::string& title)
{
    std::string origin;
    {
        std::lock_guard lock(m_mutex);
        origin = m_ui_origin;
    }
    const auto h = host();
    if (!h)
        throw std::runtime_error("no window host is attached");
    // The UI server's base address ends in "/"; the server reads the doubled
    // slash before the path as one.
    platform::WindowSetup setup;
    setup.title = title;
    setup.url = origin + "/" + "/virtual_screens/" + screen_id + "/view";
    setup.width = VIEWER_WIDTH;
    setup.height = VIEWER_HEIGHT;
    const auto window = h->open_window(setup);
    std::optional<platform::WindowId> earlier;
    {
        std::lock_guard lock(m_mutex);
        // emplace leaves an existing entry alone, which settles a race between two callers. If
        // another thread registered window 4 while this one was opening 5, `added` is false,
        // `earlier` becomes 4, and 5 is destroyed below.
        const auto [found, added] = m_viewers.emplace(screen_id, window);
        if (added) {
            if (const auto f = m_forwarder.lock())
                f->add_viewer(screen_id, window);
        } else {
            earlier = found->second;
        }
    }
    if (earlier) {
        // Another call opened one first: one viewer per screen.
        h->destroy(window);
        h->restore(*earlier);
        h->show(*earlier);
    }
}

bool ViewerWindows::exit_fullscreen(const std::string& screen_id)
{
    platform::WindowId window = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_fullscreen.contains(screen_id))
            return false;
        const auto found = m_viewers.find(screen_id);
        if (found == m_viewers.end()) {
            m_fullscreen.erase(screen_id);
            return false;
        }
        window = found->second;
    }
    const auto h = host();
    // The mark is cleared only after both host calls succeed, so after a refusal a later attempt
    // still passes the test at the top.
    if (!h || !h->set_fullscreen(window, false) || !h->restore(window)) {
        m_logger->warn("Virtual screen viewer exit fullscreen failed: {}", not_open(window));
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_fullscreen.erase(screen_id);
    return true;
}

void ViewerWindows::close(const std::string& screen_id)
{
    // The entry is removed before the window is destroyed, so a close notice from the host for
    // this window finds nothing left to remove.
    const auto window = forget(screen_id);
    if (!window)
        return;
    if (const auto h = host())
        h->destroy(*window);
}

void ViewerWindows::publish_script(const std::string& script)
{
    if (const auto f = forwarder())
        f->publish_script(script);
}

std::optional<platform::WindowId> ViewerWindows::viewer(const std::string& screen_id) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_viewers.find(screen_id);
    return found == m_viewers.end() ? std::nullopt : std::optional<platform::WindowId>(found->second);
}

bool ViewerWindows::is_fullscreen(const std::string& screen_id) const
{
    std::lock_guard lock(m_mutex);
    return m_fullscreen.contains(screen_id);
}

} // namespace corvanta::ui
