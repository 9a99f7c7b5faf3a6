#pragma once
// RoomDependencies: what the room service and its occupancy manager need of the
// application context. The context implements it; tests hand in their own.
// The managers it answers must outlive the room service; the device manager
// is asked for at each use and may be null (none registered).
namespace corvanta::devices {
class DeviceManager;
}
namespace corvanta::events {
class EventBus;
}
namespace corvanta::states {
class StateManager;
}

namespace corvanta::rooms {

class RoomDependencies {
public:
    virtual ~RoomDependencies() = default;

    virtual events::EventBus& event_bus() = 0;
    virtual states::StateManager& state_manager() = 0;
    virtual devices::DeviceManager* device_manager() = 0;
};

} // namespace corvanta::rooms
