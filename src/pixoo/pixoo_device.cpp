/*
 * Keeps the known Pixoo displays as items and carries commands and status polls to them through
 * DivoomApi. Table commands have their arguments checked first; screen, clock, brightness and
 * buzzer commands then meet in run_write, which talks to the display under its item lock. Polling
 * visits enabled items in turn, looks for a silent display at a new address, and scans the LAN
 * when there are no items at all. Coroutines work on copies of items and store changes through
 * write_item, because an item may change while they are suspended. Deadlines for guarding,
 * reconnecting and discovery are read and set inside with_items.
 */
#include "pixoo/pixoo_device.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <stdexcept>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/async_loop.h"
#include "devices/lan_discovery.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "util/json_text.h"

namespace corvanta::pixoo {

using devices::ConnectionState;
using devices::PixooItem;
using util::Value;
namespace asio = boost::asio;

namespace {

// ---- command table ----

constexpr devices::CommandParameter BRIGHTNESS_PARAMETERS[] = {{"brightness", true}};
constexpr devices::CommandParameter IMAGE_PARAMETERS[] = {{"image_id", true}};

// The cast is unchecked, so these handlers may only be run with the DivoomDevice whose
// kind_commands returned them.
std::shared_ptr<DivoomDevice> as_divoom(const std::shared_ptr<devices::Device>& device)
{
    return std::static_pointer_cast<DivoomDevice>(device);
}

using Plain = asio::awaitable<bool> (DivoomDevice::*)(std::string);

// The commands without arguments share one handler shape.
template <Plain method>
asio::awaitable<bool> run_plain(std::shared_ptr<devices::Device> device, std::string item_id, Value args);

asio::awaitable<bool> run_set_brightness(std::shared_ptr<devices::Device> device, std::string item_id, Value args);
asio::awaitable<bool> run_playgif(std::shared_ptr<devices::Device> device, std::string item_id, Value args);

// Entries are found by name in command() and by handler address in run_plain, so renaming one
// means changing the literal passed to command() as well.
constexpr std::array<devices::CommandEntry, 9> COMMANDS = {{
    {"set_clock", &run_plain<&DivoomDevice::set_clock>},
    {"screen_on", &run_plain<&DivoomDevice::screen_on>},
    {"screen_off", &run_plain<&DivoomDevice::screen_off>},
    {"screen_toggle", &run_plain<&DivoomDevice::screen_toggle>},
    {"playgif", &run_playgif, IMAGE_PARAMETERS},
    {"set_brightness", &run_set_brightness, BRIGHTNESS_PARAMETERS},
    {"brighter", &run_plain<&DivoomDevice::brighter>},
    {"darker", &run_plain<&DivoomDevice::darker>},
    {"play_buzzer", &run_plain<&DivoomDevice::play_buzzer>},
}};

// Callers pass literals, so a miss means that the table and a handler disagree, not that a user
// typed a wrong name.
const devices::CommandEntry& command(std::string_view method)
{
    for (const auto& entry : COMMANDS)
        if (entry.method == method)
            return entry;
    throw std::logic_error("unknown Pixoo command");
}

// A handler is not told its command name, so it finds its own entry by comparing addresses; each
// method has its own instantiation and therefore its own address.
template <Plain method>
asio::awaitable<bool> run_plain(std::shared_ptr<devices::Device> device, std::string item_id, Value args)
{
    for (const auto& entry : COMMANDS)
        if (entry.handler == &run_plain<method>)
            devices::check_command_arguments(entry, args);
    auto divoom = as_divoom(device);
    co_return co_await (divoom.get()->*method)(std::move(item_id));
}

// The value is not converted: 50.5 or the text "50" is refused rather than rounded or parsed.
asio::awaitable<bool> run_set_brightness(std::shared_ptr<devices::Device> device, std::string item_id, Value args)
{
    devices::check_command_arguments(command("set_brightness"), args);
    const Value& brightness = args["brightness"];
    // Beyond the 64-bit range a whole number cannot reach the display unchanged.
    if (!brightness.is_number_integer()
        || (brightness.is_number_unsigned() && brightness.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        throw std::invalid_argument("set_brightness() needs an integer brightness");
    co_return co_await as_divoom(device)->set_brightness(std::move(item_id), brightness.get<std::int64_t>());
}

asio::awaitable<bool> run_playgif(std::shared_ptr<devices::Device> device, std::string item_id, Value args)
{
    devices::check_command_arguments(command("playgif"), args);
    const Value& image_id = args["image_id"];
    if (!image_id.is_string())
        throw std::invalid_argument("playgif() needs a text image_id");
    co_return co_await as_divoom(device)->playgif(std::move(item_id), image_id.get<std::string>());
}

// Asio reports a cancelled operation with this code. Callers rethrow it so that the coroutine
// really ends, instead of treating the cancellation as a display that failed.
bool is_cancellation(const boost::system::system_error& error)
{
    return error.code() == asio::error::operation_aborted;
}

} // namespace

// The base class is initialised before the members, so options.logger is read before `options` is
// moved from; after that only m_options may be used.
DivoomDevice::DivoomDevice(DivoomDeviceOptions options)
    : Device(DEVICE_ID, DEVICE_NAME, DEVICE_TYPE, options.logger)
    , m_options(std::move(options))
{
    m_api = DivoomApi::create(logger(), m_options.api);
}

// Works only while a shared_ptr owns the device; otherwise shared_from_this throws. Coroutines
// hold the result in `keep` so that the device outlives their suspensions.
std::shared_ptr<DivoomDevice> DivoomDevice::self()
{
    return std::static_pointer_cast<DivoomDevice>(shared_from_this());
}

// Every deadline in this file is set and compared with this clock, so an injected one governs them
// all.
core::MonotonicTime DivoomDevice::now() const
{
    return m_options.clock ? m_options.clock->monotonic_now() : std::chrono::steady_clock::now();
}

std::span<const devices::CommandEntry> DivoomDevice::kind_commands() const { return COMMANDS; }

std::shared_ptr<DisplayLock> DivoomDevice::lock_for_item(const std::string& item_id)
{
    return m_item_locks.lock_for_item(item_id);
}

// Returns a snapshot that can be kept across a co_await without holding the item map. It goes
// stale after a suspension, so take a new one when the current address matters. Changing the copy
// changes nothing stored.
std::optional<PixooItem> DivoomDevice::copy_item(const std::string& item_id) const
{
    return with_items([&](const devices::ItemMap& items) -> std::optional<PixooItem> {
        auto item = std::dynamic_pointer_cast<PixooItem>(items.find(item_id));
        if (!item)
            return std::nullopt;
        return *item;
    });
}

std::optional<PixooItem> DivoomDevice::command_item(const std::string& item_id) const
{
    auto item = std::dynamic_pointer_cast<const PixooItem>(get_item(item_id)); // get_item logs a miss
    if (!item)
        return std::nullopt;
    return *item;
}

// Without an event bus this does nothing, so callers need not check for one.
void DivoomDevice::publish_devices_updated()
{
    if (events::EventBus* bus = event_bus())
        bus->publish(events::make_event(events::DevicesUpdatedEvent{}));
}

// ---- connection ----

void DivoomDevice::connect()
{
    set_connection_state(ConnectionState::CONNECTING);
    try {
        // Blocks until the LAN sync is done. Finding no display is only a warning there, so the
        // device still becomes CONNECTED, with no items.
        core::run_sync(self()->async_build_items());
        set_connection_state(ConnectionState::CONNECTED);
        logger()->info("Divoom connected");
    } catch (const std::exception& error) {
        // The state is recorded before the exception goes on, so observers see ERROR with its text
        // even if the caller handles the failure.
        set_connection_state(ConnectionState::ERROR, error.what());
        throw;
    }
}

void DivoomDevice::disconnect()
{
    try {
        // Only the connection state changes: the items and the API object stay, so a later connect
        // refreshes known displays instead of adding them again.
        set_connection_state(ConnectionState::DISCONNECTED);
        logger()->info("Divoom cloud disconnected");
    } catch (const std::exception& error) {
        logger()->error("Error disconnecting from Divoom cloud: {}", error.what());
    }
}

Value DivoomDevice::to_dict() const
{
    Value map = Value::object();
    map["id"] = id();
    map["name"] = name();
    map["type"] = std::string(events::to_string(device_type()));
    map["is_connected"] = is_connected();
    Value items = Value::array();
    for (const auto& item : get_items())
        items.push_back(item->to_dict());
    map["items"] = std::move(items);
    return map;
}

asio::awaitable<void> DivoomDevice::async_build_items()
{
    auto keep = self();
    try {
        co_await sync_items_from_lan();
        std::size_t count = with_items([](const devices::ItemMap& items) { return items.size(); });
        logger()->info("Built {} Divoom items", count);
    } catch (const std::exception& error) {
        // Logged here but passed on, because connect relies on the exception to record ERROR.
        logger()->error("Error building items: {}", error.what());
        throw;
    }
}

asio::awaitable<void> DivoomDevice::add_item_async(std::string device_id, std::string device_name,
    std::string pixoo_ip)
{
    auto keep = self();
    // An id already present keeps its stored item, including name and address. A new item starts
    // as not connected; the update_item call below reads the display and turns that flag on if it
    // answers.
    with_items([&](devices::ItemMap& items) {
        if (items.contains(device_id))
            return;
        auto item = std::make_shared<PixooItem>(
            devices::ItemFields{.id = device_id, .device_id = device_id, .name = device_name, .is_connected = false},
            false, pixoo_ip, "set_clock");
        items.insert_or_assign(device_id, std::move(item));
    });
    lock_for_item(device_id);
    co_await update_item(device_id);
    logger()->info("Added divoom item: {} (ID: {})", device_name, device_id);
}

void DivoomDevice::add_item(std::string device_id, std::string device_name, std::string pixoo_ip)
{
    core::run_sync(self()->add_item_async(std::move(device_id), std::move(device_name), std::move(pixoo_ip)));
}

// ---- status polling and LAN re-sync ----

void DivoomDevice::update() { core::run_sync(self()->async_update()); }

// Until this deadline update_item returns without asking the display, so a poll right after a
// write cannot replace what run_write has just stored. A further write moves the deadline on.
void DivoomDevice::mark_settings_write(const std::string& item_id)
{
    const core::MonotonicTime until = now() + SETTINGS_WRITE_GUARD;
    with_items([&](devices::ItemMap&) { m_settings_write_until[item_id] = until; });
}

void DivoomDevice::apply_settings_to_item(const std::string& item_id, const Value& reply)
{
    // A reply of another JSON type throws before anything is stored, leaving the item as it was.
    if (!reply.is_object())
        throw std::invalid_argument("the settings reply is not a JSON object");
    auto light = reply.find("LightSwitch");
    // A reply without LightSwitch counts as off, whereas one without Brightness, or with null
    // there, keeps the stored brightness.
    const bool is_on = light != reply.end() && util::loose_equal(*light, Value(1));
    write_item(item_id, [&](PixooItem& item) { item.is_on = is_on; });
    std::optional<int> brightness;
    auto found = reply.find("Brightness");
    if (found != reply.end() && !found->is_null())
        // to_int throws for what is no whole number; the item holds an int.
        brightness = static_cast<int>(std::clamp<std::int64_t>(util::to_int(*found), INT_MIN, INT_MAX));
    // The conversion comes before this write, so a Brightness that to_int refuses throws with
    // is_connected still untouched; is_on has been stored by then.
    write_item(item_id, [&](PixooItem& item) {
        if (brightness)
            item.brightness = brightness;
        item.is_connected = true;
    });
}

// Takes no lock itself: the callers in this file already hold the display's lock. No reply marks
// the item as not connected and gives false, while a reply that is not an object leaves by
// exception, so callers must expect both.
asio::awaitable<bool> DivoomDevice::read_settings(std::string item_id)
{
    auto keep = self();
    std::optional<PixooItem> item = copy_item(item_id);
    if (!item)
        co_return false;
    std::optional<net::Response> reply = co_await m_api->get_all_settings(item->pixoo_ip);
    if (!reply) {
        write_item(item_id, [](PixooItem& stored) { stored.is_connected = false; });
        co_return false;
    }
    apply_settings_to_item(item_id, util::parse_json(reply->body));
    co_return true;
}

// `was_connected` must be taken before the read. Only a net change is published: a display that
// falls silent and is found again within one poll goes from true to true and causes no event.
void DivoomDevice::maybe_publish_devices_updated(bool was_connected, const std::string& item_id)
{
    std::optional<PixooItem> item = copy_item(item_id);
    if (item && item->is_connected != was_connected)
        publish_devices_updated();
}

asio::awaitable<bool> DivoomDevice::try_reconnect_item(std::string item_id)
{
    auto keep = self();
    const core::MonotonicTime started = now();
    // Checking and moving the deadline happen in one with_items call, so of two overlapping
    // attempts for the same item only one goes ahead.
    bool due = with_items([&](devices::ItemMap&) {
        auto after = m_reconnect_after.find(item_id);
        if (after != m_reconnect_after.end() && started < after->second)
            return false;
        // Spaced out before anything can fail: a failed attempt waits too.
        m_reconnect_after[item_id] = started + RECONNECT_SCAN;
        return true;
    });
    if (!due)
        co_return false;
    // The display has just failed to answer at its known address, so the cached one is dropped
    // before resolving.
    devices::clear_cached_ip(pixoo_cache_key(item_id));
    // A fresh pool for later requests; other displays' requests under way keep theirs.
    m_api->reset_connection();
    std::optional<std::string> address = co_await resolve_pixoo_ip(m_api, item_id, m_options.lan);
    if (!address || address->empty())
        co_return false;
    // Copied afresh because the item may have changed or gone while the address was being
    // resolved.
    std::optional<PixooItem> item = copy_item(item_id);
    if (item && item->pixoo_ip != *address) {
        logger()->info("Pixoo {} now at {}", item_id, *address);
        write_item(item_id, [&](PixooItem& stored) { stored.pixoo_ip = *address; });
    }
    // Comes after the address is stored, because read_settings takes the address from the item and
    // not from here.
    co_return co_await read_settings(item_id);
}

asio::awaitable<void> DivoomDevice::sync_items_from_lan()
{
    auto keep = self();
    std::vector<PixooRecord> records = co_await find_pixoo_devices(m_api, m_options.lan);
    // Items already known are neither removed nor marked when a scan does not find them; only
    // displays in the records are touched.
    if (records.empty()) {
        logger()->warn("No Pixoo devices found on the LAN");
        co_return;
    }
    for (const PixooRecord& record : records) {
        std::optional<PixooItem> known = copy_item(record.id);
        if (!known) {
            // Called without holding the display's lock, because update_item skips its read when
            // it finds that lock held.
            co_await add_item_async(record.id, record.name, record.ip);
            // Also announces a new display that did not answer; for one that did, update_item has
            // already published the change of its connected flag.
            publish_devices_updated();
            continue;
        }
        if (known->pixoo_ip != record.ip) {
            logger()->info("Pixoo {} now at {}", record.id, record.ip);
            write_item(record.id, [&](PixooItem& stored) { stored.pixoo_ip = record.ip; });
        }
        {
            // The guard's scope ends before the event below is published, so the display is free
            // again by then.
            DisplayLock::Guard guard = co_await lock_for_item(record.id)->lock();
            co_await read_settings(record.id);
        }
        maybe_publish_devices_updated(known->is_connected, record.id);
    }
}

asio::awaitable<void> DivoomDevice::async_update()
{
    auto keep = self();
    std::vector<std::string> enabled;
    // Ids are copied out so that the map is not held during the slow reads. `empty` covers
    // disabled items too: if every item is disabled there is neither a poll nor a scan.
    bool empty = with_items([&](const devices::ItemMap& items) {
        for (const auto& entry : items)
            if (entry.item->is_enabled)
                enabled.push_back(entry.id);
        return items.empty();
    });
    if (empty) {
        const core::MonotonicTime started = now();
        bool due = with_items([&](devices::ItemMap&) {
            if (started < m_next_discovery_at)
                return false;
            // Set before the scan starts, so a scan that fails or finds nothing also waits for the
            // full interval.
            m_next_discovery_at = started + DISCOVERY_RETRY;
            return true;
        });
        if (due)
            co_await sync_items_from_lan();
        co_return;
    }
    // One display after another: the poll never reads two at once.
    for (const std::string& item_id : enabled)
        co_await update_item(item_id);
}

asio::awaitable<void> DivoomDevice::update_item(std::string item_id)
{
    auto keep = self();
    const core::MonotonicTime started = now();
    bool guarded = with_items([&](devices::ItemMap&) {
        auto until = m_settings_write_until.find(item_id);
        return until != m_settings_write_until.end() && started < until->second;
    });
    if (guarded)
        co_return;
    // A poll gives way to a running command instead of queueing behind it. This test reserves
    // nothing, so the lock is still taken properly below.
    if (auto lock = m_item_locks.find(item_id); lock && lock->locked()) {
        logger()->debug("Skipping divoom status poll for {}; item lock held (operation in progress)", item_id);
        co_return;
    }
    std::optional<PixooItem> item = copy_item(item_id);
    if (!item)
        co_return;
    const bool was_connected = item->is_connected;
    std::optional<std::string> failure;
    try {
        DisplayLock::Guard guard = co_await lock_for_item(item_id)->lock();
        // The search for a new address runs under the same guard. Its result can be ignored, since
        // the outcome is already in the item and is compared at the end.
        if (!co_await read_settings(item_id))
            co_await try_reconnect_item(item_id);
    } catch (const boost::system::system_error& error) {
        // Rethrown before `failure` is set, so a cancelled poll does not mark the display as
        // disconnected.
        if (is_cancellation(error))
            throw;
        failure = error.what();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        logger()->warn("Error updating divoom item {}: {}", item_id, *failure);
        // Needed for exceptions such as an unreadable reply, where read_settings did not get as
        // far as changing the flag itself.
        write_item(item_id, [](PixooItem& stored) { stored.is_connected = false; });
    }
    maybe_publish_devices_updated(was_connected, item_id);
}

// ---- display commands ----

asio::awaitable<bool> DivoomDevice::run_write(std::string item_id, Write what, std::int64_t brightness)
{
    auto keep = self();
    std::optional<PixooItem> item = command_item(item_id);
    // An item marked as not connected is refused without sending anything; a successful poll has
    // to set the flag again before commands go through.
    if (!item || !item->is_connected)
        co_return false;
    switch (what) {
    case Write::SCREEN_ON:
        logger()->info("Divoom {} screen on", item_id);
        break;
    case Write::SCREEN_OFF:
        logger()->info("Divoom {} screen off", item_id);
        break;
    case Write::CLOCK:
        logger()->info("Divoom {} set clock", item_id);
        break;
    case Write::BRIGHTNESS:
        logger()->info("Divoom {} set brightness to {}", item_id, brightness);
        break;
    case Write::BUZZER:
        break;
    }
    const bool screen = what == Write::SCREEN_ON || what == Write::SCREEN_OFF;
    // Clock and buzzer commands change neither of the two settings that are read back, so they
    // skip both the read-back and the polling guard.
    const bool writes_settings = screen || what == Write::BRIGHTNESS;
    {
        DisplayLock::Guard guard = co_await lock_for_item(item_id)->lock();
        // The address as it stands once the display is ours (a re-sync may have moved it).
        std::optional<PixooItem> current = copy_item(item_id);
        // If the item disappeared while waiting for the lock, the address from the first copy is
        // used.
        const std::string ip = current ? current->pixoo_ip : item->pixoo_ip;
        std::optional<net::Response> reply;
        switch (what) {
        case Write::SCREEN_ON:
            reply = co_await m_api->set_screen_on(ip);
            break;
        case Write::SCREEN_OFF:
            reply = co_await m_api->set_screen_off(ip);
            break;
        case Write::CLOCK:
            reply = co_await m_api->set_clock(ip);
            break;
        case Write::BRIGHTNESS:
            reply = co_await m_api->set_brightness(ip, brightness);
            break;
        case Write::BUZZER:
            reply = co_await m_api->play_buzzer(ip);
            break;
        }
        // Without a reply nothing is stored: is_on, last_action and the polling guard stay as they
        // were.
        if (!reply)
            co_return false;
        // Stored before the read-back, so the commanded state remains if that read gets no reply;
        // if it does, the display's own report replaces it.
        if (screen)
            write_item(item_id, [&](PixooItem& stored) { stored.is_on = what == Write::SCREEN_ON; });
        // The result is ignored because the command itself was answered: run_write still returns
        // true when only the read-back gets no reply.
        if (writes_settings)
            co_await read_settings(item_id);
    }
    // Starts after the read-back, so the window counts from the freshest stored state and not from
    // when the command was sent.
    if (writes_settings)
        mark_settings_write(item_id);
    if (screen || what == Write::CLOCK) {
        const char* action = what == Write::SCREEN_ON ? "screen_on" : what == Write::SCREEN_OFF ? "screen_off" : "set_clock";
        write_item(item_id, [&](PixooItem& stored) { stored.last_action = action; });
    }
    co_return true;
}

// This and the wrappers below are not coroutines; they hand on run_write's awaitable. Its `keep`
// is taken only once it is awaited, so the caller must hold the device until then.
asio::awaitable<bool> DivoomDevice::screen_on(std::string item_id)
{
    return run_write(std::move(item_id), Write::SCREEN_ON);
}

asio::awaitable<bool> DivoomDevice::screen_off(std::string item_id)
{
    return run_write(std::move(item_id), Write::SCREEN_OFF);
}

asio::awaitable<bool> DivoomDevice::set_clock(std::string item_id)
{
    return run_write(std::move(item_id), Write::CLOCK);
}

asio::awaitable<bool> DivoomDevice::set_brightness(std::string item_id, std::int64_t brightness)
{
    // The number is passed on as given; step_brightness does its own limiting before it calls
    // this.
    return run_write(std::move(item_id), Write::BRIGHTNESS, brightness);
}

asio::awaitable<bool> DivoomDevice::play_buzzer(std::string item_id)
{
    return run_write(std::move(item_id), Write::BUZZER);
}

asio::awaitable<bool> DivoomDevice::screen_toggle(std::string item_id)
{
    auto keep = self();
    std::optional<PixooItem> item = command_item(item_id);
    if (!item)
        co_return false;
    // The stored state decides, not a fresh read of the display.
    if (item->is_on)
        co_return co_await screen_off(std::move(item_id));
    co_return co_await screen_on(std::move(item_id));
}

// Asks the display itself and leaves the stored item alone, unlike read_settings. It does not look
// at is_connected, so a display marked as disconnected is asked as well. An unknown item, no reply
// and an unreadable reply all give nullopt.
asio::awaitable<std::optional<Value>> DivoomDevice::read_live_settings(std::string item_id)
{
    auto keep = self();
    std::optional<PixooItem> item = command_item(item_id);
    if (!item)
        co_return std::nullopt;
    try {
        DisplayLock::Guard guard = co_await lock_for_item(item_id)->lock();
        std::optional<PixooItem> current = copy_item(item_id);
        std::optional<net::Response> reply = co_await m_api->get_all_settings(current ? current->pixoo_ip : item->pixoo_ip);
        if (!reply)
            co_return std::nullopt;
        Value settings = util::parse_json(reply->body);
        if (!settings.is_object())
            co_return std::nullopt;
        co_return settings;
    } catch (const boost::system::system_error& error) {
        // Only cancellation goes on to the caller; any other system error falls through to the
        // nullopt at the end.
        if (is_cancellation(error))
            throw;
    } catch (const std::exception&) {
        // A reply that cannot be read counts as none.
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::int64_t>> DivoomDevice::get_brightness(std::string item_id)
{
    std::optional<Value> settings = co_await read_live_settings(std::move(item_id));
    if (!settings)
        co_return std::nullopt;
    auto found = settings->find("Brightness");
    // Text such as "50" counts as no brightness here, while apply_settings_to_item hands any
    // non-null value to to_int.
    if (found == settings->end() || !found->is_number() || found->is_boolean())
        co_return std::nullopt;
    co_return util::to_int(*found);
}

// False means either off or unknown: a display that does not answer cannot be told apart from a
// dark one.
asio::awaitable<bool> DivoomDevice::screen_is_on(std::string item_id)
{
    std::optional<Value> settings = co_await read_live_settings(std::move(item_id));
    if (!settings)
        co_return false;
    auto light = settings->find("LightSwitch");
    co_return light != settings->end() && util::loose_equal(*light, Value(1));
}

asio::awaitable<bool> DivoomDevice::step_brightness(std::string item_id, int step)
{
    auto keep = self();
    std::optional<std::int64_t> current = co_await get_brightness(item_id);
    if (!current)
        co_return false;
    // The display's own number is taken within 0…100 first, so no reading can
    // overflow the step.
    const std::int64_t level = std::clamp<std::int64_t>(*current, 0, 100);
    // Limits the step at the near end: 95 + 10 gives 100 and 4 - 10 gives 0. A reading of 130
    // counts as 100, so one step down sends 90. At the limit the same value is sent again.
    const std::int64_t target = step > 0 ? std::min<std::int64_t>(level + step, 100)
                                         : std::max<std::int64_t>(level + step, 0);
    co_return co_await set_brightness(std::move(item_id), target);
}

asio::awaitable<bool> DivoomDevice::brighter(std::string item_id) { return step_brightness(std::move(item_id), 10); }

asio::awaitable<bool> DivoomDevice::darker(std::string item_id) { return step_brightness(std::move(item_id), -10); }

// ---- registration ----

void register_pixoo_builder(devices::DeviceBuilders& builders, DivoomDeviceOptions options)
{
    // `options` is captured by value, so the builder stays usable after this function returns, and
    // each device built starts from the same settings.
    builders.set(devices::DeviceTypes::PIXOO, [options](const devices::DeviceBuildArgs&) {
        return std::static_pointer_cast<devices::Device>(devices::make_device<DivoomDevice>(options));
    });
}

} // namespace corvanta::pixoo
