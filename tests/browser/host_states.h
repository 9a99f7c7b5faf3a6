#pragma once
// The one state manager of the browser host, shared by the extensions that
// need states (the states group of the page API, the rules engine): made on
// the bus at the first call, the same one afterwards, never destroyed (the
// bus it publishes on ends with main).
#include <memory>

namespace corvanta::events {
class EventBus;
}
namespace corvanta::states {
class StateManager;
}

namespace corvanta::browser_host {

std::shared_ptr<states::StateManager> host_state_manager(events::EventBus& bus);

} // namespace corvanta::browser_host
