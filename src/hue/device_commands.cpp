/*
 * Maps command names to coroutines that queue a change for the bridge and then update the cached
 * item ahead of its answer. A table handler casts the device to its host side, picks the named
 * argument out of the mapping if the command takes one, and awaits the command. The command checks
 * a copy of the item, addresses the queue by that copy's rid, and goes back to the cache by item
 * id. The cache is what successive calls share: the relative brightness steps start from the value
 * the previous command left there.
 */
#include "hue/device_commands.h"

#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "color/color_math.h"
#include "devices/hue_items.h"
#include "hue/command_queue.h"
#include "hue/light_requests.h"

namespace corvanta::hue {

namespace asio = boost::asio;
using devices::DeviceItem;
using devices::HueLight;
using devices::HuePlug;
using util::Value;

namespace {

// The connection guard and the item lookup of every command: a copy of the
// item when the device is connected and the item is of class Item.
template <class Item>
std::shared_ptr<const Item> command_item(HueCommandHost& host, const std::string& item_id)
{
    devices::Device& device = host.command_device();
    // A lost connection, an unknown id and an item of another class all end in null, so callers
    // cannot tell them apart and answer false for each.
    if (!device.ensure_connected())
        return nullptr;
    return std::dynamic_pointer_cast<const Item>(device.get_item(item_id));
}

// The guard and lookup of the colour commands: the light when it has
// `capability`; else null, with the warning "Light {id} does not support {what}".
std::shared_ptr<const HueLight> light_supporting(
    HueCommandHost& host, const std::string& light_id, bool HueLight::*capability, const char* what)
{
    auto light = command_item<HueLight>(host, light_id);
    // A null light passes through without the warning, which is kept for a light that was found
    // but lacks the capability.
    if (light && !((*light).*capability)) {
        host.command_device().logger()->warn("Light {} does not support {}", light_id, what);
        return nullptr;
    }
    return light;
}

// Writes the cached item of class Item, under the device lock.
template <class Item, class Write>
void write_cache(HueCommandHost& host, const std::string& item_id, Write write)
{
    host.write_cached_item(item_id, [&](DeviceItem& item) {
        // The class is tested again because this is the live item, not the copy checked earlier.
        // On a mismatch the write is skipped, though the change stays queued.
        if (auto* typed = dynamic_cast<Item*>(&item))
            write(*typed);
    });
}

template <class Item>
bool switch_item(HueCommandHost& host, const std::string& item_id, bool on)
{
    auto item = command_item<Item>(host, item_id);
    auto queue = host.command_queue();
    if (!item || !queue)
        return false;
    // The queue merges by resource id, so rid goes here, while the cache below is keyed by
    // item_id.
    bool queued = on ? set_light_status_on(*queue, item->rid) : set_light_status_off(*queue, item->rid);
    if (queued)
        write_cache<Item>(host, item_id, [on](Item& cached) { cached.is_on = on; });
    return queued;
}

// brighter / darker: no guard of their own; set_brightness runs the whole path.
asio::awaitable<bool> step_brightness(HostPtr host, std::string light_id, int step)
{
    // Reads the item without the connection guard, since set_brightness applies it later. An
    // unknown brightness gives no base to step from, so the answer is false.
    auto light = std::dynamic_pointer_cast<const HueLight>(host->command_device().get_item(light_id));
    if (!light || !light->brightness)
        co_return false;
    // Truncation comes before the step: 47.8 becomes 47 and then 57 for +10. The clamp catches the
    // ends: 95 + 10 gives 100, and 4.9 - 10 gives -6, held to 0.
    auto target = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::trunc(*light->brightness)) + step, 0, 100);
    // Because set_brightness writes the cache once the change is queued, two quick steps from 50
    // reach 60 and then 70 without waiting for the bridge.
    co_return co_await set_brightness(std::move(host), std::move(light_id), Value(target));
}

// Table handlers: the device must lend the commands its host side.
HostPtr host_of(const std::shared_ptr<devices::Device>& device)
{
    return std::dynamic_pointer_cast<HueCommandHost>(device);
}

// A missing argument becomes a null value instead of an error here, which leaves the command
// itself to reject it.
Value argument(const Value& args, const char* name)
{
    return args.is_object() && args.contains(name) ? args.at(name) : Value();
}

// The command is a template argument, so each instance is a plain function whose address fits the
// table. The unnamed last parameter drops any arguments passed in.
template <asio::awaitable<bool> (*Command)(HostPtr, std::string)>
asio::awaitable<bool> plain_handler(std::shared_ptr<devices::Device> device, std::string item_id, Value)
{
    HostPtr host = host_of(device);
    if (!host)
        co_return false;
    co_return co_await Command(std::move(host), std::move(item_id));
}

template <asio::awaitable<bool> (*Command)(HostPtr, std::string, Value), const char* Name>
asio::awaitable<bool> value_handler(std::shared_ptr<devices::Device> device, std::string item_id, Value args)
{
    HostPtr host = host_of(device);
    if (!host)
        co_return false;
    co_return co_await Command(std::move(host), std::move(item_id), argument(args, Name));
}

// Named arrays are needed because a string literal cannot be a template argument; the same array
// serves the handler and its parameter list, which keeps the two names identical.
constexpr char BRIGHTNESS[] = "brightness";
constexpr char COLOR[] = "color";
constexpr char MIREK[] = "mirek";
constexpr devices::CommandParameter BRIGHTNESS_PARAMETERS[] = {{BRIGHTNESS, true}};
constexpr devices::CommandParameter COLOR_PARAMETERS[] = {{COLOR, true}};
constexpr devices::CommandParameter MIREK_PARAMETERS[] = {{MIREK, true}};

