#pragma once
// Keeps the PC from going to sleep for idleness while it runs; the display still
// dims and turns off as usual. start() takes the process's request from the
// platform (PowerInhibitor) and a thread named "stay-awake" renews it every
// REFRESH_INTERVAL; stop() withdraws it, whichever thread calls it.
//
// Each run has its own stop token, so a refresh thread that outlives a timed-out
// stop never asks again, even after a new start. Where the platform cannot keep
// the system awake (no system bus, no logind), the failure is logged once and
// the manager runs on without effect.
//
// Threads: see BaseManager; start() and stop() may come from different threads.
#include <chrono>
#include <memory>

#include "core/base_manager.h"
#include "util/named_thread.h"

namespace corvanta::platform {
class PowerInhibitor;
}

namespace corvanta::core {

class StayAwakeManager final : public BaseManager {
public:
    static constexpr std::chrono::seconds REFRESH_INTERVAL{30};
    static constexpr std::chrono::seconds STOP_TIMEOUT{2};

    // Uses the system's inhibitor (platform::make_system_power_inhibitor).
    StayAwakeManager();
    // Uses `inhibitor` and renews every `refresh_interval` (tests).
    explicit StayAwakeManager(std::shared_ptr<platform::PowerInhibitor> inhibitor,
                              std::chrono::milliseconds refresh_interval = REFRESH_INTERVAL);
    // Stops the manager if it runs.
    ~StayAwakeManager() override;

    void start() override;
    void stop() override;

private:
    struct Request; // the process's request, shared with the refresh thread

    std::shared_ptr<Request> m_request;
    std::chrono::milliseconds m_refresh_interval;
    util::NamedThread m_thread;
};

} // namespace corvanta::core
