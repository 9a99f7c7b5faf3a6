#pragma once
// The commands of a Hue device, by name: turn_on_light, turn_off_light,
// turn_on_plug, turn_off_plug, set_brightness (brightness), brighter, darker,
// set_color (color), set_color_temperature (mirek). Rules store these names
// and parameter names, so they are fixed.
//
// Each command (brighter and darker through set_brightness) checks the
// device's connection (ensure_connected), finds the item and its class, runs
// its own checks, queues the change through the light requests and, when it
// was queued, writes the new value into the cached item at once. It answers
// whether the change was queued; it publishes nothing (item events come from
// the bridge's stream, which then finds no difference). A change the bridge
// refuses is put right by the queue reading the light back.
//
// The device lends the commands what they need through HueCommandHost. The
// commands run on the shared loop and hold the device (a shared_ptr) for the
// whole call; they never suspend while holding the device lock.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "devices/device.h"
#include "util/value.h"

namespace corvanta::hue {

class CommandQueue;

// Implemented by the Hue device next to devices::Device.
class HueCommandHost {
public:
    virtual ~HueCommandHost() = default;
    // The device itself (connection guard, item copies, logger).
    virtual devices::Device& command_device() = 0;
    // The bridge client's command queue; null while there is no client.
    virtual std::shared_ptr<CommandQueue> command_queue() const = 0;
    // Runs `write` on the cached item `item_id` under the device lock; does
    // nothing when the item is gone.
    virtual void write_cached_item(std::string_view item_id, const std::function<void(devices::DeviceItem&)>& write)
        = 0;
};

using HostPtr = std::shared_ptr<HueCommandHost>;

boost::asio::awaitable<bool> turn_on_light(HostPtr host, std::string light_id);
boost::asio::awaitable<bool> turn_off_light(HostPtr host, std::string light_id);
boost::asio::awaitable<bool> turn_on_plug(HostPtr host, std::string plug_id);
boost::asio::awaitable<bool> turn_off_plug(HostPtr host, std::string plug_id);
// `brightness`: percent, passed on unchanged (an integer or a float).
boost::asio::awaitable<bool> set_brightness(HostPtr host, std::string light_id, util::Value brightness);
// The cached brightness cut to a whole number, plus or minus 10, held to 0..100.
boost::asio::awaitable<bool> brighter(HostPtr host, std::string light_id);
boost::asio::awaitable<bool> darker(HostPtr host, std::string light_id);
// `color`: a hex colour ("#ff0000", "FF0000", blanks around allowed).
boost::asio::awaitable<bool> set_color(HostPtr host, std::string light_id, util::Value color);
// `mirek`: an integer, a float (truncated) or a text holding a decimal
// integer; anything else throws util::ValueError / ValueTypeError.
boost::asio::awaitable<bool> set_color_temperature(HostPtr host, std::string light_id, util::Value mirek);

// The table the Hue device returns from kind_commands(). Its handlers need a
// device that is also a HueCommandHost and answer false for any other.
std::span<const devices::CommandEntry> hue_command_table();

} // namespace corvanta::hue
