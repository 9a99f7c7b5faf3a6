#pragma once
// What the Hue stream tests share: a capturing logger and a recorder of the
// stream's handler and callbacks that a test can wait on.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "hue/change_parsing.h"
#include "support/log_capture.h"

namespace corvanta::testing {

// One bridge, one lamp: the device "lamp" with its light "l1" (off, 40 %).
inline const char* LAMP_RESOURCES = R"([
  {"type": "device", "id": "lamp", "metadata": {"name": "Lamp", "archetype": "classic_bulb"},
   "services": [{"rid": "l1", "rtype": "light"}, {"rid": "z1", "rtype": "zigbee_connectivity"}]},
  {"type": "light", "id": "l1", "owner": {"rid": "lamp", "rtype": "device"}, "on": {"on": false},
   "dimming": {"brightness": 40.0}},
  {"type": "zigbee_connectivity", "id": "z1", "status": "connected"}
])";

// One stream message updating the lamp's light with the JSON members `fragment`.
inline std::string lamp_update(const std::string& fragment)
{
    return R"(data: [{"type": "update", "data": [{"id": "l1", "type": "light", )"
           R"("owner": {"rid": "lamp", "rtype": "device"}, )"
        + fragment + "}]}]\n\n";
}


struct CapturedLog {
    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
    std::shared_ptr<spdlog::logger> logger;

    explicit CapturedLog(const std::string& name)
        : logger(std::make_shared<spdlog::logger>(name, capture))
    {
        logger->set_level(spdlog::level::debug);
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto& line : capture->lines())
            out.push_back(line.message);
        return out;
    }
    bool mentions(const std::string& text) const { return capture->contains(text); }
    int count(const std::string& text) const
    {
        int n = 0;
        for (const auto& line : capture->lines())
            n += line.message.find(text) != std::string::npos;
        return n;
    }
    // Polls (the log has no signal of its own) until `text` was logged `times` times.
    bool wait_for(const std::string& text, int times = 1, std::chrono::seconds limit = std::chrono::seconds(10)) const
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (count(text) < times) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

// Counts what the stream hands out; every method is thread-safe.
class StreamRecorder {
public:
    void handle(std::vector<hue::HueUpdate> updates)
    {
        std::lock_guard lock(m_mutex);
        m_batches.push_back(std::move(updates));
        m_changed.notify_all();
    }
    void lost()
    {
        std::lock_guard lock(m_mutex);
        ++m_lost;
        m_changed.notify_all();
    }
    void restored()
    {
        std::lock_guard lock(m_mutex);
        ++m_restored;
        m_changed.notify_all();
    }

    std::vector<std::vector<hue::HueUpdate>> batches() const
    {
        std::lock_guard lock(m_mutex);
        return m_batches;
    }
    int lost_count() const
    {
        std::lock_guard lock(m_mutex);
        return m_lost;
    }
    int restored_count() const
    {
        std::lock_guard lock(m_mutex);
        return m_restored;
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_batches.size()) + m_lost + m_restored;
    }

    bool wait(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            lock.unlock();
            bool result = done();
            lock.lock();
            return result;
        });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::vector<hue::HueUpdate>> m_batches;
    int m_lost = 0;
    int m_restored = 0;
};

} // namespace corvanta::testing
