#pragma once
// Devices with command tables for the dashboard's tests: stand-ins for the Hue
// bridge, the Awair account and the Pixoo displays that record every command
// they run and answer as the test scripts it, and the running hub's other
// parts the dashboard service reads (keyboard and sound managers, main loop).
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/base_manager.h"
#include "devices/device_manager.h"
#include "devices/fake_devices.h"
#include "events/event_bus.h"
#include "ui/dashboard_service.h"
#include "util/value.h"

namespace corvanta::ui::testing {

using util::Value;
using devices::CommandEntry;
using devices::CommandParameter;
using devices::Device;
using devices::DeviceTypes;
using devices::ItemFields;

// A device kind with a command table that records every command it runs and
// answers as the test scripts it: done (switching commands then update the
// item's on-state, as the real kinds do), refused (false) or failing (an error).
class CommandedDevice final : public devices::fakes::FakeDevice {
public:
    enum class Outcome { DONE, REFUSED, FAILS };
    struct Call {
        std::string method;
        std::string item_id;
        Value args;
    };

    CommandedDevice(std::string id, DeviceTypes type, std::span<const CommandEntry> table)
        : FakeDevice(std::move(id), "Fake", type)
        , m_table(table)
    {
    }

    void script(const std::string& method, Outcome outcome)
    {
        // The outcome applies to later calls of this method on whichever item, until it is
        // scripted again; methods without an entry count as DONE.
        std::lock_guard lock(m_mutex);
        m_outcomes[method] = outcome;
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    bool handle(std::string_view method, const std::string& item_id, const Value& args)
    {
        Outcome outcome = Outcome::DONE;
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the outcome is applied, so refused and failing commands also appear
            // in calls().
            m_calls.push_back({std::string(method), item_id, args});
            if (auto scripted = m_outcomes.find(std::string(method)); scripted != m_outcomes.end())
                outcome = scripted->second;
        }
        // The lock has been released here, so neither the throw nor the item writes below happen
        // while m_mutex is held.
        if (outcome == Outcome::FAILS)
            throw std::runtime_error("bridge unreachable");
        if (outcome == Outcome::REFUSED)
            return false;
        // The prefix covers lights, plugs and displays alike, while screen_on needs its own match.
        // Commands such as set_color succeed without touching the on-state.
        if (method.starts_with("turn_on") || method == "screen_on")
            write(item_id, "is_on", true);
        else if (method.starts_with("turn_off"))
            write(item_id, "is_on", false);
        else if (method == "screen_toggle")
            write(item_id, "is_on", !get_item(item_id)->get_field("is_on")->get<bool>());
        return true;
    }

protected:
    std::span<const CommandEntry> kind_commands() const override { return m_table; }

private:
    // A view, not a copy: the table passed in must outlive the device.
    std::span<const CommandEntry> m_table;
    mutable std::mutex m_mutex;
    std::map<std::string, Outcome> m_outcomes;
    std::vector<Call> m_calls;
};

// The position of a name is the template argument that binds a table entry to its method, so a
// name used in the tables below must be listed here.
constexpr std::string_view METHODS[] = {"turn_on_light", "turn_off_light", "turn_on_plug", "turn_off_plug",
    "set_color", "set_color_temperature", "set_brightness", "turn_on_display", "turn_off_display", "set_mode",
    "screen_on", "screen_toggle"};

// Used as a template argument, this runs at compile time: index("turn_off_light") is 1, and a
// misspelt name reaches the throw and stops the build.
constexpr std::size_t index(std::string_view method)
{
    for (std::size_t i = 0; i < std::size(METHODS); ++i)
        if (METHODS[i] == method)
            return i;
    throw std::logic_error("unknown method");
}

// The parameters are taken by value so that they live in the coroutine frame and stay valid
// however late the coroutine is resumed.
template <std::size_t I>
inline boost::asio::awaitable<bool> recorded(std::shared_ptr<Device> device, std::string item_id, Value args)
{
    // The cast is unchecked, so these entries may only be put in the table of a CommandedDevice.
    co_return std::static_pointer_cast<CommandedDevice>(device)->handle(METHODS[I], item_id, args);
}

// The span does not own its parameters; the arrays below are at namespace scope and so last for
// the whole run.
template <std::size_t I>
constexpr CommandEntry command(std::span<const CommandParameter> parameters = {})
{
    return {METHODS[I], &recorded<I>, parameters};
}

constexpr CommandParameter COLOR[] = {{"color", true}};
constexpr CommandParameter MIREK[] = {{"mirek", true}};
constexpr CommandParameter BRIGHTNESS[] = {{"brightness", true}};
constexpr CommandParameter MODE[] = {{"mode", true}};

constexpr CommandEntry HUE_COMMANDS[] = {command<index("turn_on_light")>(), command<index("turn_off_light")>(),
    command<index("turn_on_plug")>(), command<index("turn_off_plug")>(), command<index("set_color")>(COLOR),
    command<index("set_color_temperature")>(MIREK), command<index("set_brightness")>(BRIGHTNESS)};
constexpr CommandEntry AWAIR_COMMANDS[] = {command<index("turn_on_display")>(),
    command<index("turn_off_display")>(), command<index("set_brightness")>(BRIGHTNESS),
    command<index("set_mode")>(MODE)};
constexpr CommandEntry PIXOO_COMMANDS[] = {
    command<index("screen_on")>(), command<index("screen_toggle")>(), command<index("set_brightness")>(BRIGHTNESS)};

inline ItemFields fields(
    const std::string& id, const std::string& device_id, const std::string& name, bool connected = true)
{
    return ItemFields{.id = id, .device_id = device_id, .name = name, .is_connected = connected};
}

// A keyboard or sound manager: start and stop only flip its flag.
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

// Holds references to the device manager and the bus, so both must outlive the calls made through
// it.
class FakeDependencies : public DashboardDependencies {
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
    bool audio_output_unavailable() override { return no_audio_output; }
    // A missing manager, a stopped one and a running one whose hook is marked as failed all report
    // false; the null check comes first because tests may clear the pointer.
    bool keyboard_listening() override { return keyboard && keyboard->running() && keyboard_hook; }

    // Handed out afresh by the getters above, so a test can start, stop or null a manager and the
    // next call sees it.
    std::shared_ptr<core::BaseManager> keyboard = std::make_shared<FakeManager>("KeyboardManager");
    std::shared_ptr<core::BaseManager> audio = std::make_shared<FakeManager>("AudioManager");
    bool no_audio_output = false;
    bool keyboard_hook = true; // false: a running keyboard manager whose hook failed

private:
    devices::DeviceManager& m_manager;
    events::EventBus& m_bus;
};

} // namespace corvanta::ui::testing
