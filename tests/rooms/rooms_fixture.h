#pragma once
// What the room tests share: a timer service on simulated time, a device
// whose items the test scripts, and a fixture with a fresh database, an event
// bus, a state manager and a device registry.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data/data_fixture.h"
#include "data/room_records.h"
#include "data/schema.h"
#include "devices/device.h"
#include "devices/device_item.h"
#include "devices/device_manager.h"
#include "devices/settings_accessor.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "rooms/room_dependencies.h"
#include "rooms/room_service.h"
#include "rooms/timer_service.h"
#include "states/state_manager.h"
#include "support/log_capture.h"
#include "util/json_text.h"

namespace corvanta::rooms::testing {

// Timers on simulated time: nothing fires until the test advances the clock.
class FakeTimerService : public TimerService {
public:
    Handle schedule(std::chrono::milliseconds delay, Callback callback) override
    {
        std::lock_guard lock(m_mutex);
        const Handle handle = ++m_last;
        m_pending.emplace(handle, Entry{m_now + delay, std::move(callback)});
        return handle;
    }

    void cancel(Handle handle) override
    {
        std::lock_guard lock(m_mutex);
        m_pending.erase(handle);
    }

    // Moves time on and runs every timer that comes due, in deadline order,
    // on the calling thread.
    void advance(std::chrono::milliseconds by)
    {
        for (auto& callback : take_due(by))
            callback();
    }

    // Moves time on and hands out the callbacks of the timers that came due
    // without running them: fired timers whose callbacks have not run yet.
    std::vector<Callback> take_due(std::chrono::milliseconds by)
    {
        std::lock_guard lock(m_mutex);
        m_now += by;
        std::vector<std::pair<std::chrono::milliseconds, Handle>> due;
        for (const auto& [handle, entry] : m_pending) {
            if (entry.deadline <= m_now)
                due.emplace_back(entry.deadline, handle);
        }
        std::sort(due.begin(), due.end());
        std::vector<Callback> callbacks;
        for (const auto& [deadline, handle] : due) {
            callbacks.push_back(std::move(m_pending.at(handle).callback));
            m_pending.erase(handle);
        }
        return callbacks;
    }

    std::size_t pending() const
    {
        std::lock_guard lock(m_mutex);
        return m_pending.size();
    }

    // Time left on each pending timer, in schedule order.
    std::vector<std::chrono::milliseconds> remaining() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::chrono::milliseconds> left;
        for (const auto& [handle, entry] : m_pending)
            left.push_back(entry.deadline - m_now);
        return left;
    }

private:
    struct Entry {
        std::chrono::milliseconds deadline;
        Callback callback;
    };
    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_now{0};
    Handle m_last = 0;
    std::map<Handle, Entry> m_pending;
};

// An item whose fields and declared triggers the test sets freely.
class ScriptedItem : public devices::DeviceItem {
public:
    ScriptedItem(std::string id, std::string device_id, std::string name)
        : DeviceItem(devices::ItemFields{.id = std::move(id), .device_id = std::move(device_id),
                         .name = std::move(name), .is_connected = true},
              devices::ItemKind{.type = devices::ItemType::SENSOR, .has_triggers = true})
    {
    }

    std::unique_ptr<devices::DeviceItem> clone() const override { return std::make_unique<ScriptedItem>(*this); }

    util::Value get_triggers() const override
    {
        util::Value list = util::Value::array();
        for (const auto& id : triggers)
            list.push_back({{"id", id}, {"name", id}, {"type", "float"}});
        return list;
    }

    std::optional<util::Value> get_field(std::string_view field) const override
    {
        auto found = fields.find(std::string(field));
        if (found != fields.end())
            return found->second;
        return DeviceItem::get_field(field);
    }

    std::map<std::string, util::Value> fields; // present fields (null: holds none)
    std::vector<std::string> triggers;         // ids of the declared trigger descriptors
};

class ScriptedDevice : public devices::Device {
public:
    ScriptedDevice(std::string id, std::string name)
        : Device(std::move(id), std::move(name), devices::DeviceTypes::HUE)
    {
    }
    void connect() override { set_connection_state(devices::ConnectionState::CONNECTED); }
    void disconnect() override { set_connection_state(devices::ConnectionState::DISCONNECTED); }
    util::Value to_dict() const override { return {{"id", id()}}; }

    // Adds an item with `fields` (field name -> value) and declared triggers.
    void add_item(const std::string& item_id, const std::string& name, std::map<std::string, util::Value> fields,
        std::vector<std::string> triggers = {})
    {
        auto item = std::make_shared<ScriptedItem>(item_id, this->id(), name);
        item->fields = std::move(fields);
        item->triggers = std::move(triggers);
        with_items([&](devices::ItemMap& items) { items.insert_or_assign(item_id, item); });
    }

