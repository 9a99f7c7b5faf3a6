#pragma once
// AwairDevice: every Awair monitor of the user's account (with a local API) as
// one device "awair" ("Awair"), one AwairItem per monitor.
//
// - Connecting loads the monitors from the cloud, finds each on the LAN and
//   reads its display state; an account without monitors still connects.
// - update() polls each monitor's local API in turn, stores the readings, and
//   publishes the changed ones of an enabled monitor as one SensorEvent. A
//   monitor that stops answering at its stored address is looked up again on
//   the LAN (the stored address is dropped first); lookups of one monitor are
//   at least LAN_LOOKUP_SPACING apart. A load that fails keeps no items; while
//   the item map is empty every poll loads it again, and a poll's successful
//   load sets CONNECTED (so a failed start is not final).
// - Display commands by name: "set_brightness" (brightness), "turn_on_display",
//   "turn_off_display", "set_mode" (mode). The display state of an item is read
//   from the cloud at most every CLOUD_LED_POLL, never within LED_WRITE_GUARD
//   after a successful brightness write.
//
// Building: make_device<AwairDevice>(token[, options]); register_awair_builder
// adds the builder to a device-builder table.
//
// Threads: connect() and update() run their work on the shared loop and block
// the caller (never call them on the loop's thread); the commands are
// coroutines for the loop. Items are written only under the device lock; the
// network is never waited for while it is held. Running work keeps the device
// alive.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "awair/awair_api.h"
#include "devices/device.h"
#include "devices/device_manager.h"

namespace corvanta::awair {

inline constexpr std::chrono::seconds LED_WRITE_GUARD{10};
inline constexpr std::chrono::seconds CLOUD_LED_POLL{1800};
// Least time between two LAN lookups of one monitor during polls.
inline constexpr std::chrono::seconds LAN_LOOKUP_SPACING{30};

class AwairDevice final : public devices::Device, public devices::PolledDevice {
public:
    static constexpr devices::DeviceTypes DEVICE_TYPE = devices::DeviceTypes::AWAIR;
    static constexpr const char* DEVICE_ID = "awair";
    static constexpr const char* DEVICE_NAME = "Awair";

    // Use make_device<AwairDevice>(). Builds the client; sends nothing.
    explicit AwairDevice(std::string api_key, AwairApiOptions options = {});

    // CONNECTING, the item load, CONNECTED; on failure ERROR with its text, then throws.
    void connect() override;
    // Sets DISCONNECTED; items and client stay.
    void disconnect() override;
    // One poll; an error outside the per-monitor handling reaches the caller.
    void update() override;
    // {"id", "name", "items": [each item's to_dict()]}.
    util::Value to_dict() const override;

    boost::asio::awaitable<void> async_update();
    boost::asio::awaitable<void> async_load_items();

    // The display commands; each answers true when the cloud accepted the change.
    boost::asio::awaitable<bool> set_brightness(std::string item_id, std::int64_t brightness);
    boost::asio::awaitable<bool> turn_on_display(std::string item_id);
    boost::asio::awaitable<bool> turn_off_display(std::string item_id);
    boost::asio::awaitable<bool> set_mode(std::string item_id, std::string mode);
    // Reads the item's display state from the cloud, unless spaced out (see above).
    boost::asio::awaitable<void> apply_cloud_led_state(std::string item_id, bool force = false);

    // Sets the item's brightness, is_on and last_brightness from `state`.
    void apply_led_state_to_item(const std::string& item_id, const DisplayState& state);
    // Writes `reading` into the item; answers the changed fields (name → new value).
    util::Value update_item_state(const std::string& item_id, const util::Value& reading);

    const std::shared_ptr<AwairApi>& api() const { return m_api; }

protected:
    std::span<const devices::CommandEntry> kind_commands() const override;

private:
    std::shared_ptr<AwairDevice> self();
    core::MonotonicTime now() const;
    std::optional<devices::AwairItem> copy_item(const std::string& item_id) const;
    // A copy of the item a command names, or null (after get_item's warning).
    std::shared_ptr<const devices::AwairItem> command_item(const std::string& item_id) const;
    // Writes fn(AwairItem&) under the device lock; false when the item is gone.
    template <class F>
    bool write_item(const std::string& item_id, F&& fn);
    void publish_sensor_data(const std::string& item_id, const util::Value& changes);
    boost::asio::awaitable<std::optional<std::string>> look_up(devices::AwairItem item, bool clear_stored);
    boost::asio::awaitable<void> poll_item(std::string item_id);

    std::shared_ptr<AwairApi> m_api;
    // Guarded by the device lock (with_items).
    std::map<std::string, core::MonotonicTime> m_led_write_until;
    std::map<std::string, core::MonotonicTime> m_led_poll_after;
    std::map<std::string, core::MonotonicTime> m_next_lookup;
};

// Registers the AWAIR builder: a device built from the stored token.
void register_awair_builder(devices::DeviceBuilders& builders, AwairApiOptions options = {});

} // namespace corvanta::awair
