#pragma once
// HueDevice: one Philips Hue bridge as a device "hue". It owns the bridge
// client (HueApi), caches the bridge's items (lights, plugs, sensors, switches
// with their buttons, and one hub item for the bridge itself), follows the
// bridge's event stream for reachability and item changes, and answers the
// Hue commands by name (device_commands.h).
//
// Building, in two phases: build_hue_device() makes the client (which probes
// the bridge), reads the bridge's identity and makes the device; then
// make_device runs the first connect (which starts the event stream and the
// command queue) and loads the items. When a step after the first connect
// fails, the device is disconnected before the error leaves the factory, so
// no stream or queue outlives a failed build. register_hue_builder adds the
// builder to a device-builder table.
//
// Connection: connect() sets CONNECTING and starts the stream and the queue;
// CONNECTED comes from the stream once it is up, DISCONNECTED when it is lost
// (each change published as one DevicesUpdatedEvent once the bus is set).
// disconnect() sets DISCONNECTED, stops both and marks the hub disconnected.
// A device that is destroyed stops its client as well.
//
// Threads: connect() and disconnect() never wait for the shared loop: the
// stream and the queue run on threads of their own, so both steps run inline
// on whatever thread calls them, the loop's own included (the commands
// reconnect from there). The stream handler, the reachability callbacks and
// the queue's read-back handler hold the device weakly, so a late call never
// touches a dropped device; every item write from them takes the device lock,
// and item events are published outside it.
//
// The bridge's certificate: the client pins the first certificate it accepts;
// the pin is stored (BridgePinStore) with the bridge's address and id, and a
// later build for the same address starts from the stored pin, unless the
// key changed since the last build for that address (the user paired again):
// then the first certificate accepted replaces the stored pin.
//
// A bridge that answers the probe but whose resources cannot be read (busy,
// still starting) is not kept as an empty bridge: the device stays
// disconnected and its thread "HueInventoryRetry" reads the resources again
// with the event stream's back-off (backoff_steps), then loads the items and
// connects. disconnect() and the destructor end the retry.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/device_manager.h"
#include "hue/bridge_pin_store.h"
#include "hue/change_parsing.h"
#include "hue/device_commands.h"
#include "hue/hue_api.h"
#include "util/named_thread.h"

namespace corvanta::hue {

struct HueDeviceOptions {
    // Passed to the client; its certificate_policy is made here from the pin
    // store unless set.
    HueApiOptions api;
    // Where the certificate pin lives; the default file when null.
    std::shared_ptr<BridgePinStore> pins;
    // Reads the bridge's items on the building thread; the client's
    // get_all_items through the shared loop when empty. A seam for tests of
    // a load that fails.
    std::function<devices::ItemMap(HueApi&)> load_items;
};

class HueDevice final : public devices::Device, public HueCommandHost {
public:
    static constexpr devices::DeviceTypes DEVICE_TYPE = devices::DeviceTypes::HUE;

    // Use build_hue_device(). `api` has read the bridge's id and name.
    HueDevice(std::shared_ptr<HueApi> api, std::string bridge_id, std::string bridge_name,
        std::shared_ptr<spdlog::logger> logger, std::function<devices::ItemMap(HueApi&)> load_items = {});
    // Stops the client's stream and queue (bounded) when they still run.
    ~HueDevice() override;

    // CONNECTING, then the stream and the queue start; an error sets ERROR
    // with its text and is thrown again.
    void connect() override;
    // DISCONNECTED, the stream and the queue stop, the hub is disconnected.
    // Never throws ("Error disconnecting Hue bridge {id}: {error}").
    void disconnect() override;

    // Every cached item but the buttons, hub included, in cache order.
    devices::ItemSnapshot get_items() const override;
    // {"id", "name", "type": "hue", "is_connected", "lights", "plugs",
    // "sensors", "switches"}, each list the items' to_dict() in cache order.
    util::Value to_dict() const override;

    // The stream's reachability report: CONNECTED or DISCONNECTED, the hub's
    // flag, one DevicesUpdatedEvent; nothing when the state already matches.
    void set_api_reachability(bool reachable);
    // Applies update records under the device lock, then publishes the item
    // events outside it.
    void update_items(const std::vector<HueUpdate>& updates);

    const std::shared_ptr<HueApi>& api() const { return m_api; }

    // HueCommandHost
    devices::Device& command_device() override { return *this; }
    std::shared_ptr<CommandQueue> command_queue() const override { return m_api->commands(); }
    void write_cached_item(std::string_view item_id, const std::function<void(devices::DeviceItem&)>& write) override;

protected:
    std::span<const devices::CommandEntry> kind_commands() const override;
    // Loads the items. When the resources cannot be read: disconnects and
    // starts the retry. On any other failure disconnects, then throws again.
    void after_first_connect() override;

private:
    void wire_client();
    void stop_client();
    // The bridge's items, nothing when its resources cannot be read.
    std::optional<devices::ItemMap> read_inventory();
    void apply_inventory(const devices::ItemMap& loaded);
    void start_inventory_retry();
    void stop_inventory_retry();
    // One retry: true when it is over (loaded, or the retry was stopped);
    // `next_steps` is the back-off before the next one, for the log.
    bool retry_inventory(const util::StopToken& token, int next_steps);

    const std::shared_ptr<HueApi> m_api;
    const std::string m_hub_id;
    const std::function<devices::ItemMap(HueApi&)> m_load_items;
    std::mutex m_retry_mutex; // an applied retry against disconnect()
    std::atomic<bool> m_awaiting_inventory{false};
    util::NamedThread m_retry;
};

// Builds the device for the bridge at `hue_ip` with `api_key`. Throws
// devices::DeviceConnectionError when the bridge does not answer the probe,
// std::invalid_argument "Could not connect to Hue, bridge not in same network?
// API key or IP wrong?" when its id or name is missing, and any error of the
// item load (after disconnecting). Blocks the caller; never call it on the
// shared loop's thread.
std::shared_ptr<HueDevice> build_hue_device(const std::string& hue_ip, const std::string& api_key,
    HueDeviceOptions options = {});

// Registers the HUE builder: a device for the stored address and key.
void register_hue_builder(devices::DeviceBuilders& builders, HueDeviceOptions options = {});

} // namespace corvanta::hue
