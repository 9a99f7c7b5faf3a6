#pragma once
// Fake device kinds for the registry and listing tests: connection outcome,
// disconnects and polls are scripted and counted; items are put in directly.
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "devices/device.h"

namespace corvanta::devices::fakes {

class FakeDevice : public Device {
public:
    // THROWS sets ERROR itself before throwing, as the kinds do; THROWS_BARE does not.
    enum class ConnectOutcome { CONNECTED, STAYS_CONNECTING, THROWS, THROWS_BARE };

    FakeDevice(std::string id, std::string name, DeviceTypes type,
        ConnectOutcome outcome = ConnectOutcome::CONNECTED)
        : Device(std::move(id), std::move(name), type)
        , m_outcome(outcome)
    {
    }

    void connect() override
    {
        ++connects;
        set_connection_state(ConnectionState::CONNECTING);
        if (m_outcome == ConnectOutcome::THROWS) {
            set_connection_state(ConnectionState::ERROR, "boom");
            throw std::runtime_error("boom");
        }
        if (m_outcome == ConnectOutcome::THROWS_BARE)
            throw std::runtime_error("bare boom");
        if (m_outcome == ConnectOutcome::CONNECTED)
            set_connection_state(ConnectionState::CONNECTED);
    }

    void disconnect() override
    {
        ++disconnects;
        set_connection_state(ConnectionState::DISCONNECTED);
    }

    util::Value to_dict() const override
    {
        util::Value map = util::Value::object();
        map["id"] = id();
        return map;
    }

    void put(std::shared_ptr<DeviceItem> item)
    {
        std::string id = item->id;
        with_items([&](ItemMap& items) { items.insert_or_assign(std::move(id), std::move(item)); });
    }

    // Writes a field of a stored item under the device lock.
    void write(const std::string& item_id, std::string_view field, const util::Value& value)
    {
        with_items([&](ItemMap& items) {
            if (auto item = items.find(item_id))
                item->set_field(field, value);
        });
    }

    void force_state(ConnectionState state, std::optional<std::string> error = std::nullopt)
    {
        set_connection_state(state, std::move(error));
    }

    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};

private:
    ConnectOutcome m_outcome;
};

// A polled kind (Awair, Pixoo); `on_update` runs inside update() and may throw.
class FakePolledDevice : public FakeDevice, public PolledDevice {
public:
    using FakeDevice::FakeDevice;

    void update() override
    {
        ++updates;
        if (on_update)
            on_update();
    }

    std::atomic<int> updates{0};
    std::function<void()> on_update;
};

// A database-backed kind (virtual screens, phones) that counts its reloads.
class FakeBackedDevice : public FakeDevice, public DatabaseBackedDevice {
public:
    using FakeDevice::FakeDevice;

    void reload_from_db(bool notify) override
    {
        ++reloads;
        last_notify = notify;
    }

    std::atomic<int> reloads{0};
    std::atomic<bool> last_notify{true};
};

} // namespace corvanta::devices::fakes
