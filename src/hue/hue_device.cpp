#include "hue/hue_device.h"

#include <fstream>
#include <sstream>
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
#include "util/atomic_file.h"
#include "util/error_text.h"
#include "util/json_text.h"

namespace corvanta::hue {

using devices::ConnectionState;
using devices::ItemType;
using util::Value;

namespace {

constexpr const char* IDENTITY_MISSING = "Could not connect to Hue, bridge not in same network? API key or IP wrong?";

std::string text_member(const Value& object, const char* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

// ---- certificate pin ----

std::filesystem::path BridgePinStore::default_path()
{
    return data::database_path().parent_path() / "hue_bridge_pin.json";
}

BridgePinStore::BridgePinStore(std::filesystem::path path)
    : m_path(std::move(path))
{
}

std::optional<BridgePinStore::Pin> BridgePinStore::load(const std::string& hue_ip) const
{
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    try {
        Value stored = util::parse_json(text.str());
        if (!stored.is_object())
            return std::nullopt;
        Pin pin{text_member(stored, "hue_ip"), text_member(stored, "bridge_id"), text_member(stored, "sha256")};
        if (pin.hue_ip != hue_ip || pin.sha256.empty())
            return std::nullopt;
        return pin;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void BridgePinStore::save(const Pin& pin) const
{
    Value stored = Value::object();
    stored["hue_ip"] = pin.hue_ip;
    stored["bridge_id"] = pin.bridge_id;
    stored["sha256"] = pin.sha256;
    util::write_file_atomically(m_path, util::dump_json(stored), {.mode = 0600u, .flush = {}});
}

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
    } catch (const std::exception& error) {
        set_connection_state(ConnectionState::ERROR, error.what());
        throw;
    }
}

void HueDevice::disconnect()
{
    try {
        set_connection_state(ConnectionState::DISCONNECTED);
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

void HueDevice::after_first_connect()
{
    try {
        devices::ItemMap loaded = m_load_items ? m_load_items(*m_api) : core::run_sync(m_api->get_all_items());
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
    } catch (...) {
        // The stream and the queue started with the first connect; a failed
        // build must not leave them running.
        disconnect();
        throw;
    }
}

// ---- building ----

namespace {

// The client's certificate policy: starts from the stored pin for this address
// and stores each new pin with the address and the certificate's bridge id.
std::shared_ptr<net::BridgeCertificatePolicy> pinned_policy(const std::string& hue_ip,
    std::shared_ptr<BridgePinStore> pins, std::shared_ptr<spdlog::logger> logger)
{
    auto stored = pins->load(hue_ip);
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
        options.api.certificate_policy = pinned_policy(hue_ip, std::move(pins), build_logger);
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
