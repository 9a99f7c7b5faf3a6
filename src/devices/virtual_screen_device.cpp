/*
 * Keeps the on/off state and picture of the virtual screens and runs the commands that change
 * them. A command finds the item, changes it under the device lock, resolves the picture's URL on
 * the database worker where one is needed, and then hands the page an update. The public methods
 * and the command table both end in the same coroutines, so a direct call and a rule behave alike.
 * The lock is never held across a co_await; what a coroutine needs afterwards is copied out first.
 */
#include "devices/virtual_screen_device.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "core/worker_threads.h"
#include "data/media_records.h"
#include "data/virtual_screen_record.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "util/uuid.h"

namespace corvanta::devices {

namespace asio = boost::asio;
using util::Value;

namespace {

// resolve_image_file on the database worker; resumes on the caller's executor.
asio::awaitable<ResolvedImage> resolve_on_worker(std::string image_id, std::shared_ptr<spdlog::logger> logger)
{
    // The result is shared between this coroutine and the job, because std::function needs a
    // copyable callable and the job may be copied on its way to the worker. The job writes through
    // the pointer, and the value is read only after the co_await has resumed.
    auto resolved = std::make_shared<ResolvedImage>();
    std::function<void()> resolve = [resolved, image_id = std::move(image_id), logger = std::move(logger)] {
        *resolved = resolve_image_file(image_id, logger.get());
    };
    co_await core::run_on_database_worker(std::move(resolve));
    co_return std::move(*resolved);
}

// The URL of the picture an item shows; none without one (no look-up then).
asio::awaitable<std::optional<std::string>> image_url_for(std::optional<std::string> image_id,
    std::shared_ptr<spdlog::logger> logger)
{
    // A screen without a picture returns here and causes no trip to the database worker.
    if (!image_id || image_id->empty())
        co_return std::nullopt;
    ResolvedImage resolved = co_await resolve_on_worker(std::move(*image_id), std::move(logger));
    co_return resolved.url;
}

} // namespace

std::optional<data::ImageFile> find_image_record(std::string_view image_id, spdlog::logger* logger)
{
    std::optional<data::ImageFile> record;
    try {
        record = data::ImageFile::find(image_id);
    } catch (const std::invalid_argument&) {
        if (logger)
            logger->warn("Invalid image id: {}", util::repr_string(image_id));
        return std::nullopt;
    }
    if (!record && logger)
        logger->warn("ImageFile {} not found", image_id);
    return record;
}

ResolvedImage resolve_image_file(std::string_view image_id, spdlog::logger* logger)
{
    std::optional<data::ImageFile> record = find_image_record(image_id, logger);
    if (!record)
        return {};
    std::optional<std::string> url;
    // A record without a file still counts as found: the id is returned and only the URL stays
    // none. Callers therefore test image_id, not url, to learn whether the picture exists.
    if (!record->file.empty())
        url = record->url();
    return {std::string(image_id), std::move(url)};
}

// The parameters are taken by value, since a coroutine's frame must own whatever it uses after its
// first suspension. The item pointer is shared as well, so a screen dropped by a reload during a
// look-up remains valid until the command ends.
struct VirtualScreenDevice::Commands {
    static asio::awaitable<bool> screen_on(std::shared_ptr<VirtualScreenDevice> device, std::string item_id)
    {
        auto item = device->find_screen(item_id);
        if (!item)
            co_return false;
        // The switch and the copy of the picture id happen in one locked step. The look-up below
        // works on that copy, so the lock is free while the worker reads.
        auto image_id = device->with_items([&](ItemMap&) {
            item->is_on = true;
            return item->current_image_id;
        });
        auto url = co_await image_url_for(std::move(image_id), device->logger());
        device->forward_screen_update(item, std::move(url));
        co_return true;
    }

    static asio::awaitable<bool> screen_off(std::shared_ptr<VirtualScreenDevice> device, std::string item_id)
    {
        auto item = device->find_screen(item_id);
        if (!item)
            co_return false;
        device->with_items([&](ItemMap&) { item->is_on = false; });
        device->forward_screen_update(item, std::nullopt);
        co_return true;
    }

