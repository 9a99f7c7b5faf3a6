#pragma once
// DeviceManager: the one registry of devices. It holds every live Device
// under its id (in the order devices were added), builds the devices the
// settings ask for on a background build thread, polls the kinds without a
// push channel (Awair, Pixoo: every 10th tick of update()), answers look-ups
// by id, and lists devices and items for the pages, the rules editors, the
// phone and the cloud snapshot (the listing operations live in
// device_listings.cpp).
//
// Building: a build adds the virtual-screen and phone devices, then one device
// for each integration switched on in the settings (Hue, Pixoo, Awair), gives
// each the event bus, updates the polled ones once and publishes one
// DevicesUpdatedEvent. Devices are made by the builders of a DeviceBuilders
// table (kind → builder): the virtual-screen, phone, Hue, Awair and Pixoo
// integrations register theirs before the registry is built.
//
// Rebuilding keeps what the virtual screens show: clear_devices() keeps the
// cleared virtual-screen device's screens (on or off, picture), and the
// virtual-screen device of every later build takes them over before it is
// stored (VirtualScreenDevice::take_over).
//
// Every build carries a generation; clear_devices() and each new build start
// a new one, and a build whose generation has passed stores nothing more, so a
// slow build for old settings never adds devices after a clear. A device the
// registry drops (cleared, refused as a duplicate, or made by a superseded
// build) is disconnected.
//
// No operation passes an error to its caller, except the listings, which pass
// on what a device or the database raises. Messages go to the logger
// "device_manager".
//
// Threads: every operation may be called from any thread; update() from one
// thread at a time (the main loop's). The registry's mutex guards only the map
// and is never held while a device is built, connected, updated, disconnected
// or asked anything. Updates of one device never overlap (the build's first
// update and the tick's poll are serialised per device).
//
// Ownership: the registry shares its devices with whoever looked them up. The
// build threads share the registry's state, never the DeviceManager itself.
// The event bus and the settings accessor must outlive the registry and any
// build it let go (the process's own are never destroyed). Destroying the
// registry makes running builds stale and asks them to stop, then waits a
// bounded time for them; a build let go after that stores and publishes
// nothing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/device.h"
#include "util/value.h"

namespace corvanta::events {
class EventBus;
}

namespace corvanta::devices {

class SettingsAccessor;

// What a builder gets from the settings: the Hue bridge's address and
// application key, the Awair account token; empty for the other kinds.
struct DeviceBuildArgs {
    std::string address;
    std::string key;
};

// Makes one device (through make_device) or throws: DeviceConnectionError when
// the device cannot be reached (logged as a warning), anything else otherwise.
using DeviceBuilder = std::function<std::shared_ptr<Device>(const DeviceBuildArgs& args)>;

// The table of builders, one per device kind. Not thread-safe: fill it before
// the registry is built; the registry keeps its own copy.
class DeviceBuilders {
public:
    // Registers (or replaces) the builder of `kind`.
    void set(DeviceTypes kind, DeviceBuilder builder);
    // The builder of `kind`, or null.
    const DeviceBuilder* find(DeviceTypes kind) const;

private:
    std::map<DeviceTypes, DeviceBuilder> m_builders;
};

// The process's table: it starts with the virtual-screen and phone builders;
// the Hue, Pixoo and Awair integrations register theirs at start-up.
DeviceBuilders& device_builders();

class DeviceManager {
public:
    // Ticks between two polls of the polled kinds.
    static constexpr int POLL_INTERVAL_TICKS = 10;
    // How long the destructor waits for each running build.
    static constexpr std::chrono::milliseconds BUILD_STOP_TIMEOUT{2000};

    // Keeps the bus and the accessor, copies `builders`, and starts the first
    // build at once (returning before it has run).
    DeviceManager(events::EventBus& event_bus, SettingsAccessor& settings, DeviceBuilders builders);
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // The process's registry: built on the first call with the shared settings
    // accessor and the table of device_builders(); later calls answer the
    // same registry unchanged (their bus is ignored; no second build starts).
    static DeviceManager& create_shared(events::EventBus& event_bus);
    // The process's registry, or null before create_shared.
    static DeviceManager* shared();

    // Starts a build of the devices the settings now ask for, on a new
    // background thread, and returns at once. A build still running becomes
    // stale: it stores nothing more and publishes nothing.
    void build_required_devices();
    // Empties the registry at once and disconnects the removed devices (on
    // this thread, outside the mutex), keeping what the virtual screens
    // showed for the next build. A running build becomes stale.
    void clear_devices();
    // Stores `device` under its id and hands it the bus. Refused (error line,
    // device disconnected): no id ("Device {device} cannot be added, it does
    // not have an id"), or an id already stored ("Device with id {id} already exists").
    void add_device(std::shared_ptr<Device> device);
    // The device stored under exactly `id`, or null.
    std::shared_ptr<Device> get_device(const std::string& id) const;
    // All registered devices, in registry order (a copy taken under the mutex).
    std::vector<std::shared_ptr<Device>> devices() const;

    // One tick: counts 1…99, 0, 1…; when the count is a multiple of a polled
    // kind's interval, updates the registered devices of that kind one after
    // another on this thread ("Failed to update device {id}: {error}" on error).
    void update();
    // The tick counter (0 after construction and after every 100th tick).
    int update_counter() const { return m_update_counter; }

    // Blocks until no build is running or `timeout` has passed; true when idle.
    // For start-up code and tests that need the first build's outcome.
    bool wait_for_builds(std::chrono::milliseconds timeout) const;

    // Listings (device_listings.cpp). Keys and order as the pages expect them;
    // unknown device ids give empty lists.
    util::Value get_all_items_info() const;
    util::Value get_available_devices() const;
    util::Value get_trigger_devices() const;
    util::Value get_action_devices() const;
    util::Value get_trigger_items(const std::string& device_id) const;
    util::Value get_action_items(const std::string& device_id) const;
    util::Value get_item_triggers(const std::string& device_id, const std::string& item_id) const;
    util::Value get_item_commands(const std::string& device_id, const std::string& item_id) const;

private:
    struct Registry; // shared with the build threads, which may outlive a stop
    struct Builds;

    std::shared_ptr<Registry> m_registry;
    std::unique_ptr<Builds> m_builds;
    int m_update_counter = 0; // the main loop's thread only
};

} // namespace corvanta::devices
