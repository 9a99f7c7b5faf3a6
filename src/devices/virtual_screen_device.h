#pragma once
// VirtualScreenDevice: every stored virtual screen (data::VirtualScreen) as one
// device "virtual_screen" ("Virtual Screens") with one VirtualScreenItem per
// screen, in the screens' order (sort order, then name). The device keeps each
// screen's live state in memory only: switched on or off and the picture
// shown. A new device, and a screen new at a reload, start switched on
// without a picture, unless it takes over what a predecessor showed
// (take_over: a rebuild of the devices keeps the screens' pictures). Every
// change of a screen goes straight to the page as a VirtualScreenUpdatedEvent
// through EventBus::forward_to_ui (not queued: no rule sees it).
//
// Building: make_device<VirtualScreenDevice>(); the first connection loads the
// items (a database failure leaves the device in ERROR without items).
//
// Threads: reload_from_db runs on the caller's thread (build thread, page and
// web threads). The commands are coroutines for the shared asynchronous loop;
// the picture look-up inside them runs on the database worker thread, and the
// loop goes on meanwhile. A command keeps the device alive while it runs.
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "data/media_records.h"
#include "devices/stored_items_device.h"
#include "devices/screen_items.h"

namespace corvanta::devices {

// The ImageFile `image_id`, read on the calling thread's database connection.
// A missing record answers none (warning "ImageFile {id} not found" when a
// logger is given); text that is not a UUID answers none (warning "Invalid
// image id: '{id}'"). Other database errors throw.
std::optional<data::ImageFile> find_image_record(std::string_view image_id, spdlog::logger* logger = nullptr);

// A picture found by resolve_image_file: the id as given and the URL of its
// file ("/media/…", none when the record has no file); both none when there
// is no such picture.
struct ResolvedImage {
    std::optional<std::string> image_id;
    std::optional<std::string> url;
};

// Looks the ImageFile `image_id` up on the calling thread's database
// connection. A missing record answers none (warning "ImageFile {id} not
// found" when a logger is given); text that is not a UUID answers none
// (warning "Invalid image id: '{id}'"). Other database errors throw.
ResolvedImage resolve_image_file(std::string_view image_id, spdlog::logger* logger = nullptr);

// What one screen shows: switched on or off, and the picture put on it.
struct ScreenShowing {
    bool is_on = true;
    std::optional<std::string> image_id;
    bool operator==(const ScreenShowing&) const = default;
};
// By screen (item) id.
using ScreensShowing = std::map<std::string, ScreenShowing, std::less<>>;

class VirtualScreenDevice final : public StoredItemsDevice {
public:
    static constexpr DeviceTypes DEVICE_TYPE = DeviceTypes::VIRTUAL_SCREEN;
    static constexpr const char* DEVICE_ID = "virtual_screen";
    static constexpr const char* DEVICE_NAME = "Virtual Screens";

    // Use make_device<VirtualScreenDevice>().
    VirtualScreenDevice();

    // CONNECTING, loads the items, CONNECTED and "Virtual screen device
    // connected"; on a failure ERROR with its message, then throws it.
    void connect() override;
    // Sets DISCONNECTED; the items stay.
    void disconnect() override;

    // Rebuilds the items from the stored screens: kept screens keep their item
    // (state and picture) and take the stored name, gone ones are dropped, new
    // ones start on without a picture. The new map is installed in one step.
    // With `notify`, a changed set of screens or a changed name is announced
    // with one DevicesUpdatedEvent (when the device has a bus). A database
    // error throws and leaves the items as they were.
    void reload_from_db(bool notify = true) override;

    // What every screen shows now.
    ScreensShowing showing() const;
    // Takes over what the screens of a predecessor showed (its showing()):
    // each screen of this device found in `before` is switched as it was and
    // shows its picture again; the others keep their state. Sends nothing:
    // the page already shows `before`. Called before the device is
    // registered, so nobody sees it without the pictures.
    void take_over(const ScreensShowing& before);

    // The screen commands: false (with the warning "Item {id} not found in
    // device virtual_screen") for an unknown item, else true after the change
    // and its update to the page.
    // On, with the current picture's URL.
    boost::asio::awaitable<bool> screen_on(std::string item_id);
    // Off, without URL.
    boost::asio::awaitable<bool> screen_off(std::string item_id);
    // Flips on/off; the URL only when now on.
    boost::asio::awaitable<bool> screen_toggle(std::string item_id);
    // Shows the picture `image_id` and switches on; false, with the screen
    // unchanged, when the picture does not exist or the id is not a UUID.
    boost::asio::awaitable<bool> playgif(std::string item_id, std::string image_id);

protected:
    // "screen_on", "screen_off", "screen_toggle", "playgif" (required argument "image_id").
    std::span<const CommandEntry> kind_commands() const override;

private:
    struct Commands; // the coroutines behind the commands

    std::shared_ptr<VirtualScreenDevice> self();
    // The screen's item itself (not a copy), or null after the warning.
    std::shared_ptr<VirtualScreenItem> find_screen(std::string_view item_id);
    // Hands the screen's present state with `image_url` to the page.
    void forward_screen_update(const std::shared_ptr<VirtualScreenItem>& item, std::optional<std::string> image_url);
};

} // namespace corvanta::devices