    static asio::awaitable<bool> screen_toggle(std::shared_ptr<VirtualScreenDevice> device, std::string item_id)
    {
        auto item = device->find_screen(item_id);
        if (!item)
            co_return false;
        // Flipping and choosing the picture must share one lock, or two toggles could both start
        // from the same state. A screen that was on yields no id, so image_url_for skips the
        // look-up and the update carries no URL; one that was off yields its current picture.
        auto image_id = device->with_items([&](ItemMap&) {
            item->is_on = !item->is_on;
            return item->is_on ? item->current_image_id : std::nullopt;
        });
        auto url = co_await image_url_for(std::move(image_id), device->logger());
        device->forward_screen_update(item, std::move(url));
        co_return true;
    }

    // `image_id` comes from a rule's arguments: anything but text is an invalid id.
    static asio::awaitable<bool> playgif(std::shared_ptr<VirtualScreenDevice> device, std::string item_id,
        Value image_id)
    {
        auto item = device->find_screen(item_id);
        if (!item)
            co_return false;
        if (!image_id.is_string()) {
            device->logger()->warn("Invalid image id: {}", util::repr(image_id));
            co_return false;
        }
        // The look-up comes before the change, unlike in screen_on, so that an unknown picture
        // leaves the screen untouched.
        ResolvedImage resolved = co_await resolve_on_worker(image_id.get<std::string>(), device->logger());
        // A picture whose record has no file passes this test: it is put on the screen and the
        // update goes out without a URL.
        if (!resolved.image_id)
            co_return false;
        device->with_items([&](ItemMap&) {
            item->current_image_id = resolved.image_id;
            item->is_on = true;
        });
        device->forward_screen_update(item, std::move(resolved.url));
        co_return true;
    }

    // The cast is unchecked. It holds because TABLE is handed out only by
    // VirtualScreenDevice::kind_commands(), so its functions must be called with a device of that
    // kind.
    static std::shared_ptr<VirtualScreenDevice> of(const std::shared_ptr<Device>& device)
    {
        return std::static_pointer_cast<VirtualScreenDevice>(device);
    }

    // The table needs one signature for all commands, so these adapters cast the device and drop
    // or unpack the arguments. They are plain functions that return the inner coroutine, not
    // coroutines themselves.
    static asio::awaitable<bool> screen_on_command(std::shared_ptr<Device> device, std::string item_id, Value)
    {
        return screen_on(of(device), std::move(item_id));
    }
    static asio::awaitable<bool> screen_off_command(std::shared_ptr<Device> device, std::string item_id, Value)
    {
        return screen_off(of(device), std::move(item_id));
    }
    static asio::awaitable<bool> screen_toggle_command(std::shared_ptr<Device> device, std::string item_id, Value)
    {
        return screen_toggle(of(device), std::move(item_id));
    }
    static asio::awaitable<bool> playgif_command(std::shared_ptr<Device> device, std::string item_id, Value args)
    {
        // Arguments that are no object, or lack the key, become null, which playgif rejects with
        // its warning about an invalid id.
        Value image_id = args.is_object() && args.contains("image_id") ? args["image_id"] : Value(nullptr);
        return playgif(of(device), std::move(item_id), std::move(image_id));
    }

