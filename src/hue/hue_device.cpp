#include "hue/hue_device.h"

#include <stdexcept>
#include <utility>

#include <spdlog/spdlog.h>

#include "core/async_loop.h"
#include "core/logger.h"
#include "data/database.h"
#include "devices/hue_items.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "hue/update_application.h"
#include "net/certificate_policy.h"
#include "util/error_text.h"

namespace corvanta::hue {

using devices::ConnectionState;
using devices::ItemType;
using util::Value;

namespace {

constexpr const char* IDENTITY_MISSING = "Could not connect to Hue, bridge not in same network? API key or IP wrong?";

// How long disconnect() waits for a retry that is reading the resources.
constexpr auto RETRY_STOP_TIMEOUT = std::chrono::milliseconds(2000);

} // namespace

// ---- the device ----

HueDevice::HueDevice(std::shared_ptr<HueApi> api, std::string bridge_id, std::string bridge_name,
    std::shared_ptr<spdlog::logger> logger, std::function<devices::ItemMap(HueApi&)> load_items)
    : Device(bridge_id, bridge_name, DEVICE_TYPE, std::move(logger))
    , m_api(std::move(api))
    , m_hub_id(bridge_id)
    , m_load_items(std::move(load_items))
{
    m_api->set_logger(this->logger());
    with_items([&](devices::ItemMap& items) {
        items.insert_or_assign(
            m_hub_id, std::make_shared<devices::HueHub>(devices::ItemFields{bridge_id, bridge_id, bridge_name, true}));
    });
}

HueDevice::~HueDevice()
{
    // The callbacks hold the device weakly, so none reaches it any more; the
    // client may still be shared by a caller, so its threads stop here.
    stop_inventory_retry();
    stop_client();
}

void HueDevice::stop_client()
{
    m_api->event_stream().stop();
    m_api->commands()->stop();
}

void HueDevice::wire_client()
{
    std::weak_ptr<HueDevice> weak = std::static_pointer_cast<HueDevice>(shared_from_this());
    EventStream& stream = m_api->event_stream();
    stream.set_handler([weak](std::vector<HueUpdate> updates) {
        if (auto self = weak.lock())
            self->update_items(updates);
    });
    stream.set_on_lost([weak] {
        if (auto self = weak.lock())
            self->set_api_reachability(false);
    });
    stream.set_on_restored([weak] {
        if (auto self = weak.lock())
            self->set_api_reachability(true);
    });
    m_api->commands()->set_refresh_handler([weak](std::vector<HueUpdate> updates) {
        if (auto self = weak.lock())
            self->update_items(updates);
    });
}

void HueDevice::connect()
{
    try {
        set_connection_state(ConnectionState::CONNECTING);
        wire_client();
        // Both start threads of their own and wait for nothing, so this runs
        // inline on any thread, the shared loop's included.
        m_api->event_stream().start();
        m_api->commands()->start();
        // A reconnect while the resources are still unread picks the retry up again.
        if (m_awaiting_inventory && !m_retry.is_alive())
            start_inventory_retry();
    } catch (const std::exception& error) {
        set_connection_state(ConnectionState::ERROR, error.what());
        throw;
    }
}

void HueDevice::disconnect()
{
    try {
        set_connection_state(ConnectionState::DISCONNECTED);
        stop_inventory_retry();
        // Bounded joins of the stream's and the queue's own threads; neither
        // needs the shared loop, so a call on the loop's thread stalls nothing.
        stop_client();
        // A connection report that raced the stop cannot outlive it: nothing
        // reports after stop(), so the state is settled here once more.
        with_items([&](devices::ItemMap& items) {
            set_connection_state(ConnectionState::DISCONNECTED);
            if (auto hub = items.find(m_hub_id))
                hub->is_connected = false;
        });
    } catch (const std::exception& error) {
        logger()->error("Error disconnecting Hue bridge {}: {}", id(), error.what());
    }
}

void HueDevice::set_api_reachability(bool reachable)
{
    const ConnectionState wanted = reachable ? ConnectionState::CONNECTED : ConnectionState::DISCONNECTED;
    bool changed = with_items([&](devices::ItemMap& items) {
        if (connection_state() == wanted)
            return false;
        if (auto hub = items.find(m_hub_id))
            hub->is_connected = reachable;
        set_connection_state(wanted);
        return true;
    });
    if (!changed)
        return;
    if (events::EventBus* bus = event_bus())
        bus->publish(events::make_event(events::DevicesUpdatedEvent{}));
}

void HueDevice::update_items(const std::vector<HueUpdate>& updates)
{
    auto pending = with_items([&](devices::ItemMap& items) { return apply_device_updates(items, updates, logger()); });
    if (!pending.empty())
        publish_item_events(event_bus(), id(), pending, logger());
}

void HueDevice::write_cached_item(std::string_view item_id, const std::function<void(devices::DeviceItem&)>& write)
{
    with_items([&](devices::ItemMap& items) {
        if (auto item = items.find(item_id))
            write(*item);
    });
}

devices::ItemSnapshot HueDevice::get_items() const
{
    return with_items([](const devices::ItemMap& items) {
        devices::ItemSnapshot snapshot;
        for (const auto& entry : items)
            if (entry.item->type() != ItemType::BUTTON)
                snapshot.push_back(entry.item->clone());
        return snapshot;
    });
}

Value HueDevice::to_dict() const
{
    Value lights = Value::array(), plugs = Value::array(), sensors = Value::array(), switches = Value::array();
    with_items([&](const devices::ItemMap& items) {
        for (const auto& entry : items) {
            auto type = entry.item->type();
            if (type == ItemType::LIGHT)
                lights.push_back(entry.item->to_dict());
            else if (type == ItemType::PLUG)
                plugs.push_back(entry.item->to_dict());
            else if (type == ItemType::SENSOR)
                sensors.push_back(entry.item->to_dict());
            else if (type == ItemType::SWITCH)
                switches.push_back(entry.item->to_dict());
        }
    });
    Value form = Value::object();
    form["id"] = id();
    form["name"] = name();
    form["type"] = events::to_string(device_type());
    form["is_connected"] = is_connected();
    form["lights"] = std::move(lights);
    form["plugs"] = std::move(plugs);
    form["sensors"] = std::move(sensors);
    form["switches"] = std::move(switches);
    return form;
}

std::span<const devices::CommandEntry> HueDevice::kind_commands() const
{
    return hue_command_table();
}

std::optional<devices::ItemMap> HueDevice::read_inventory()
{
    if (m_load_items)
        return m_load_items(*m_api);
    return core::run_sync(m_api->read_all_items());
}

void HueDevice::apply_inventory(const devices::ItemMap& loaded)
{
    int lights = 0, plugs = 0, sensors = 0, switches = 0;
    for (const auto& entry : loaded) {
        auto type = entry.item->type();
        lights += type == ItemType::LIGHT;
        plugs += type == ItemType::PLUG;
        sensors += type == ItemType::SENSOR;
        switches += type == ItemType::SWITCH;
    }
    with_items([&](devices::ItemMap& items) {
        // The hub goes last, after the bridge's items in their read order.
        auto hub = items.find(m_hub_id);
        items.clear();
        for (const auto& entry : loaded)
            items.insert_or_assign(entry.id, entry.item);
        if (hub)
            items.insert_or_assign(m_hub_id, hub);
    });
    logger()->info("Loaded {} lights, {} plugs, {} sensors, {} switches", lights, plugs, sensors, switches);
}

void HueDevice::after_first_connect()
{
    try {
        auto loaded = read_inventory();
        if (loaded) {
            apply_inventory(*loaded);
            return;
        }
    } catch (...) {
        // The stream and the queue started with the first connect; a failed
        // build must not leave them running.
        disconnect();
        throw;
    }
    // Not an empty bridge: a disconnected one that reads its resources again.
    disconnect();
    m_awaiting_inventory = true;
    logger()->warn("Could not read the resources of Hue bridge {}; trying again in {} s", id(), backoff_steps(1));
    start_inventory_retry();
}

void HueDevice::start_inventory_retry()
{
    std::weak_ptr<HueDevice> weak = std::static_pointer_cast<HueDevice>(shared_from_this());
    const auto unit = m_api->backoff_unit();
    m_retry.start("HueInventoryRetry", [weak, unit](util::StopToken token) {
        for (int attempts = 1;; ++attempts) {
            if (token.wait_for(unit * backoff_steps(attempts)))
                return;
            // The device is held only for one attempt; if it goes meanwhile,
            // its destructor runs here and stops this run's token.
            auto self = weak.lock();
            if (!self || self->retry_inventory(token, backoff_steps(attempts + 1)))
                return;
            self.reset();
            if (token.stop_requested())
                return;
        }
    });
}

void HueDevice::stop_inventory_retry()
{
    m_retry.request_stop();
    {
        // A retry that is applying what it read finishes first; a later one
        // sees its token stopped.
        std::lock_guard lock(m_retry_mutex);
    }
    // A retry may be waiting for the shared loop to read: on the loop's own
    // thread it is let go, not waited for (it can no longer apply anything).
    if (!core::on_loop_thread())
        m_retry.join_for(RETRY_STOP_TIMEOUT);
}

bool HueDevice::retry_inventory(const util::StopToken& token, int next_steps)
{
    std::optional<devices::ItemMap> loaded;
    try {
        loaded = read_inventory();
    } catch (const std::exception& error) {
        logger()->warn("Reading the resources of Hue bridge {} failed: {}", id(), error.what());
    }
    std::lock_guard lock(m_retry_mutex);
    if (token.stop_requested())
        return true;
    if (!loaded) {
        logger()->info("Could not read the resources of Hue bridge {}; trying again in {} s", id(), next_steps);
        return false;
    }
    m_awaiting_inventory = false;
    apply_inventory(*loaded);
    auto state = connection_state();
    try {
        if (state != ConnectionState::CONNECTED && state != ConnectionState::CONNECTING)
            connect();
        else if (events::EventBus* bus = event_bus())
            bus->publish(events::make_event(events::DevicesUpdatedEvent{}));
    } catch (const std::exception& error) {
        logger()->error("Error connecting Hue bridge {}: {}", id(), error.what());
    }
    return true;
}

// ---- building ----

namespace {

// The client's certificate policy: starts from the stored pin for this address
// (none when the key changed) and stores each new pin with the address and the
// certificate's bridge id.
std::shared_ptr<net::BridgeCertificatePolicy> pinned_policy(const std::string& hue_ip, const std::string& api_key,
    std::shared_ptr<BridgePinStore> pins, std::shared_ptr<spdlog::logger> logger)
{
    // A new key for the same address means the user paired the bridge again:
    // the certificate is taken afresh and replaces the stored pin.
    const bool paired_again = pins->key_changed(hue_ip, api_key);
    auto stored = paired_again ? std::nullopt : pins->load(hue_ip);
    if (paired_again)
        logger->info("A new key for the Hue bridge at {}: its certificate is pinned afresh", hue_ip);
    std::optional<std::string> bridge_id, sha256;
    if (stored) {
        if (!stored->bridge_id.empty())
            bridge_id = stored->bridge_id;
        sha256 = stored->sha256;
    }
    // The policy is made before it knows itself, so the callback reaches it
    // through a weak slot filled right after.
    auto slot = std::make_shared<std::weak_ptr<net::BridgeCertificatePolicy>>();
    auto on_pinned = [hue_ip, pins, slot, logger](const std::string& sha) {
        BridgePinStore::Pin pin{hue_ip, "", sha};
        if (auto policy = slot->lock())
            pin.bridge_id = policy->bridge_id().value_or("");
        try {
            pins->save(pin);
        } catch (const std::exception& error) {
            logger->error("Could not store the Hue bridge's certificate pin: {}", error.what());
        }
    };
    auto policy = std::make_shared<net::BridgeCertificatePolicy>(bridge_id, sha256, on_pinned, logger);
    *slot = policy;
    return policy;
}

} // namespace

std::shared_ptr<HueDevice> build_hue_device(const std::string& hue_ip, const std::string& api_key,
    HueDeviceOptions options)
{
    auto build_logger = core::get_logger("device_manager_logger");
    if (!options.api.certificate_policy) {
        auto pins = options.pins ? options.pins : std::make_shared<BridgePinStore>();
        options.api.certificate_policy = pinned_policy(hue_ip, api_key, std::move(pins), build_logger);
    }
    std::shared_ptr<HueApi> api;
    try {
        api = HueApi::create(hue_ip, api_key, build_logger, options.api);
    } catch (const HueConnectionError& error) {
        throw devices::DeviceConnectionError(error.what());
    }
    auto [bridge_id, bridge_name] = core::run_sync(api->get_bridge_config());
    if (!bridge_id || bridge_id->empty() || !bridge_name || bridge_name->empty())
        throw std::invalid_argument(IDENTITY_MISSING);
    // The first connect starts the stream and the queue; a failing item load
    // disconnects before its error reaches the caller (after_first_connect).
    return devices::make_device<HueDevice>(
        api, *bridge_id, *bridge_name, core::get_logger("device_logger"), options.load_items);
}

void register_hue_builder(devices::DeviceBuilders& builders, HueDeviceOptions options)
{
    builders.set(devices::DeviceTypes::HUE, [options](const devices::DeviceBuildArgs& args) {
        return std::static_pointer_cast<devices::Device>(build_hue_device(args.address, args.key, options));
    });
}

} // namespace corvanta::hue
