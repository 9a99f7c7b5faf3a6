/*
 * Presents the monitors of one Awair account as a single device. A cloud call fills the item map,
 * and each poll then asks the monitors in it for readings: async_update hands each id to
 * poll_item, which falls back to look_up when a monitor is silent, stores through
 * update_item_state and passes changed fields to publish_sensor_data. Commands come in by name
 * through a table of small wrappers and end in a cloud request followed by a write to the stored
 * item. Coroutines work on copies and return to the map by id, because items can vanish while they
 * wait.
 */
#include "awair/awair_device.h"

#include <array>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "awair/awair_helpers.h"
#include "awair/awair_lookup.h"
#include "core/async_loop.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "util/error_text.h"
#include "util/unicode.h"

namespace corvanta::awair {

using devices::AwairItem;
using devices::ConnectionState;
using util::Value;
namespace asio = boost::asio;

namespace {

// ---- command table ----

constexpr devices::CommandParameter BRIGHTNESS_PARAMETERS[] = {{"brightness", true}};
constexpr devices::CommandParameter MODE_PARAMETERS[] = {{"mode", true}};

// The cast is unchecked. It relies on the command table being handed out by
// AwairDevice::kind_commands, so the device that comes back with an entry has to be an
// AwairDevice.
std::shared_ptr<AwairDevice> as_awair(const std::shared_ptr<devices::Device>& device)
{
    return std::static_pointer_cast<AwairDevice>(device);
}

// Declared ahead of the table because the table takes their addresses, while their bodies look up
// their own entry in it through command().
asio::awaitable<bool> run_set_brightness(std::shared_ptr<devices::Device> device, std::string item_id, Value args);
asio::awaitable<bool> run_turn_on(std::shared_ptr<devices::Device> device, std::string item_id, Value args);
asio::awaitable<bool> run_turn_off(std::shared_ptr<devices::Device> device, std::string item_id, Value args);
asio::awaitable<bool> run_set_mode(std::shared_ptr<devices::Device> device, std::string item_id, Value args);

// The two display switches list no parameters, as they take only the item id. The size is part of
// the type, so a fifth command needs it raised too.
constexpr std::array<devices::CommandEntry, 4> COMMANDS = {{
    {"set_brightness", &run_set_brightness, BRIGHTNESS_PARAMETERS},
    {"turn_on_display", &run_turn_on},
    {"turn_off_display", &run_turn_off},
    {"set_mode", &run_set_mode, MODE_PARAMETERS},
}};

// The reference points into the constant table and stays valid for the whole run. The throw is
// reached only when a name written in one of the wrappers differs from the names in the table.
const devices::CommandEntry& command(std::string_view method)
{
    for (const auto& entry : COMMANDS)
        if (entry.method == method)
            return entry;
    throw std::logic_error("unknown Awair command");
}

asio::awaitable<bool> run_set_brightness(std::shared_ptr<devices::Device> device, std::string item_id, Value args)
{
    devices::check_command_arguments(command("set_brightness"), args);
    const Value& brightness = args["brightness"];
    // Only the type is tested here: 50 passes, while 50.0 or a text is refused with an exception.
    // The range is left to AwairDevice::set_brightness, which logs and answers false instead.
    if (!brightness.is_number_integer())
        throw std::invalid_argument("set_brightness() needs an integer brightness");
    co_return co_await as_awair(device)->set_brightness(std::move(item_id), brightness.get<std::int64_t>());
}

asio::awaitable<bool> run_turn_on(std::shared_ptr<devices::Device> device, std::string item_id, Value args)
{
    devices::check_command_arguments(command("turn_on_display"), args);
    co_return co_await as_awair(device)->turn_on_display(std::move(item_id));
}

asio::awaitable<bool> run_turn_off(std::shared_ptr<devices::Device> device, std::string item_id, Value args)
{
    devices::check_command_arguments(command("turn_off_display"), args);
    co_return co_await as_awair(device)->turn_off_display(std::move(item_id));
}

asio::awaitable<bool> run_set_mode(std::shared_ptr<devices::Device> device, std::string item_id, Value args)
{
    devices::check_command_arguments(command("set_mode"), args);
    const Value& mode = args["mode"];
    // A mode that is not text throws, whereas a text that is not a known mode gets as far as
    // AwairDevice::set_mode and comes back as false.
    if (!mode.is_string())
        throw std::invalid_argument("set_mode() needs a text mode");
    co_return co_await as_awair(device)->set_mode(std::move(item_id), mode.get<std::string>());
}

// Builds the list for the error message; two modes a and b give ['a', 'b']. The size test spots
// the first entry, since the text then holds only the bracket.
std::string valid_modes_text()
{
    std::string text = "[";
    for (std::string_view mode : VALID_MODES)
        text += (text.size() > 1 ? ", '" : "'") + std::string(mode) + "'";
    return text + "]";
}

// The names publish_sensor_data copies into an event. Its last branch takes whatever the earlier
// ones did not match, so a name added here without a branch of its own would be written to score.
constexpr std::string_view EVENT_READINGS[] = {"temperature", "humidity", "co2", "pm25", "voc", "score"};

} // namespace

AwairDevice::AwairDevice(std::string api_key, AwairApiOptions options)
    : Device(DEVICE_ID, DEVICE_NAME, DEVICE_TYPE)
{
    m_api = AwairApi::create(std::move(api_key), logger(), std::move(options));
}

// Needs a device already owned by a shared_ptr; shared_from_this throws otherwise, so this cannot
// be used in the constructor.
std::shared_ptr<AwairDevice> AwairDevice::self() { return std::static_pointer_cast<AwairDevice>(shared_from_this()); }

// Deadlines in the three time maps are both made and compared with this clock, so a clock given in
// the options governs all the spacing. Without one the steady clock is used, which does not jump
// when the system time is changed.
core::MonotonicTime AwairDevice::now() const
{
    const core::Clock* clock = m_api->options().clock;
    return clock ? clock->monotonic_now() : std::chrono::steady_clock::now();
}

std::span<const devices::CommandEntry> AwairDevice::kind_commands() const { return COMMANDS; }

void AwairDevice::connect()
{
    set_connection_state(ConnectionState::CONNECTING);
    try {
        core::run_sync(self()->async_load_items());
    } catch (const std::exception& error) {
        // The state is set before the rethrow, so it already reads ERROR when the caller gets the
        // exception.
        set_connection_state(ConnectionState::ERROR, error.what());
        throw;
    }
    set_connection_state(ConnectionState::CONNECTED);
}

void AwairDevice::disconnect()
{
    // An exception raised while the state changes is logged and goes no further, so a caller that
    // is shutting down can carry on.
    try {
        set_connection_state(ConnectionState::DISCONNECTED);
    } catch (const std::exception& error) {
        logger()->error("Error disconnecting from Awair Cloud: {}", error.what());
    }
}

void AwairDevice::update() { core::run_sync(self()->async_update()); }

Value AwairDevice::to_dict() const
{
    Value map = Value::object();
    map["id"] = id();
    map["name"] = name();
    Value items = Value::array();
    for (const auto& item : get_items())
        items.push_back(item->to_dict());
    map["items"] = std::move(items);
    return map;
}

std::optional<AwairItem> AwairDevice::copy_item(const std::string& item_id) const
{
    // The copy is made under the lock, so the caller can read it across a co_await without holding
    // anything. It is a snapshot: changes made later do not show in it. An unknown id and an item
    // of another type both give nullopt.
    return with_items([&](const devices::ItemMap& items) -> std::optional<AwairItem> {
        auto item = std::dynamic_pointer_cast<AwairItem>(items.find(item_id));
        if (!item)
            return std::nullopt;
        return *item;
    });
}

template <class F>
bool AwairDevice::write_item(const std::string& item_id, F&& fn)
{
    // The item is found anew on each call, so a write reaches the one now in the map and not an
    // older copy. fn runs with the lock held and must stay short. The callers ignore the result: a
    // write to an item that has gone is simply dropped.
    return with_items([&](devices::ItemMap& items) {
        auto item = std::dynamic_pointer_cast<AwairItem>(items.find(item_id));
        if (!item)
            return false;
        fn(*item);
        return true;
    });
}

// ---- loading and polling ----

asio::awaitable<std::optional<std::string>> AwairDevice::look_up(AwairItem item, bool clear_stored)
{
    // Held in the coroutine frame, this pointer keeps the device alive until the work ends, even
    // if the last outside owner lets go during a wait. The other coroutines do the same.
    auto keep = self();
    const std::string host = item.get_local_host();
    // The deadline is set before the scan, so a lookup that finds nothing or throws counts as
    // well. One begun at 100 s holds back the next poll lookup until 130 s.
    with_items([&](devices::ItemMap&) { m_next_lookup[item.id] = now() + LAN_LOOKUP_SPACING; });
    // Both copies of the address have to go. resolve_awair_ip answers from the cache first, so a
    // stale entry left there would come straight back without a scan.
    if (clear_stored) {
        devices::clear_cached_ip(host);
        write_item(item.id, [](AwairItem& stored) { stored.local_ip.reset(); });
    }
    std::optional<std::string> address = co_await resolve_awair_ip(m_api, host, item.mac_address);
    if (address) {
        // If the item was removed during the scan this write does nothing, but the address is
        // still returned.
        write_item(item.id, [&](AwairItem& stored) { stored.local_ip = *address; });
        logger()->debug("Awair {} resolved to {}", item.name, *address);
    }
    co_return address;
}

asio::awaitable<void> AwairDevice::async_load_items()
{
    auto keep = self();
    std::vector<std::shared_ptr<AwairItem>> loaded = co_await m_api->get_device_items(DEVICE_ID);
    // The list was fetched before the lock is taken, so the lock is not held across the request.
    with_items([&](devices::ItemMap& items) {
        items.clear();
        // The map gets clones because the loop below goes on reading the loaded items without the
        // lock. If two items share an id, the later one wins.
        for (const auto& item : loaded)
            items.insert_or_assign(item->id, item->clone());
    });
    try {
        // A monitor without an address only causes a warning and stays in the map for later polls
        // to find. An exception from a lookup or a display read, in contrast, gives up the whole
        // load.
        for (const auto& item : loaded) {
            std::optional<std::string> address = co_await look_up(*item, false);
            if (!address)
                logger()->warn("Awair {}: could not resolve {}.local on LAN", item->name, item->get_local_host());
            // Forced, because a reload puts new items in the map while the poll deadline of an
            // earlier load may still be running.
            co_await apply_cloud_led_state(item->id, true);
        }
    } catch (...) {
        // A half-done load is not kept: the next poll loads again.
        with_items([](devices::ItemMap& items) { items.clear(); });
        throw;
    }
    logger()->info("Found {} Awair devices", loaded.size());
}

asio::awaitable<void> AwairDevice::async_update()
{
    auto keep = self();
    bool empty = with_items([](const devices::ItemMap& items) { return items.empty(); });
    if (empty) {
        try {
            co_await async_load_items();
        } catch (const std::exception& error) {
            logger()->error("Error building Awair items: {}", error.what());
            // The connection state is left as it was, and this poll ends here.
            co_return;
        }
        // The monitors are reachable again: a failed start is over.
        set_connection_state(ConnectionState::CONNECTED);
    }
    // The ids are copied out so that the lock is free during the network calls and the map may
    // change between two monitors. poll_item copes with an id that has gone by then.
    std::vector<std::string> ids = with_items([](const devices::ItemMap& items) {
        std::vector<std::string> result;
        for (const auto& entry : items)
            result.push_back(entry.id);
        return result;
    });
    for (const std::string& item_id : ids) {
        // Errors are caught for each monitor, so one that fails does not keep the rest from being
        // polled.
        try {
            co_await poll_item(item_id);
        } catch (const std::exception& error) {
            logger()->error("Error updating Awair Device {}: {}", item_id, error.what());
        }
    }
}

asio::awaitable<void> AwairDevice::poll_item(std::string item_id)
{
    auto keep = self();
    std::optional<AwairItem> item = copy_item(item_id);
    if (!item)
        co_return;
    std::optional<Value> reading = co_await m_api->get_current_data(item->get_local_host(), item->local_ip);
    if (!reading) {
        // A monitor never looked up has no entry and is due at once; otherwise it is due from the
        // exact deadline on.
        bool due = with_items([&](devices::ItemMap&) {
            auto next = m_next_lookup.find(item_id);
            return next == m_next_lookup.end() || now() >= next->second;
        });
        // A monitor that moved is looked for again, its stale address dropped.
        if (due) {
            // With no stored address there is nothing stale to drop, and look_up may then use a
            // cached one without scanning.
            bool had_address = item->local_ip && !item->local_ip->empty();
            std::optional<std::string> address = co_await look_up(*item, had_address);
            // A newly found address is tried once within the same poll, so a monitor that moved
            // need not miss this round.
            if (address)
                reading = co_await m_api->get_current_data(item->get_local_host(), address);
        }
    }
    if (!reading) {
        // Only the flag changes; the last readings stay in the item. The return also leaves out
        // the display read for this round.
        write_item(item_id, [](AwairItem& stored) { stored.is_connected = false; });
        co_return;
    }
    write_item(item_id, [](AwairItem& stored) { stored.is_connected = true; });
    Value changes = update_item_state(item_id, *reading);
    // Copied again because the first copy dates from before the network waits, and the item may
    // have been disabled or removed since. A disabled monitor still has its readings stored; it
    // just causes no event.
    std::optional<AwairItem> now_item = copy_item(item_id);
    if (!changes.empty() && now_item && now_item->is_enabled)
        publish_sensor_data(item_id, changes);
    // Comes last so that a cloud error, which leaves by exception, costs only the display state:
    // the readings are already stored and published.
    co_await apply_cloud_led_state(item_id, false);
}

Value AwairDevice::update_item_state(const std::string& item_id, const Value& reading)
{
    Value changes = Value::object();
    // Log lines are gathered under the lock and written after it is released, which keeps logging
    // out of the locked part.
    std::vector<std::string> lines;
    write_item(item_id, [&](AwairItem& item) {
        for (const auto& [key, value] : reading.items()) {
            // No value at all means the item has no such field, while a null value means a known
            // field that is still unset. Only the first is skipped as unknown.
            std::optional<Value> old = item.get_field(key);
            if (!old) {
                lines.push_back(fmt::format("Skipping update: {} since it is not an attribute of {}", key, item.id));
                continue;
            }
            // Two values count as equal when both are null, or when neither is and they compare
            // loosely equal. Going from null to a number or back is therefore a change.
            if (old->is_null() == value.is_null() && (value.is_null() || util::loose_equal(*old, value)))
                continue;
            devices::FieldWrite written = item.set_field(key, value);
            // An integer reading sent as a real number is cut to an integer.
            if (written == devices::FieldWrite::BAD_VALUE && value.is_number_float())
                written = item.set_field(key, util::to_int(value));
            if (written != devices::FieldWrite::OK) {
                lines.push_back(fmt::format("Skipping update: {} of {} is not a usable value", key, item.id));
                continue;
            }
            // The field is read back because it may hold something other than what was sent. Take
            // an integer field at 412 that refuses 412.7: the first comparison sees a difference,
            // the retry stores 412, and this second one finds nothing new to report.
            Value stored = *item.get_field(key);
            if (old->is_null() == stored.is_null() && (stored.is_null() || util::loose_equal(*old, stored)))
                continue;
            changes[key] = stored;
            std::string prefix = item.name.empty() ? item.id : item.name + " " + item.id;
            lines.push_back(
                fmt::format("Updated {}.{}: {} -> {}", prefix, key, util::to_str(*old), util::to_str(stored)));
        }
    });
    for (const auto& line : lines)
        logger()->debug("{}", line);
    return changes;
}

void AwairDevice::publish_sensor_data(const std::string& item_id, const Value& changes)
{
    events::SensorEvent event;
    event.device_id = id();
    event.item_id = item_id;
    for (std::string_view key : EVENT_READINGS) {
        // A reading that became null is left out, so the event carries no value for it.
        auto it = changes.find(std::string(key));
        if (it == changes.end() || it->is_null())
            continue;
        if (key == "temperature")
            event.temperature = util::to_float(*it);
        else if (key == "humidity")
            event.humidity = util::to_float(*it);
        else if (key == "co2")
            event.co2 = util::to_int(*it);
        else if (key == "pm25")
            event.pm25 = util::to_int(*it);
        else if (key == "voc")
            event.voc = util::to_int(*it);
        else
            event.score = util::to_int(*it);
    }
    // Without a bus the event is dropped; the readings are in the item already.
    if (events::EventBus* bus = event_bus())
        bus->publish(events::make_event(std::move(event)));
}

// ---- display state ----

void AwairDevice::apply_led_state_to_item(const std::string& item_id, const DisplayState& state)
{
    write_item(item_id, [&](AwairItem& item) {
        // A reported brightness settles the matter together with the mode: auto with brightness 0
        // is on, manual with 0 is off.
        if (state.brightness) {
            item.brightness = *state.brightness;
            // last_brightness below takes only values above 0, so that turn_on_display has a level
            // to go back to.
            item.is_on = awair_display_is_on(state.mode, *state.brightness);
            if (*state.brightness > 0)
                item.last_brightness = *state.brightness;
        } else if (state.mode && !state.mode->empty()) {
            // Without a brightness only auto and sleep prove that the display is on. Any other
            // mode says too little, and is_on stays as it was.
            std::string mode = util::to_lower(*state.mode);
            if (mode == "auto" || mode == "sleep")
                item.is_on = true;
        }
    });
}

asio::awaitable<void> AwairDevice::apply_cloud_led_state(std::string item_id, bool force)
{
    auto keep = self();
    // Taken once, so both deadlines are judged at the same moment and the next read is spaced from
    // the start of this one, not from its end.
    const core::MonotonicTime started = now();
    bool skip = with_items([&](devices::ItemMap&) {
        auto poll_after = m_led_poll_after.find(item_id);
        if (!force && poll_after != m_led_poll_after.end() && started < poll_after->second)
            return true;
        // force lifts the poll spacing but not this guard. After a brightness write at 0 s, a read
        // at 4 s is skipped even when forced; one at 10 s goes ahead.
        auto write_until = m_led_write_until.find(item_id);
        return write_until != m_led_write_until.end() && started < write_until->second;
    });
    if (skip)
        co_return;
    std::optional<AwairItem> item = copy_item(item_id);
    if (!item)
        co_return;
    std::optional<DisplayState> state;
    try {
        state = co_await m_api->get_cloud_led_state(item->get_device_type(), item->get_device_id());
    } catch (...) {
        // A failed read moves the deadline just as a good one does, so a cloud in trouble is not
        // asked again on each poll.
        with_items([&](devices::ItemMap&) { m_led_poll_after[item_id] = started + CLOUD_LED_POLL; });
        throw;
    }
    with_items([&](devices::ItemMap&) { m_led_poll_after[item_id] = started + CLOUD_LED_POLL; });
    if (state)
        apply_led_state_to_item(item_id, *state);
}

// ---- display commands ----

std::shared_ptr<const AwairItem> AwairDevice::command_item(const std::string& item_id) const
{
    return std::dynamic_pointer_cast<const AwairItem>(get_item(item_id)); // get_item logs a miss
}

asio::awaitable<bool> AwairDevice::set_brightness(std::string item_id, std::int64_t brightness)
{
    auto keep = self();
    std::shared_ptr<const AwairItem> item = command_item(item_id);
    if (!item)
        co_return false;
    // Tested on the 64-bit value before it is narrowed: 4294967346 cut to 32 bits would be 50 and
    // pass.
    if (brightness < 0 || brightness > 100) {
        logger()->error("Invalid brightness for Awair Device: {}, use a value between 0 and 100", brightness);
        co_return false;
    }
    const int value = static_cast<int>(brightness);
    try {
        net::Response response = co_await m_api->set_brightness(item->get_device_id(), item->get_device_type(), value);
        // A refusal by status and an exception both end as false, and the stored item is left
        // untouched in either case.
        if (!is_success(response)) {
            logger()->error("Setting brightness for Awair Device failed: {} {}", response.status, response.body);
            co_return false;
        }
        logger()->info("Brightness set for {} to {}", item_id, value);
        // Set before the item is written, so a display read that starts from here on is skipped
        // and cannot put an older cloud value over the new one.
        with_items([&](devices::ItemMap&) { m_led_write_until[item_id] = now() + LED_WRITE_GUARD; });
        write_item(item_id, [&](AwairItem& stored) {
            stored.brightness = value;
            // Passing manual makes is_on follow the number alone: 0 is off, 1 and up is on.
            stored.is_on = awair_display_is_on("manual", value);
            if (value > 0)
                stored.last_brightness = value;
        });
        co_return true;
    } catch (const std::exception& error) {
        logger()->error("Error setting brightness for Awair Device: {}", error.what());
    }
    co_return false;
}

asio::awaitable<bool> AwairDevice::turn_on_display(std::string item_id)
{
    auto keep = self();
    std::shared_ptr<const AwairItem> item = command_item(item_id);
    if (!item)
        co_return false;
    // A display last lit at 35 returns to 35; with no level remembered it goes to full.
    int restore = item->last_brightness && *item->last_brightness > 0 ? *item->last_brightness : 100;
    co_return co_await set_brightness(std::move(item_id), restore);
}

asio::awaitable<bool> AwairDevice::turn_off_display(std::string item_id)
{
    auto keep = self();
    if (!command_item(item_id))
        co_return false;
    // set_brightness does not touch last_brightness when it writes 0, so the level in use is saved
    // first. A display at 60 is turned off and turn_on_display later sends 60. If the request
    // fails, the saved value still matches the current one.
    write_item(item_id, [](AwairItem& stored) {
        if (stored.brightness && *stored.brightness > 0)
            stored.last_brightness = stored.brightness;
    });
    co_return co_await set_brightness(std::move(item_id), 0);
}

asio::awaitable<bool> AwairDevice::set_mode(std::string item_id, std::string mode)
{
    auto keep = self();
    std::shared_ptr<const AwairItem> item = command_item(item_id);
    if (!item)
        co_return false;
    if (!is_valid_mode(mode)) {
        logger()->error("Invalid mode: {}, use one of: {}", mode, valid_modes_text());
        co_return false;
    }
    // The cloud knows the modes in lower case only.
    const std::string sent = util::to_lower(mode);
    try {
        net::Response response = co_await m_api->set_device_mode(item->get_device_id(), item->get_device_type(), sent);
        if (!is_success(response)) {
            logger()->error("Awair mode failed: {} {}", response.status, response.body);
            co_return false;
        }
        logger()->info("Mode set for {} to {}", item_id, sent);
        // Only is_on is written. The brightness fields keep their values and no write guard is
        // set, so display reads are not held back.
        write_item(item_id, [](AwairItem& stored) { stored.is_on = true; });
        co_return true;
    } catch (const std::exception& error) {
        logger()->error("Error setting mode for Awair Device: {}", error.what());
    }
    co_return false;
}

// ---- registration ----

void register_awair_builder(devices::DeviceBuilders& builders, AwairApiOptions options)
{
    // The options are captured by value because the builder is called after this function has
    // returned, and may be called more than once.
    builders.set(devices::DeviceTypes::AWAIR, [options](const devices::DeviceBuildArgs& args) {
        return std::static_pointer_cast<devices::Device>(devices::make_device<AwairDevice>(args.key, options));
    });
}

} // namespace corvanta::awair
