#pragma once
// Device: the base of every device the hub drives (a Hue bridge, all Pixoo
// displays, the Awair account, all virtual screens, all paired phones). A
// device has a fixed id, name and kind; it owns its items in an ordered
// registry keyed by item id; it keeps a connection state with the text of the
// last failure and logs each change of state once; it answers item lookups,
// the two capability tests of the rule editors, an item's trigger and command
// descriptors, and the commands every kind shares (enable, disable, toggle an
// item). Commands are found by method name in a fixed table per kind.
//
// Building: devices live in std::shared_ptr and are built in two phases by
// make_device<Kind>(args…): the kind's constructor prepares everything its
// connect() needs, then make_device runs the first connection attempt
// (ensure_connected, whose failure never fails the build) and the kind's
// after_first_connect() hook, and hands the device out. Never construct a
// kind any other way.
//
// Threads: every public operation may be called from any thread. One lock per
// device guards its items, the item map and its connection state. Kinds write
// items only inside with_items(); readers get deep copies (get_items,
// get_item), so a copy can be read freely while the device changes. The lock
// is never held while connect/disconnect run, while a log line is written
// outside set_connection_state, or while a command awaits.
//
// Ownership: the device owns its items. The event bus is the process's own and
// outlives every device: the device only points at it (null until the
// registry registers the device).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "devices/device_item.h"
#include "devices/item_map.h"
#include "events/device_kinds.h"
#include "util/value.h"

namespace spdlog {
class logger;
}
namespace corvanta::events {
class EventBus;
}

namespace corvanta::devices {

using events::ConnectionState;
using events::DeviceTypes;

class Device;

// Thrown by a kind's factory when its device cannot be reached at all (the
// registry then logs a warning instead of an error and adds nothing).
class DeviceConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Deep copies of a device's items, in the device's item order.
using ItemSnapshot = std::vector<std::shared_ptr<const DeviceItem>>;

// One named command of a kind. Runs on the shared asynchronous loop; gets the
// device (kept alive for the whole run), the item id and the arguments as a
// JSON object keyed by parameter name; answers true when carried out. A plain
// function, never a capturing lambda (captures die before a coroutine runs).
using CommandHandler = boost::asio::awaitable<bool> (*)(std::shared_ptr<Device> device, std::string item_id,
    util::Value args);

// One named argument that a command takes.
struct CommandParameter {
    std::string_view name;
    bool required = false;
};

struct CommandEntry {
    std::string_view method; // the "method" of the command descriptors
    CommandHandler handler;
    // The named arguments the command takes; none unless listed.
    std::span<const CommandParameter> parameters{};
};

// Checks `args` (an object keyed by parameter name) against the arguments that
// `command` takes. Throws std::invalid_argument for a name the command does not
// take ("<method>() got an unexpected keyword argument '<name>'"), for a
// required argument that is missing ("<method>() missing required argument
// '<name>'") and for arguments that are not an object.
void check_command_arguments(const CommandEntry& command, const util::Value& args);

class Device : public std::enable_shared_from_this<Device> {
public:
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& id() const { return m_id; }
    const std::string& name() const { return m_name; }
    DeviceTypes device_type() const { return m_device_type; }
    // The logger this device writes to ("device_logger" unless the kind chose one).
    const std::shared_ptr<spdlog::logger>& logger() const { return m_logger; }

    ConnectionState connection_state() const;
    bool is_connected() const;
    // The text given with the last change of state (the failure's message for ERROR).
    std::optional<std::string> connection_error() const;

    // Opens the connection and loads what the kind needs; sets CONNECTING at
    // its start and CONNECTED when done (or later, when the connection comes
    // up), ERROR with the message on failure, and then throws. Runs on the
    // caller's thread; the device lock is not held.
    virtual void connect() = 0;
    // Closes the connection and sets DISCONNECTED. The registry calls it for
    // every device it drops.
    virtual void disconnect() = 0;
    // True at once when connected; else sets CONNECTING, runs connect() and
    // answers is_connected(). A throwing connect() sets ERROR with its message
    // and answers false; nothing propagates.
    bool ensure_connected();

    // Copies of the items that listings and capability tests see. The Hue
    // device leaves its buttons out.
    virtual ItemSnapshot get_items() const;
    // A copy of the item under `item_id`; null with the warning
    // "Item {item_id} not found in device {id}" when there is none.
    std::shared_ptr<const DeviceItem> get_item(std::string_view item_id) const;

    // AWAIR, or any item of get_items() with has_triggers.
    bool can_be_trigger_device() const;
    // PIXOO, VIRTUAL_SCREEN, AWAIR, or any item of get_items() with accepts_commands.
    bool can_be_action_device() const;

