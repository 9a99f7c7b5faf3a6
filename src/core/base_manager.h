#pragma once
// Base of the long-lived managers that are started and stopped, possibly many
// times, during one run of the process (stay-awake, audio, keyboard).
//
// start() and stop() do nothing when the manager is already in that state.
// An override follows one pattern: return at once if already in the wanted
// state, call the base (which logs "Starting {class}..." / "Stopping {class}..."
// and flips `running`), then do its own work. So `running` is already true
// while a subclass starts its work and already false while it tears it down.
//
// running() may be read from any thread. start() and stop() of one manager are
// not made safe against each other: their caller never runs them concurrently.
#include <atomic>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace corvanta::core {

class BaseManager {
public:
    // `class_name` is the concrete class's own name ("StayAwakeManager"); it
    // names the logger and appears in the start and stop lines.
    explicit BaseManager(std::string class_name);
    virtual ~BaseManager();
    BaseManager(const BaseManager&) = delete;
    BaseManager& operator=(const BaseManager&) = delete;

    virtual void start();
    virtual void stop();

    bool running() const { return m_running.load(); }
    const std::string& class_name() const { return m_class_name; }

protected:
    spdlog::logger& logger() const { return *m_logger; }

private:
    std::string m_class_name;
    std::shared_ptr<spdlog::logger> m_logger;
    std::atomic<bool> m_running{false};
};

} // namespace corvanta::core
