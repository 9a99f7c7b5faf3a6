/*
 * Turns events into script text and gives it to the main window and the viewers, or parks it per
 * window until that window has loaded. The target list, the loaded marks and the queues share one
 * mutex, which stays held while scripts are handed to the host; that is what keeps each window's
 * order. The private helpers take no lock themselves and rely on the caller's.
 */
#include "ui/event_forwarder.h"

#include <algorithm>

namespace corvanta::ui {

EventForwarder::EventForwarder(std::weak_ptr<platform::WindowHost> host)
    : m_host(std::move(host))
{
}

std::string EventForwarder::event_script(const events::Event& event)
{
    return "window.eventBus && window.eventBus.publish(" + events::to_json_text(event) + ");";
}

void EventForwarder::forward(const events::Event& event)
{
    // The script is built before the lock is taken, so an event that cannot be written throws
    // before any window has received it.
    publish_script(event_script(event));
}

void EventForwarder::publish_script(const std::string& script)
{
    std::lock_guard lock(m_mutex);
    const auto host = m_host.lock();
    // Without a host the script is dropped, not queued, even for windows still loading.
    if (!host)
        return;
    for (const auto window : targets())
        send(host, window, script);
}

void EventForwarder::set_host(std::weak_ptr<platform::WindowHost> host)
{
    std::lock_guard lock(m_mutex);
    m_host = std::move(host);
}

void EventForwarder::set_main_window(platform::WindowId window)
{
    std::lock_guard lock(m_mutex);
    m_main = window;
}

std::optional<platform::WindowId> EventForwarder::main_window() const
{
    std::lock_guard lock(m_mutex);
    return m_main;
}

void EventForwarder::add_viewer(const std::string& screen_id, platform::WindowId window)
{
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_viewers.begin(), m_viewers.end(), [&](const auto& v) { return v.first == screen_id; });
    // A replaced viewer keeps its place in the list, so the sending order stays the same.
    if (found != m_viewers.end())
        found->second = window;
    else
        m_viewers.emplace_back(screen_id, window);
}

void EventForwarder::remove_viewer(const std::string& screen_id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_viewers, [&](const auto& v) { return v.first == screen_id; });
    // The removed window may still be the main window or show another screen; its queue goes only
    // when no target uses it.
    const auto still_targets = targets();
    std::erase_if(m_waiting, [&](const auto& entry) {
        return std::find(still_targets.begin(), still_targets.end(), entry.first) == still_targets.end();
    });
}

std::optional<platform::WindowId> EventForwarder::viewer(const std::string& screen_id) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& [id, window] : m_viewers)
        if (id == screen_id)
            return window;
    return std::nullopt;
}

void EventForwarder::load_finished(platform::WindowId window)
{
    std::lock_guard lock(m_mutex);
    // Only the first load gets past here; later page changes find the window already marked.
    if (!m_loaded.insert(window).second)
        return;
    auto waiting = m_waiting.extract(window);
    const auto host = m_host.lock();
    if (waiting.empty() || !host)
        return;
    // Handed over under the lock, so a script forwarded meanwhile cannot
    // overtake the ones that waited.
    for (const auto& script : waiting.mapped())
        host->evaluate_script(window, script);
}

void EventForwarder::window_closed(platform::WindowId window)
{
    std::lock_guard lock(m_mutex);
    if (m_main == window)
        m_main.reset();
    std::erase_if(m_viewers, [&](const auto& v) { return v.second == window; });
    // Without this, a reused window id would count as loaded and its scripts would skip the queue.
    m_loaded.erase(window);
    m_waiting.erase(window);
}

std::vector<platform::WindowId> EventForwarder::targets() const
{
    std::vector<platform::WindowId> windows;
    if (m_main)
        windows.push_back(*m_main);
    for (const auto& [id, window] : m_viewers)
        windows.push_back(window);
    return windows;
}

void EventForwarder::send(
    const std::shared_ptr<platform::WindowHost>& host, platform::WindowId window, const std::string& script)
{
    if (m_loaded.count(window))
        host->evaluate_script(window, script);
    else
        m_waiting[window].push_back(script);
}

} // namespace corvanta::ui
