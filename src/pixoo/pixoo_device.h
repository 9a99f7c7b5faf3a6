#pragma once
// DivoomDevice: every Pixoo 64 display on the LAN as one device "divoom"
// ("Divoom"), one PixooItem per display, keyed by the last six hex digits of
// the display's MAC address (the id survives address changes).
//
// - Connecting runs one LAN discovery and adds an item for each display
//   found (with its first status read); finding none still connects.
// - update() reads screen state and brightness of every enabled display, one
//   after another. A display that does not answer is marked unreachable and
//   looked for on the LAN again, at most every RECONNECT_SCAN for each
//   display; while no display is known at all, the discovery is repeated at
//   most every DISCOVERY_RETRY. A DevicesUpdatedEvent goes out when a
//   display's reachability changes or a display is added (once the device has
//   a bus).
// - Commands by name (see kind_commands): screen on/off/toggle, clock face,
//   brightness (set, brighter, darker), buzzer, and "playgif", which shows a
//   picture of the media library (playback in pixoo_playback.cpp). After a
//   command changed a display's settings the poll leaves that display alone
//   for SETTINGS_WRITE_GUARD.
//
// Each display has one first-come asynchronous lock (DisplayLock): commands,
// uploads and re-syncs wait for it; the poll skips a display whose lock is held.
//
// Building: make_device<DivoomDevice>([options]); register_pixoo_builder adds
// the builder to a device-builder table.
//
// Threads: connect() and update() run their work on the shared loop and block
// the caller (never call them on the loop's thread). Every coroutine runs on
// the shared loop; the per-display locks and timing maps are touched only
// there. Items are written under the device lock, never across an await.
// Picture decoding runs on the loop's worker pool, the picture look-up on the
// database worker. Running work keeps the device alive; a decoding worker
// holds only the play generations and stops between two frames once a newer
// play has taken its display.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "devices/device.h"
#include "devices/device_manager.h"
#include "devices/pixoo_items.h"
#include "pixoo/display_lock.h"
#include "pixoo/divoom_api.h"
#include "pixoo/frame_encoding.h"
#include "pixoo/pixoo_discovery.h"
#include "pixoo/play_generations.h"

namespace corvanta::pixoo {

// Least time between two LAN look-ups of one unreachable display.
inline constexpr std::chrono::seconds RECONNECT_SCAN{30};
// Least time between two discoveries while no display is known.
inline constexpr std::chrono::seconds DISCOVERY_RETRY{30};
// How long the poll leaves a display's settings unread after a command wrote them.
inline constexpr std::chrono::milliseconds SETTINGS_WRITE_GUARD{2000};
// The pause between an upload and switching the screen back on.
inline constexpr std::chrono::milliseconds SCREEN_ON_PAUSE{1100};

struct DivoomDeviceOptions {
    DivoomApiOptions api;
    PixooLanOptions lan;
    // The monotonic clock of the guards and retry spacing; the system's when null.
    const core::Clock* clock = nullptr;
    std::chrono::milliseconds screen_on_pause = SCREEN_ON_PAUSE;
    DecodeLimits decode_limits;
    // Called on the decoding worker before each frame of a play is fitted,
    // with the frame's index (tests hold a play there). Copied into the work.
    std::function<void(int frame)> before_frame;
    // The device's logger; "device_logger" when null.
    std::shared_ptr<spdlog::logger> logger;
};

class DivoomDevice final : public devices::Device, public devices::PolledDevice {
public:
    static constexpr devices::DeviceTypes DEVICE_TYPE = devices::DeviceTypes::PIXOO;
    static constexpr const char* DEVICE_ID = "divoom";
    static constexpr const char* DEVICE_NAME = "Divoom";

    // Use make_device<DivoomDevice>(). Builds the client; sends nothing.
    explicit DivoomDevice(DivoomDeviceOptions options = {});

    // CONNECTING, one discovery with the items it finds, CONNECTED and
    // "Divoom connected"; on failure ERROR with its text, then throws.
    void connect() override;
    // Sets DISCONNECTED ("Divoom cloud disconnected"); items and client stay.
    void disconnect() override;
    // One poll (see above); an error of a LAN re-sync reaches the caller.
    void update() override;
    // {"id", "name", "type", "is_connected", "items": [each item's to_dict()]}.
    util::Value to_dict() const override;

    boost::asio::awaitable<void> async_update();
    // Adds the display `device_id` (its first status read included); a known
    // id keeps its item and is only read again.
    boost::asio::awaitable<void> add_item_async(std::string device_id, std::string device_name, std::string pixoo_ip);
    // The same, blocking; never on the loop's thread.
    void add_item(std::string device_id, std::string device_name, std::string pixoo_ip);