    // Sets one field of an item, as a device reading would.
    void set_field(const std::string& item_id, const std::string& field, util::Value value)
    {
        with_items([&](devices::ItemMap& items) {
            auto item = std::dynamic_pointer_cast<ScriptedItem>(items.find(item_id));
            item->fields[field] = std::move(value);
        });
    }
};

// The log lines of "room_manager", attached once per test binary.
inline std::shared_ptr<corvanta::testing::LogCapture> room_log()
{
    static auto capture = corvanta::testing::LogCapture::attach("room_manager");
    return capture;
}

inline std::string text(const util::Value& value) { return util::dump_json(value, {.ensure_ascii = false}); }

class RoomsTest : public corvanta::testing::FreshDatabaseTest, public RoomDependencies {
protected:
    void SetUp() override
    {
        FreshDatabaseTest::SetUp();
        data::schema::migrate();
        room_log()->clear();
        m_bus = std::make_unique<events::EventBus>();
        m_bus->subscribe(events::EventType::ROOM_PROPERTY_CHANGED,
            events::EventHandler("test.sentinel", [this](const events::EventPtr&) {
                // On the dispatch thread nothing after the sentinel has been taken
                // from the queue yet: what is left was queued behind it.
                std::lock_guard lock(m_sentinel_mutex);
                if (m_sentinel) {
                    m_sentinel->set_value(m_bus->queue_size());
                    m_sentinel = nullptr;
                }
            }));
        m_states = std::make_unique<states::StateManager>(*m_bus);
        m_settings = std::make_unique<devices::SettingsAccessor>();
        // The registry always builds the two database-backed kinds; empty stand-ins serve here.
        devices::DeviceBuilders builders;
        builders.set(devices::DeviceTypes::VIRTUAL_SCREEN,
            [](const devices::DeviceBuildArgs&) { return devices::make_device<ScriptedDevice>("virtual_screen", "Screens"); });
        builders.set(devices::DeviceTypes::MOBILE_DEVICE,
            [](const devices::DeviceBuildArgs&) { return devices::make_device<ScriptedDevice>("mobile_device", "Phones"); });
        m_devices = std::make_unique<devices::DeviceManager>(*m_bus, *m_settings, std::move(builders));
        m_devices->wait_for_builds(std::chrono::seconds(30));
        m_device = devices::make_device<ScriptedDevice>("dev", "Device");
        m_devices->add_device(m_device);
    }

    void TearDown() override
    {
        m_bus->stop_processing();
        m_service.reset();
        m_devices.reset();
        m_settings.reset();
        m_states.reset();
        m_bus.reset();
        FreshDatabaseTest::TearDown();
    }

    // RoomDependencies
    events::EventBus& event_bus() override { return *m_bus; }
    states::StateManager& state_manager() override { return *m_states; }
    devices::DeviceManager* device_manager() override { return m_no_device_manager ? nullptr : m_devices.get(); }

    // Waits until the bus has handled everything queued, including what the
    // handlers queued meanwhile.
    void drain()
    {
        ASSERT_TRUE(m_bus->processing());
        for (;;) {
            std::promise<std::size_t> done;
            auto queued_behind = done.get_future();
            {
                std::lock_guard lock(m_sentinel_mutex);
                m_sentinel = &done;
            }
            m_bus->publish(events::make_event(events::RoomPropertyChangedEvent{}));
            ASSERT_EQ(queued_behind.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            if (queued_behind.get() == 0)
                return;
        }
    }

    // A stored room (without property states unless provisioned).
    static data::Room make_room(const std::string& name, std::int64_t sort_order = 0)
    {
        data::Room room;
        room.name = name;
        room.sort_order = sort_order;
        room.save();
        return room;
    }

    static void place(const data::Room& room, const std::string& device_id, const std::string& item_id,
        std::int64_t sort_order = 0)
    {
        data::RoomMembership::place(room.id, device_id, item_id, sort_order);
    }

    util::Value state_value(const std::optional<std::string>& state_id) const
    {
        if (!state_id)
            return "<no link>";
        auto state = m_states->get_state(*state_id);
        return state ? state->value : util::Value("<no state>");
    }

    std::unique_ptr<devices::SettingsAccessor> m_settings;
    std::unique_ptr<events::EventBus> m_bus;
    std::unique_ptr<states::StateManager> m_states;
    std::unique_ptr<devices::DeviceManager> m_devices;
    std::shared_ptr<ScriptedDevice> m_device;
    std::unique_ptr<RoomService> m_service;
    bool m_no_device_manager = false;

    std::mutex m_sentinel_mutex;
    std::promise<std::size_t>* m_sentinel = nullptr;
};

} // namespace corvanta::rooms::testing
