#pragma once
// A window host without windows, for tests of what sits on top of one. Windows
// are ids with the WindowSetup they were opened with; scripts handed to a
// window are kept in order. The test plays the host's main thread: it finishes
// page loads, closes windows and makes page calls, each delivered on the
// calling thread.
// Thread-safe: scripts may be handed over from any thread.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/window_host.h"

namespace corvanta::platform::testing {

class FakeWindowHost : public WindowHost {
public:
    void set_events(std::weak_ptr<WindowEvents> events) override
    {
        std::lock_guard lock(m_mutex);
        m_events = std::move(events);
    }

    WindowId create_window(const WindowSetup& setup) override
    {
        std::lock_guard lock(m_mutex);
        if (m_fail_create)
            throw std::runtime_error(*m_fail_create);
        const WindowId id = ++m_last_id;
        m_open.push_back(id);
        m_setups[id] = setup;
        return id;
    }

    // Runs the test's stand-in for the loop, if any, then returns.
    void run(bool debug) override
    {
        std::function<void()> loop;
        {
            std::lock_guard lock(m_mutex);
            m_ran_with_debug = debug;
            loop = m_loop;
        }
        if (loop)
            loop();
    }

    std::optional<WorkArea> work_area() const override
    {
        std::lock_guard lock(m_mutex);
        return m_work_area;
    }

    std::vector<WindowId> windows() const override
    {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

    // Closes at once and tells the receiver on the calling thread.
    void destroy(WindowId window) override
    {
        {
            std::lock_guard lock(m_mutex);
            const auto found = std::find(m_open.begin(), m_open.end(), window);
            if (found == m_open.end())
                return;
            m_open.erase(found);
        }
        if (auto events = receiver())
            events->window_closed(window);
    }

    void evaluate_script(WindowId window, std::string script) override
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_open.begin(), m_open.end(), window) != m_open.end())
            m_scripts[window].push_back(std::move(script));
    }

    // ---- save dialog -----------------------------------------------------------

    // Records the request and answers what the test scripted: a path, nothing
    // (cancelled), or the scripted failure. An unknown window throws, as the
    // host does.
    std::optional<std::string> save_file_dialog(WindowId window, const SaveDialogSetup& setup) override
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_open.begin(), m_open.end(), window) == m_open.end())
            throw std::runtime_error("Window " + std::to_string(window) + " is not open");
        m_save_dialogs.push_back({window, setup});
        if (m_save_dialog_failure)
            throw std::runtime_error(*m_save_dialog_failure);
        return m_save_dialog_answer;
    }

    struct SaveDialogRequest {
        WindowId window = 0;
        SaveDialogSetup setup;
    };

    // What the next save dialogs answer; nothing: the user cancels.
    void answer_save_dialog(std::optional<std::string> path)
    {
        std::lock_guard lock(m_mutex);
        m_save_dialog_answer = std::move(path);
        m_save_dialog_failure.reset();
    }

    // The next save dialogs fail with `message`.
    void fail_save_dialog(std::string message)
    {
        std::lock_guard lock(m_mutex);
        m_save_dialog_failure = std::move(message);
    }

    std::vector<SaveDialogRequest> save_dialogs() const
    {
        std::lock_guard lock(m_mutex);
        return m_save_dialogs;
    }

    // ---- the test's side ----------------------------------------------------

    void finish_load(WindowId window)
    {
        if (auto events = receiver())
            events->load_finished(window);
    }

    // A call posted by the page at `page_uri` in `window`; nullopt when it gets
    // no answer (or nobody receives calls).
    std::optional<PageReply> page_call(WindowId window, const std::string& page_uri, const std::string& message)
    {
        auto events = receiver();
        if (!events)
            return std::nullopt;
        return events->page_call({window, page_uri, message});
    }

    std::vector<std::string> scripts(WindowId window) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_scripts.find(window);
        return found == m_scripts.end() ? std::vector<std::string>{} : found->second;
    }

    std::optional<WindowSetup> setup(WindowId window) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_setups.find(window);
        return found == m_setups.end() ? std::nullopt : std::optional<WindowSetup>(found->second);
    }

    void set_work_area(std::optional<WorkArea> area)
    {
        std::lock_guard lock(m_mutex);
        m_work_area = area;
    }

    void set_loop(std::function<void()> loop)
    {
        std::lock_guard lock(m_mutex);
        m_loop = std::move(loop);
    }

    void fail_create_window(std::string message)
    {
        std::lock_guard lock(m_mutex);
        m_fail_create = std::move(message);
    }

    std::optional<bool> ran_with_debug() const
    {
        std::lock_guard lock(m_mutex);
        return m_ran_with_debug;
    }

private:
    std::shared_ptr<WindowEvents> receiver() const
    {
        std::lock_guard lock(m_mutex);
        return m_events.lock();
    }

    mutable std::mutex m_mutex;
    std::weak_ptr<WindowEvents> m_events;
    WindowId m_last_id = 0;
    std::vector<WindowId> m_open;
    std::map<WindowId, WindowSetup> m_setups;
    std::map<WindowId, std::vector<std::string>> m_scripts;
    std::optional<WorkArea> m_work_area;
    std::function<void()> m_loop;
    std::optional<std::string> m_fail_create;
    std::optional<bool> m_ran_with_debug;
    // save dialog
    std::optional<std::string> m_save_dialog_answer;
    std::optional<std::string> m_save_dialog_failure;
    std::vector<SaveDialogRequest> m_save_dialogs;
};

} // namespace corvanta::platform::testing
