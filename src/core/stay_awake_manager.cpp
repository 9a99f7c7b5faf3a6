#include "core/stay_awake_manager.h"

#include <mutex>
#include <string>

#include <spdlog/spdlog.h>

#include "core/app_info.h"
#include "core/logger.h"
#include "platform/power_inhibitor.h"

namespace corvanta::core {

namespace {

constexpr const char* THREAD_NAME = "stay-awake";
constexpr const char* INHIBIT_REASON = "Stay-awake setting is on";

} // namespace

// Everything the refresh thread touches, so that a thread let go by a timed-out
// stop never reaches into a destroyed manager.
struct StayAwakeManager::Request {
    std::shared_ptr<platform::PowerInhibitor> inhibitor;
    std::shared_ptr<spdlog::logger> logger;
    // Serialises asking and withdrawing: a renewal checks its run's token under
    // this lock, and stop() stops the token before it withdraws under the same
    // lock, so no renewal can come after the withdrawal.
    std::mutex mutex;
    bool reported = false; // the platform's failure was logged

    void assert_awake(const util::StopToken* run)
    {
        std::lock_guard lock(mutex);
        if (run && run->stop_requested())
            return;
        const std::string failure = inhibitor->acquire();
        if (!failure.empty() && !reported) {
            reported = true;
            logger->warn("Cannot keep the system awake: {}", failure);
        }
    }

    void release_awake()
    {
        std::lock_guard lock(mutex);
        inhibitor->release();
    }
};

StayAwakeManager::StayAwakeManager()
    : StayAwakeManager(std::shared_ptr<platform::PowerInhibitor>(
        platform::make_system_power_inhibitor(APP_NAME, INHIBIT_REASON)))
{
}

StayAwakeManager::StayAwakeManager(std::shared_ptr<platform::PowerInhibitor> inhibitor,
                                   std::chrono::milliseconds refresh_interval)
    : BaseManager("StayAwakeManager")
    , m_request(std::make_shared<Request>())
    , m_refresh_interval(refresh_interval)
{
    m_request->inhibitor = std::move(inhibitor);
    m_request->logger = get_logger(class_name());
}

StayAwakeManager::~StayAwakeManager()
{
    stop();
}

void StayAwakeManager::start()
{
    if (running())
        return;
    BaseManager::start();
    m_request->assert_awake(nullptr);
    m_thread.start(THREAD_NAME, [request = m_request, interval = m_refresh_interval](util::StopToken token) {
        while (!token.wait_for(interval))
            request->assert_awake(&token);
    });
}

void StayAwakeManager::stop()
{
    if (!running())
        return;
    BaseManager::stop();
    m_thread.stop_and_join_for(STOP_TIMEOUT);
    m_request->release_awake();
}

} // namespace corvanta::core
