/*
 * Creates the state manager lazily under a lock, so two threads calling first cannot each make
 * one; later calls ignore their bus argument.
 */
#include "browser/host_states.h"

#include <mutex>

#include "states/state_manager.h"

namespace corvanta::browser_host {

std::shared_ptr<states::StateManager> host_state_manager(events::EventBus& bus)
{
    static std::mutex mutex;
    static auto* instance = new std::shared_ptr<states::StateManager>();
    std::lock_guard lock(mutex);
    if (!*instance)
        *instance = std::make_shared<states::StateManager>(bus);
    return *instance;
}

} // namespace corvanta::browser_host
