#pragma once
// Stand-ins for what the dashboard service reads of a running hub: keyboard
// and sound managers whose start and stop only flip a flag, a main loop that
// only flips its running flag, and dependencies over a given device manager
// and bus.
#include <memory>

#include "core/base_manager.h"
#include "devices/device_manager.h"
#include "events/event_bus.h"
#include "ui/dashboard_service.h"

namespace corvanta::ui::testing {

class FakeManager final : public core::BaseManager {
public:
    using BaseManager::BaseManager;
};

class FakeLoop final : public SmartHomeLoop {
public:
    bool is_running() const override { return running; }
    void start() override { running = true; }
    void stop() override { running = false; }
    bool running = true;
};

class FakeDependencies final : public DashboardDependencies {
public:
    explicit FakeDependencies(devices::DeviceManager& manager, events::EventBus& bus)
        : m_manager(manager)
        , m_bus(bus)
    {
    }
    devices::DeviceManager& device_manager() override { return m_manager; }
    events::EventBus& event_bus() override { return m_bus; }
    std::shared_ptr<core::BaseManager> keyboard_manager() override { return keyboard; }
    std::shared_ptr<core::BaseManager> audio_manager() override { return audio; }

    std::shared_ptr<core::BaseManager> keyboard = std::make_shared<FakeManager>("KeyboardManager");
    std::shared_ptr<core::BaseManager> audio = std::make_shared<FakeManager>("AudioManager");

private:
    devices::DeviceManager& m_manager;
    events::EventBus& m_bus;
};

} // namespace corvanta::ui::testing
