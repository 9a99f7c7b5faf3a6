/*
 * Implements what device kinds share: connection state, item lookup and command dispatch.
 * ensure_connected drives a kind's connect() and turns its exceptions into the ERROR state, and
 * state changes go through set_connection_state, which also logs them. Item reads hand out clones
 * made under the device mutex, which guards the state, error text and bus pointer too. A command
 * travels from run_command through find_command to a handler in a table, and the shared handlers
 * end in set_item_enabled.
 */
#include "devices/device.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include <spdlog/logger.h>

#include "core/logger.h"

namespace corvanta::devices {

using util::Value;

namespace {

// Parameters are taken by value so that the coroutine frame owns the device and the id until it
// finishes; references could dangle once the caller's objects are gone.
boost::asio::awaitable<bool> enable_command(std::shared_ptr<Device> device, std::string item_id, Value)
{
    co_return device->set_item_enabled(item_id, true);
}

boost::asio::awaitable<bool> disable_command(std::shared_ptr<Device> device, std::string item_id, Value)
{
    co_return device->set_item_enabled(item_id, false);
}

boost::asio::awaitable<bool> toggle_command(std::shared_ptr<Device> device, std::string item_id, Value)
{
    co_return device->set_item_enabled(item_id, std::nullopt);
}

// No entry lists parameters, so check_command_arguments accepts only an empty object for these
// three commands.
constexpr CommandEntry BASE_COMMANDS[] = {
    {"enable_item", &enable_command},
    {"disable_item", &disable_command},
    {"toggle_item", &toggle_command},
};

} // namespace

Device::Device(std::string device_id, std::string device_name, DeviceTypes device_type,
    std::shared_ptr<spdlog::logger> logger)
    : m_id(std::move(device_id))
    , m_name(std::move(device_name))
    , m_device_type(device_type)
    , m_logger(logger ? std::move(logger) : core::get_logger("device_logger"))
{
}

Device::~Device() = default;

ConnectionState Device::connection_state() const
{
    std::lock_guard lock(m_mutex);
    return m_connection_state;
}

bool Device::is_connected() const { return connection_state() == ConnectionState::CONNECTED; }

std::optional<std::string> Device::connection_error() const
{
    std::lock_guard lock(m_mutex);
    return m_connection_error;
}

// The exception is recorded and then rethrown so that a direct caller of connect() still sees it.
// When ensure_connected is the caller, it sets ERROR a second time with the same text, which logs
// nothing because the state no longer changes.
void Device::connect_by_loading(const std::function<void()>& load, std::string_view connected_line)
{
    set_connection_state(ConnectionState::CONNECTING);
    try {
        load();
    } catch (const std::exception& error) {
        set_connection_state(ConnectionState::ERROR, error.what());
        throw;
    }
    set_connection_state(ConnectionState::CONNECTED);
    m_logger->info("{}", connected_line);
}

// The error text is replaced on every call, even when the state stays the same, so a call without
// an error clears the old text. Logging depends on the state alone: ERROR followed by ERROR with a
// new message stores the message silently, while ERROR, CONNECTING, ERROR logs the error twice.
void Device::set_connection_state(ConnectionState state, std::optional<std::string> error)
{
    ConnectionState previous;
    {
        std::lock_guard lock(m_mutex);
        previous = m_connection_state;
        m_connection_state = state;
        m_connection_error = std::move(error);
        // The parameter was moved into the member above, so it is copied back here; the log line
        // can then use it after this lock is released, without reading the member unguarded.
        if (state == ConnectionState::ERROR)
            error = m_connection_error; // kept for the log line below
    }
    if (state == previous)
        return;
    switch (state) {
    case ConnectionState::CONNECTED:
        m_logger->info("Device {} connected", m_id);
        break;
    case ConnectionState::DISCONNECTED:
        m_logger->warn("Device {} disconnected", m_id);
        break;
    case ConnectionState::ERROR:
        m_logger->error("Device {} connection error: {}", m_id, error.value_or("None"));
        break;
    case ConnectionState::CONNECTING:
        break;
    }
}

// Passing through CONNECTING first makes each failed attempt count as a new change to ERROR, so
// each one is logged. Callers get only a bool; the reason stays available from connection_error().
bool Device::ensure_connected()
{
    if (is_connected())
        return true;
    try {
        set_connection_state(ConnectionState::CONNECTING);
        connect();
        // A connect() that returns normally may still be waiting for its connection to come up, so
        // the state is read again. In that case the answer is false although nothing failed.
        return is_connected();
    } catch (const std::exception& error) {
        set_connection_state(ConnectionState::ERROR, error.what());
    } catch (...) {
        // Catches thrown objects not derived from std::exception, which connect_by_loading lets
        // through without setting ERROR.
        set_connection_state(ConnectionState::ERROR, "unknown error");
    }
    return false;
}

ItemSnapshot Device::get_items() const
{
    return with_items([](const ItemMap& items) {
        ItemSnapshot snapshot;
        snapshot.reserve(items.size());
        for (const auto& entry : items)
            snapshot.push_back(entry.item->clone());
        return snapshot;
    });
}

std::shared_ptr<const DeviceItem> Device::get_item(std::string_view item_id) const
{
    // The explicit return type is needed because the two branches return different types, nullptr
    // and a unique_ptr that converts to the shared_ptr.
    std::shared_ptr<const DeviceItem> copy = with_items([&](const ItemMap& items) -> std::shared_ptr<const DeviceItem> {
        auto item = items.find(item_id);
        if (!item)
            return nullptr;
        return item->clone();
    });
    if (!copy)
        m_logger->warn("Item {} not found in device {}", item_id, m_id);
    return copy;
}

bool Device::can_be_trigger_device() const
{
    if (m_device_type == DeviceTypes::AWAIR)
        return true;
    // get_items() is virtual, so a kind that leaves items out of its listing also keeps them out
    // of this test. The loop works on clones, so the lock is not held while they are examined.
    for (const auto& item : get_items())
        if (item->has_triggers())
            return true;
    return false;
}

bool Device::can_be_action_device() const
{
    if (m_device_type == DeviceTypes::PIXOO || m_device_type == DeviceTypes::VIRTUAL_SCREEN
        || m_device_type == DeviceTypes::AWAIR)
        return true;
    for (const auto& item : get_items())
        if (item->accepts_commands())
            return true;
    return false;
}

Value Device::get_connection_info() const
{
    ConnectionState state;
    std::optional<std::string> error;
    {
        // State and error are copied under one lock so that they belong to the same change.
        // Separate calls to connection_state() and connection_error() could pair an old state with
        // a new text.
        std::lock_guard lock(m_mutex);
        state = m_connection_state;
        error = m_connection_error;
    }
    Value info = Value::object();
    info["device_id"] = m_id;
    info["device_name"] = m_name;
    info["connection_state"] = events::to_string(state);
    info["is_connected"] = state == ConnectionState::CONNECTED;
    info["connection_error"] = error ? Value(*error) : Value(nullptr);
    info["last_connection_attempt"] = 0.0;
    return info;
}

Value Device::get_item_triggers(std::string_view item_id) const
{
    auto item = get_item(item_id);
    return item ? item->get_triggers() : Value::array();
}

Value Device::get_item_commands(std::string_view item_id) const
{
    auto item = get_item(item_id);
    return item ? item->get_commands() : Value::array();
}

void Device::set_event_bus(events::EventBus* event_bus)
{
    std::lock_guard lock(m_mutex);
    m_event_bus = event_bus;
}

events::EventBus* Device::event_bus() const
{
    std::lock_guard lock(m_mutex);
    return m_event_bus;
}

// Lookup, test and write happen under one lock, so two concurrent toggles cannot both read the
// same old flag and lose one flip. With none given, an enabled item (true) becomes false; with
// true given, it stays true and the answer is still true.
bool Device::set_item_enabled(std::string_view item_id, std::optional<bool> enabled)
{
    return with_items([&](ItemMap& items) {
        auto item = items.find(item_id);
        if (!item || item->type() == events::ItemType::HUB)
            return false;
        item->is_enabled = enabled.value_or(!item->is_enabled);
        return true;
    });
}

boost::asio::awaitable<bool> Device::enable_item(std::string item_id) { co_return set_item_enabled(item_id, true); }

boost::asio::awaitable<bool> Device::disable_item(std::string item_id) { co_return set_item_enabled(item_id, false); }

boost::asio::awaitable<bool> Device::toggle_item(std::string item_id)
{
    co_return set_item_enabled(item_id, std::nullopt);
}

CommandHandler Device::find_command(std::string_view method) const
{
    const CommandEntry* entry = find_command_entry(method);
    return entry ? entry->handler : nullptr;
}

// The shared commands are searched first, so a kind's entry named "enable_item" would never be
// reached. The result points into the table itself, so the table behind kind_commands() must
// outlive its use; a temporary one would leave the pointer dangling.
const CommandEntry* Device::find_command_entry(std::string_view method) const
{
    for (const auto& entry : BASE_COMMANDS)
        if (entry.method == method)
            return &entry;
    for (const auto& entry : kind_commands())
        if (entry.method == method)
            return &entry;
    return nullptr;
}

// Only names are checked here, not the types of the values. Unknown names are reported before
// missing ones: if "image_id" is required and the caller sends {"image": "7"}, the error is about
// "image", not about the absent "image_id".
void check_command_arguments(const CommandEntry& command, const Value& args)
{
    if (!args.is_object())
        throw std::invalid_argument(std::string(command.method) + "() takes named arguments only");
    for (const auto& [name, value] : args.items()) {
        auto taken = std::find_if(command.parameters.begin(), command.parameters.end(),
            [&name = name](const CommandParameter& parameter) { return parameter.name == name; });
        if (taken == command.parameters.end())
            throw std::invalid_argument(
                std::string(command.method) + "() got an unexpected keyword argument " + util::repr_string(name));
    }
    for (const auto& parameter : command.parameters)
        if (parameter.required && !args.contains(std::string(parameter.name)))
            throw std::invalid_argument(std::string(command.method) + "() missing required argument " +
                util::repr_string(parameter.name));
}

boost::asio::awaitable<bool> run_command(std::shared_ptr<Device> device, std::string method, std::string item_id,
    Value args)
{
    if (!device)
        co_return false;
    // The handler is looked up before the device is moved into the call. It is a plain function
    // pointer, so it stays valid without the device.
    CommandHandler handler = device->find_command(method);
    if (!handler)
        co_return false;
    co_return co_await handler(std::move(device), std::move(item_id), std::move(args));
}

} // namespace corvanta::devices