constexpr devices::CommandEntry TABLE[] = {
    {"turn_on_light", &plain_handler<&turn_on_light>},
    {"turn_off_light", &plain_handler<&turn_off_light>},
    {"turn_on_plug", &plain_handler<&turn_on_plug>},
    {"turn_off_plug", &plain_handler<&turn_off_plug>},
    {"set_brightness", &value_handler<&set_brightness, BRIGHTNESS>, BRIGHTNESS_PARAMETERS},
    {"brighter", &plain_handler<&brighter>},
    {"darker", &plain_handler<&darker>},
    {"set_color", &value_handler<&set_color, COLOR>, COLOR_PARAMETERS},
    {"set_color_temperature", &value_handler<&set_color_temperature, MIREK>, MIREK_PARAMETERS},
};

} // namespace

// Parameters are taken by value because the coroutine body starts only when awaited, by which time
// a caller's temporaries behind references could be gone.
asio::awaitable<bool> turn_on_light(HostPtr host, std::string light_id)
{
    co_return switch_item<HueLight>(*host, light_id, true);
}

asio::awaitable<bool> turn_off_light(HostPtr host, std::string light_id)
{
    co_return switch_item<HueLight>(*host, light_id, false);
}

asio::awaitable<bool> turn_on_plug(HostPtr host, std::string plug_id)
{
    co_return switch_item<HuePlug>(*host, plug_id, true);
}

asio::awaitable<bool> turn_off_plug(HostPtr host, std::string plug_id)
{
    co_return switch_item<HuePlug>(*host, plug_id, false);
}

asio::awaitable<bool> set_brightness(HostPtr host, std::string light_id, Value brightness)
{
    auto light = command_item<HueLight>(*host, light_id);
    auto queue = host->command_queue();
    if (!light || !queue)
        co_return false;
    bool queued = set_light_brightness(*queue, light->rid, brightness);
    // The cache holds a double, so an integer 57 is stored as 57.0 while the queue receives the
    // value as given.
    if (queued)
        write_cache<HueLight>(
            *host, light_id, [&](HueLight& cached) { cached.brightness = brightness.get<double>(); });
    co_return queued;
}

// Not a coroutine itself: it hands back the awaitable of step_brightness, which owns the moved
// host and id.
asio::awaitable<bool> brighter(HostPtr host, std::string light_id)
{
    return step_brightness(std::move(host), std::move(light_id), 10);
}

asio::awaitable<bool> darker(HostPtr host, std::string light_id)
{
    return step_brightness(std::move(host), std::move(light_id), -10);
}

asio::awaitable<bool> set_color(HostPtr host, std::string light_id, Value color)
{
    auto light = light_supporting(*host, light_id, &HueLight::supports_color_xy, "color");
    auto queue = host->command_queue();
    if (!light || !queue)
        co_return false;
    auto logger = host->command_device().logger();
    std::string text = color.is_string() ? color.get<std::string>() : util::to_str(color);
    // Only text is parsed. A number such as 255 is turned into text just for the warning and then
    // refused.
    auto xy = color.is_string() ? color::xy_from_hex(text) : std::nullopt;
    if (!xy) {
        logger->warn("Invalid color hex: {}", text);
        co_return false;
    }
    bool queued = set_light_color_xy(*queue, light->rid, xy->x, xy->y);
    if (queued) {
        // Matched before write_cache so that the lookup does not run under the device lock.
        auto name = color::match_color_name_from_hex(text);
        write_cache<HueLight>(*host, light_id, [&](HueLight& cached) {
            cached.color_xy = color::XyMapping{xy->x, xy->y};
            // Colour and colour temperature exclude each other, so the temperature is marked
            // invalid; its last number stays in the cache.
            cached.color_temperature_valid = false;
            cached.last_color_name = name;
        });
    }
    co_return queued;
}

asio::awaitable<bool> set_color_temperature(HostPtr host, std::string light_id, Value mirek)
{
    auto light = light_supporting(*host, light_id, &HueLight::supports_color_temperature, "color temperature");
    auto queue = host->command_queue();
    if (!light || !queue)
        co_return false;
    auto logger = host->command_device().logger();
    const std::int64_t value = util::to_int(mirek); // a conversion error reaches the caller
    // Both limits are inclusive: with a range of 153-500, 500 is accepted and 501 is refused
    // before anything is queued.
    if (value < light->mirek_min || value > light->mirek_max) {
        logger->warn(
            "Mirek {} out of range {}-{} for light {}", value, light->mirek_min, light->mirek_max, light_id);
        co_return false;
    }
    // Passing the queue selects the light-request overload, not this coroutine of the same name.
    bool queued = set_color_temperature(*queue, light->rid, value);
    if (queued)
        write_cache<HueLight>(*host, light_id, [&](HueLight& cached) {
            cached.color_temperature = static_cast<int>(value);
            cached.color_temperature_valid = true;
            // The name described the colour that this temperature replaces; color_xy keeps its
            // last value.
            cached.last_color_name.reset();
        });
    co_return queued;
}

std::span<const devices::CommandEntry> hue_command_table()
{
    // The span points into a constant with static lifetime, so callers may keep it.
    return TABLE;
}

} // namespace corvanta::hue