    // The display commands; each answers whether the display took the command.
    boost::asio::awaitable<bool> screen_on(std::string item_id);
    boost::asio::awaitable<bool> screen_off(std::string item_id);
    // By the stored is_on: off when on, else on.
    boost::asio::awaitable<bool> screen_toggle(std::string item_id);
    boost::asio::awaitable<bool> set_clock(std::string item_id);
    // The value goes out unchanged (no range test).
    boost::asio::awaitable<bool> set_brightness(std::string item_id, std::int64_t brightness);
    // ±10 on the brightness the display reports, kept within 0…100.
    boost::asio::awaitable<bool> brighter(std::string item_id);
    boost::asio::awaitable<bool> darker(std::string item_id);
    boost::asio::awaitable<bool> play_buzzer(std::string item_id);
    // Live reads of the display (no connection test, nothing stored).
    // Brightness: none without a numeric "Brightness" in the reply.
    boost::asio::awaitable<std::optional<std::int64_t>> get_brightness(std::string item_id);
    boost::asio::awaitable<bool> screen_is_on(std::string item_id);

    // Shows the library picture `image_id` (see pixoo_playback.cpp).
    boost::asio::awaitable<bool> playgif(std::string item_id, std::string image_id);

    // The lock of one display, made on first use. Loop thread only.
    std::shared_ptr<DisplayLock> lock_for_item(const std::string& item_id);

    const std::shared_ptr<DivoomApi>& api() const { return m_api; }

protected:
    std::span<const devices::CommandEntry> kind_commands() const override;

private:
    enum class Write { SCREEN_ON, SCREEN_OFF, CLOCK, BRIGHTNESS, BUZZER };

    std::shared_ptr<DivoomDevice> self();
    core::MonotonicTime now() const;
    std::optional<devices::PixooItem> copy_item(const std::string& item_id) const;
    // A copy of the item a command names, or none (after get_item's warning).
    std::optional<devices::PixooItem> command_item(const std::string& item_id) const;
    // Writes fn(PixooItem&) under the device lock; false when the item is gone.
    template <class F>
    bool write_item(const std::string& item_id, F&& fn)
    {
        return with_items([&](devices::ItemMap& items) {
            auto item = std::dynamic_pointer_cast<devices::PixooItem>(items.find(item_id));
            if (!item)
                return false;
            fn(*item);
            return true;
        });
    }
    void publish_devices_updated();

    // Status polling and re-sync (pixoo_device.cpp).
    void mark_settings_write(const std::string& item_id);
    void apply_settings_to_item(const std::string& item_id, const util::Value& reply);
    boost::asio::awaitable<bool> read_settings(std::string item_id);
    void maybe_publish_devices_updated(bool was_connected, const std::string& item_id);
    boost::asio::awaitable<bool> try_reconnect_item(std::string item_id);
    boost::asio::awaitable<void> sync_items_from_lan();
    boost::asio::awaitable<void> async_build_items();
    boost::asio::awaitable<void> update_item(std::string item_id);
    boost::asio::awaitable<bool> run_write(std::string item_id, Write what, std::int64_t brightness = 0);
    boost::asio::awaitable<std::optional<util::Value>> read_live_settings(std::string item_id);
    boost::asio::awaitable<bool> step_brightness(std::string item_id, int step);

    // Playback (pixoo_playback.cpp).
    int bump_play_generation(const std::string& item_id);
    bool play_session_stale(const std::string& item_id, int session_gen) const;
    boost::asio::awaitable<bool> play_image_file(std::string item_id, std::string file_path, int session_gen);
    boost::asio::awaitable<bool> send_rgb(std::string item_id, std::vector<DecodedFrame> frames, int session_gen);
    boost::asio::awaitable<bool> reset_rgb(std::string item_id);

    const DivoomDeviceOptions m_options;
    std::shared_ptr<DivoomApi> m_api;
    DisplayLocks m_item_locks; // loop thread only
    const std::shared_ptr<PlayGenerations> m_play_generations = std::make_shared<PlayGenerations>();
    // Under the device lock (with_items).
    std::map<std::string, core::MonotonicTime> m_settings_write_until;
    std::map<std::string, core::MonotonicTime> m_reconnect_after;
    core::MonotonicTime m_next_discovery_at{};
};

// Registers the PIXOO builder.
void register_pixoo_builder(devices::DeviceBuilders& builders, DivoomDeviceOptions options = {});

} // namespace corvanta::pixoo
