#pragma once
// A bare device over a HueApi for end-to-end tests and benchmarks of the road
// from the bridge's event stream to the bus: it loads the bridge's items,
// follows the stream and publishes item events, and holds itself weakly in
// the stream's handler. No commands.
#include <memory>
#include <string>
#include <vector>

#include "core/async_loop.h"
#include "devices/device.h"
#include "hue/hue_api.h"
#include "hue/update_application.h"

namespace corvanta::testing {

class StreamedTestDevice : public devices::Device {
public:
    explicit StreamedTestDevice(std::shared_ptr<hue::HueApi> api)
        : Device(api->bridge_id().value_or(""), api->bridge_name().value_or(""), devices::DeviceTypes::HUE)
        , m_api(std::move(api))
    {
    }

    ~StreamedTestDevice() override { m_api->event_stream().stop(); }

    void connect() override
    {
        std::weak_ptr<StreamedTestDevice> weak
            = std::static_pointer_cast<StreamedTestDevice>(shared_from_this());
        m_api->event_stream().set_handler([weak](std::vector<hue::HueUpdate> updates) {
            if (auto self = weak.lock())
                self->update_items(updates);
        });
        m_api->event_stream().start();
        set_connection_state(devices::ConnectionState::CONNECTED);
    }

    void disconnect() override
    {
        m_api->event_stream().stop();
        set_connection_state(devices::ConnectionState::DISCONNECTED);
    }

    util::Value to_dict() const override { return util::Value::object(); }

    void update_items(const std::vector<hue::HueUpdate>& updates)
    {
        auto pending = with_items(
            [&](devices::ItemMap& items) { return hue::apply_device_updates(items, updates, logger()); });
        hue::publish_item_events(event_bus(), id(), pending, logger());
    }

    // What a command does once its change is queued: writes the cached value.
    void cache_field(const std::string& item_id, const std::string& field, const util::Value& value)
    {
        with_items([&](devices::ItemMap& items) { items.find(item_id)->set_field(field, value); });
    }

protected:
    void after_first_connect() override
    {
        auto loaded = core::run_sync(m_api->get_all_items());
        with_items([&](devices::ItemMap& items) {
            for (const auto& entry : loaded)
                items.insert_or_assign(entry.id, entry.item);
        });
    }

private:
    std::shared_ptr<hue::HueApi> m_api;
};

} // namespace corvanta::testing