    static constexpr CommandParameter PLAYGIF_PARAMETERS[] = {{"image_id", true}};
    static constexpr CommandEntry TABLE[] = {
        {"screen_on", &screen_on_command},
        {"screen_off", &screen_off_command},
        {"screen_toggle", &screen_toggle_command},
        {"playgif", &playgif_command, PLAYGIF_PARAMETERS},
    };
};

VirtualScreenDevice::VirtualScreenDevice()
    : StoredItemsDevice(DEVICE_ID, DEVICE_NAME, DEVICE_TYPE)
{
}

void VirtualScreenDevice::connect()
{
    // On a first load the item map is empty, so one or more stored screens count as a change and
    // are announced; with none stored, nothing is published.
    connect_by_loading([this] { reload_from_db(true); }, "Virtual screen device connected");
}

void VirtualScreenDevice::disconnect() { set_connection_state(ConnectionState::DISCONNECTED); }

void VirtualScreenDevice::reload_from_db(bool notify)
{
    // All screens are read and their ids parsed before the merge starts, so an exception here
    // cannot leave a half-updated map. The ids take the text form of util::Uuid, which is what
    // later look-ups by item id have to match.
    std::vector<StoredItem> screens;
    for (auto& screen : data::VirtualScreen::all())
        screens.push_back({util::Uuid::parse(screen.id).str(), std::move(screen.name), std::nullopt});
    install_stored_items(std::move(screens), notify,
        [](ItemFields fields) { return std::make_shared<VirtualScreenItem>(std::move(fields), true); });
}

ScreensShowing VirtualScreenDevice::showing() const
{
    return with_items([](const ItemMap& items) {
        ScreensShowing shown;
        for (const auto& entry : items) {
            // The downcast relies on reload_from_db, whose factory makes nothing but
            // VirtualScreenItem objects.
            const auto& screen = static_cast<const VirtualScreenItem&>(*entry.item);
            shown.emplace(entry.id, ScreenShowing{screen.is_on, screen.current_image_id});
        }
        return shown;
    });
}

void VirtualScreenDevice::take_over(const ScreensShowing& before)
{
    with_items([&](ItemMap& items) {
        for (const auto& entry : items) {
            // If `before` holds a (off) and b, and this device has a and c, then a is switched
            // off, c keeps its state and b is ignored.
            const auto found = before.find(entry.id);
            if (found == before.end())
                continue;
            auto& screen = static_cast<VirtualScreenItem&>(*entry.item);
            screen.is_on = found->second.is_on;
            screen.current_image_id = found->second.image_id;
        }
    });
}

asio::awaitable<bool> VirtualScreenDevice::screen_on(std::string item_id)
{
    return Commands::screen_on(self(), std::move(item_id));
}

asio::awaitable<bool> VirtualScreenDevice::screen_off(std::string item_id)
{
    return Commands::screen_off(self(), std::move(item_id));
}

asio::awaitable<bool> VirtualScreenDevice::screen_toggle(std::string item_id)
{
    return Commands::screen_toggle(self(), std::move(item_id));
}

asio::awaitable<bool> VirtualScreenDevice::playgif(std::string item_id, std::string image_id)
{
    // Wrapping the id in a Value leads into the coroutine that rules use; its test for text always
    // passes here.
    return Commands::playgif(self(), std::move(item_id), Value(std::move(image_id)));
}

std::span<const CommandEntry> VirtualScreenDevice::kind_commands() const { return Commands::TABLE; }

// shared_from_this() needs a device already owned by a shared_ptr, so no command may be started
// from the constructor.
std::shared_ptr<VirtualScreenDevice> VirtualScreenDevice::self()
{
    return std::static_pointer_cast<VirtualScreenDevice>(shared_from_this());
}

std::shared_ptr<VirtualScreenItem> VirtualScreenDevice::find_screen(std::string_view item_id)
{
    auto item = with_items([&](ItemMap& items) { return std::static_pointer_cast<VirtualScreenItem>(items.find(item_id)); });
    if (!item)
        logger()->warn("Item {} not found in device {}", item_id, id());
    return item;
}

void VirtualScreenDevice::forward_screen_update(const std::shared_ptr<VirtualScreenItem>& item,
    std::optional<std::string> image_url)
{
    auto* bus = event_bus();
    if (!bus)
        return;
    // State and picture id are copied under one lock, so the update never mixes two states of the
    // item. The event is sent after the lock is released. Without a bus the change still stands
    // and the command still answers true.
    events::VirtualScreenUpdatedEvent update = with_items([&](ItemMap&) {
        return events::VirtualScreenUpdatedEvent{
            .item_id = item->id, .is_on = item->is_on, .image_id = item->current_image_id, .image_url = {}};
    });
    update.image_url = std::move(image_url);
    bus->forward_to_ui(events::make_event(std::move(update)));
}

} // namespace corvanta::devices
