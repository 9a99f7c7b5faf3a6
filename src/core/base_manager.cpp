/*
 * Flips one atomic flag between running and stopped and logs each change; a repeated start or stop
 * returns before the log line, so the log shows only real transitions.
 */
#include "core/base_manager.h"

#include <spdlog/spdlog.h>

#include "core/logger.h"

namespace corvanta::core {

BaseManager::BaseManager(std::string class_name)
    : m_class_name(std::move(class_name))
    , m_logger(get_logger(m_class_name))
{
}

BaseManager::~BaseManager() = default;

void BaseManager::start()
{
    if (m_running.load())
        return;
    m_logger->info("Starting {}...", m_class_name);
    m_running.store(true);
}

void BaseManager::stop()
{
    if (!m_running.load())
        return;
    m_logger->info("Stopping {}...", m_class_name);
    m_running.store(false);
}

} // namespace corvanta::core