    // {"device_id", "device_name", "connection_state", "is_connected",
    // "connection_error", "last_connection_attempt": 0.0}.
    util::Value get_connection_info() const;
    // The item's trigger / command descriptors; an empty list (after the
    // warning of get_item) when the device has no such item.
    util::Value get_item_triggers(std::string_view item_id) const;
    util::Value get_item_commands(std::string_view item_id) const;

    // The device's plain map.
    virtual util::Value to_dict() const = 0;

    // The bus the kind publishes through; null until the registry registers the device.
    void set_event_bus(events::EventBus* event_bus);
    events::EventBus* event_bus() const;

    // The shared item commands: false (no log line) for an unknown id or a hub
    // item; otherwise set is_enabled (true / false / flipped) and answer true.
    // They suspend nowhere, reach no hardware and publish nothing.
    boost::asio::awaitable<bool> enable_item(std::string item_id);
    boost::asio::awaitable<bool> disable_item(std::string item_id);
    boost::asio::awaitable<bool> toggle_item(std::string item_id);
    // The same, synchronously; `enabled` none flips the flag.
    bool set_item_enabled(std::string_view item_id, std::optional<bool> enabled);

    // The command called `method`: "enable_item", "disable_item",
    // "toggle_item", then the kind's own table. Null when the kind has none.
    CommandHandler find_command(std::string_view method) const;
    // The same command's table entry (handler and arguments), or null.
    const CommandEntry* find_command_entry(std::string_view method) const;

protected:
    // The base part. `device_type` is the kind's DEVICE_TYPE; `logger` null
    // means the "device_logger" logger. Starts DISCONNECTED with no items.
    Device(std::string device_id, std::string device_name, DeviceTypes device_type,
        std::shared_ptr<spdlog::logger> logger = nullptr);

    // Stores state and error together (every call replaces the error text) and,
    // only when the state changed, logs: info "Device {id} connected",
    // warning "Device {id} disconnected", error "Device {id} connection error:
    // {error}", nothing for CONNECTING. May be called inside with_items.
    void set_connection_state(ConnectionState state, std::optional<std::string> error = std::nullopt);

    // The connect of the database-backed kinds: CONNECTING, load (an error
    // sets ERROR with its text and is passed on), CONNECTED, then the info line.
    void connect_by_loading(const std::function<void()>& load, std::string_view connected_line);

    // Runs fn(ItemMap&) under the device lock: the only way kinds add, replace,
    // drop or write items. Keep it short: no network, no publishing, no await.
    template <class F>
    decltype(auto) with_items(F&& fn)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(fn)(m_items);
    }
    template <class F>
    decltype(auto) with_items(F&& fn) const
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(fn)(static_cast<const ItemMap&>(m_items));
    }

    // The kind's own commands, a fixed table (usually a static array).
    virtual std::span<const CommandEntry> kind_commands() const { return {}; }

    // The kind's construction steps after the first connection attempt (the
    // Hue device loads its items here). Runs on the building thread.
    virtual void after_first_connect() {}

private:
    template <class T, class... Args>
    friend std::shared_ptr<T> make_device(Args&&... args);

    const std::string m_id;
    const std::string m_name;
    const DeviceTypes m_device_type;
    std::shared_ptr<spdlog::logger> m_logger;

    mutable std::recursive_mutex m_mutex; // items, item map, state, error, bus
    ItemMap m_items;
    ConnectionState m_connection_state = ConnectionState::DISCONNECTED;
    std::optional<std::string> m_connection_error;
    events::EventBus* m_event_bus = nullptr;
};

// Builds a device of kind T: constructs it, runs the first connection attempt
// and the kind's after_first_connect(). An error of T's constructor or of
// after_first_connect() reaches the caller; a failed connection does not.
template <class T, class... Args>
std::shared_ptr<T> make_device(Args&&... args)
{
    static_assert(std::is_base_of_v<Device, T>);
    auto device = std::make_shared<T>(std::forward<Args>(args)...);
    device->ensure_connected();
    static_cast<Device&>(*device).after_first_connect();
    return device;
}

// Runs the command `method` of `device` for `item_id` with `args`. An unknown
// method answers false and logs nothing (callers that report it look it up
// with find_command first).
boost::asio::awaitable<bool> run_command(std::shared_ptr<Device> device, std::string method, std::string item_id,
    util::Value args);

// Kinds that the registry polls (the Awair and Pixoo devices). update() runs
// one poll and blocks the caller until it ends; its error reaches the caller.
class PolledDevice {
public:
    virtual ~PolledDevice() = default;
    virtual void update() = 0;
};

// Kinds whose items mirror stored records (the virtual-screen and phone
// devices). reload_from_db() brings the items into line with the database;
// with `notify` it announces a change on the bus. A database error reaches the caller.
class DatabaseBackedDevice {
public:
    virtual ~DatabaseBackedDevice() = default;
    virtual void reload_from_db(bool notify) = 0;
};

} // namespace corvanta::devices
