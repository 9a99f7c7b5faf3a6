// The virtual-screen group: screens are stored rows; whether a screen is on
// and what it shows live in its item of the device "virtual_screen"; each
// screen may be shown in a viewer window of its own.
#include <memory>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "core/async_loop.h"
#include "core/logger.h"
#include "data/database.h"
#include "data/room_records.h"
#include "data/rule_record.h"
#include "data/virtual_screen_record.h"
#include "devices/virtual_screen_device.h"
#include "ui/page_services.h"
#include "ui/stored_item_arguments.h"
#include "ui/viewer_windows.h"

namespace corvanta::ui {

namespace {

// Begins the sentence name_exists_reply builds, as in: A virtual screen named "Hall" already
// exists.
constexpr const char* SCREEN_KIND = "A virtual screen";

Value not_found() { return code_reply("not_found", "Virtual screen not found"); }

// The stored rows hold a screen's id, name and order; the device's items hold its power and
// picture. Calls that change rows save them first, then have the device reload, and then build the
// reply with screen_state, which reads both sides. The device is looked up afresh on each use and
// may be absent, in which case the row changes still take effect.
class ScreenCalls final : public VirtualScreenCalls {
public:
    ScreenCalls(DeviceLookup devices, std::shared_ptr<ViewerWindows> viewers)
        : m_devices(std::move(devices))
        , m_viewers(std::move(viewers))
        , m_logger(core::get_logger("app"))
    {
    }

    Value list_virtual_screens() override
    {
        Value list = Value::array();
        for (const auto& screen : data::VirtualScreen::all())
            list.push_back(screen_state(screen.id, screen.name));
        return list;
    }

    Value get_virtual_screen_state(const Value& screen_id) override
    {
        const auto screen = data::VirtualScreen::find(trimmed_text(screen_id));
        if (!screen)
            return not_found();
        return Value{{"success", true}, {"screen", screen_state(screen->id, screen->name)}};
    }

    Value create_virtual_screen(const Value& name) override
    {
        const auto trimmed = trimmed_text(name);
        if (trimmed.empty())
            return error_reply("Name is required");
        // The trimmed name is what gets compared and stored, so surrounding blanks cannot make a
        // second " Hall " look different from "Hall".
        if (data::VirtualScreen::name_taken(trimmed))
            return name_exists_reply(SCREEN_KIND, trimmed);
        data::VirtualScreen screen;
        screen.name = trimmed;
        const auto highest = data::VirtualScreen::max_sort_order();
        // A new screen goes to the end: with a highest order of 4 it gets 5, and with no order
        // stored yet it gets 0.
        screen.sort_order = highest ? *highest + 1 : 0;
        screen.save();
        // Has to come before screen_state, which looks for the screen's item in the device;
        // without the reload a new screen could be described only by the defaults.
        reload_device();
        return Value{{"success", true}, {"screen", screen_state(screen.id, screen.name)}};
    }

    Value rename_virtual_screen(const Value& screen_id, const Value& name) override
    {
        const auto trimmed = trimmed_text(name);
        if (trimmed.empty())
            return error_reply("Name is required");
        auto screen = data::VirtualScreen::find(trimmed_text(screen_id));
        if (!screen)
            return not_found();
        if (data::VirtualScreen::name_taken(trimmed, screen->id))
            return name_exists_reply(SCREEN_KIND, trimmed);
        screen->name = trimmed;
        screen->save({"name"});
        reload_device();
        return Value{{"success", true}, {"screen", screen_state(screen->id, screen->name)}};
    }

    Value delete_virtual_screen(const Value& screen_id, bool force) override
    {
        const auto screen = data::VirtualScreen::find(trimmed_text(screen_id));
        if (!screen)
            return not_found();
        const auto using_rules
            = data::Rule::using_device_item(devices::VirtualScreenDevice::DEVICE_ID, screen->id);
        // Nothing has been changed yet at this point. The refusal lists the rules by id and name,
        // and the same call with `force` goes past this test.
        if (!using_rules.empty() && !force) {
            Value rules = Value::array();
            for (const auto& rule : using_rules)
                rules.push_back(Value{{"id", rule.id}, {"name", rule.name}});
            return Value{{"success", false}, {"error_code", "in_use"}, {"rules", std::move(rules)},
                {"error", "This virtual screen is used in one or more rules"}};
        }
        // Rules keep their references: a forced delete leaves them as they are.
        {
            // The room memberships and the row go in one transaction, so that a failure between
            // the two steps does not leave a screen stripped of its rooms. The block ends the
            // transaction before the device reads the rows again.
            data::Transaction transaction;
            data::RoomMembership::remove_for_item(devices::VirtualScreenDevice::DEVICE_ID, screen->id);
            screen->remove();
            transaction.commit();
        }
        reload_device();
        // Closed after the row is gone, so a request to open the viewer that comes later finds no
        // row and cannot bring the window back. The id is still readable from the local record.
        m_viewers->close(screen->id);
        return Value{{"success", true}};
    }

    Value exit_virtual_screen_fullscreen(const Value& screen_id) override
    {
        // The registry is keyed by stored ids, so the page's id is brought to that form first; an
        // upper-case UUID then still finds its viewer.
        return Value{{"success", m_viewers->exit_fullscreen(id_key(screen_id))}};
    }

    Value set_virtual_screen_power(const Value& screen_id, const Value& on) override
    {
        // This call answers a plain true or false instead of a reply record, and a missing device
        // counts as false.
        const auto device = screen_device();
        if (!device)
            return false;
        // Passed on as given: the device answers false for an id it has no item for.
        std::string id = screen_id.is_null() ? std::string()
            : screen_id.is_string()             ? screen_id.get<std::string>()
                                                : util::to_str(screen_id);
        // run_sync waits for the device's asynchronous call, so its answer can be returned
        // directly. Only one branch runs, so the id is moved once.
        return util::truthy(on) ? core::run_sync(device->screen_on(std::move(id)))
                                : core::run_sync(device->screen_off(std::move(id)));
    }

    Value open_virtual_screen_viewer(const Value& screen_id) override
    {
        const auto trimmed = trimmed_text(screen_id);
        if (trimmed.empty())
            return error_reply("Invalid screen id");
        // A viewer that is open already comes to the front; one whose window
        // is gone makes way for a new one.
        if (m_viewers->bring_up(id_key(screen_id)))
            return Value{{"success", true}};
        const auto screen = data::VirtualScreen::find(trimmed);
        if (!screen)
            return not_found();
        // Uses the row's own id, which is the key the other viewer calls look for. What open()
        // throws, as when no host is attached, is not caught here.
        m_viewers->open(screen->id, screen->name);
        return Value{{"success", true}};
    }

private:
    std::shared_ptr<devices::VirtualScreenDevice> screen_device() const
    {
        // An empty lookup function is tested first, as calling it would throw. The cast passes
        // null through and gives null for a device of another type, so callers need a single test.
        return std::dynamic_pointer_cast<devices::VirtualScreenDevice>(
            m_devices ? m_devices(devices::VirtualScreenDevice::DEVICE_ID) : nullptr);
    }

    void reload_device() const
    {
        // Without a device there is nothing to refresh; the rows are already saved.
        if (const auto device = screen_device())
            device->reload_from_db();
    }

    // The reply record of one screen: the stored name, else its item's; the
    // item's power (on without an item) and picture.
    Value screen_state(const std::string& id, const std::string& stored_name) const
    {
        std::shared_ptr<const devices::VirtualScreenItem> item;
        // A missing device and a missing item both leave `item` null, and the lines below fall
        // back in the same way for either.
        if (const auto device = screen_device())
            item = std::dynamic_pointer_cast<const devices::VirtualScreenItem>(device->get_item(id));
        const std::optional<std::string> image_id = item ? item->current_image_id : std::nullopt;
        std::optional<std::string> image_url;
        // Resolved only when the item shows a picture; otherwise both picture fields go out as
        // null, with their keys present.
        if (image_id)
            image_url = devices::resolve_image_file(*image_id, m_logger.get()).url;
        Value record = Value::object();
        record["id"] = id;
        record["name"] = !stored_name.empty() ? stored_name : item ? item->name : std::string();
        record["is_on"] = item ? item->is_on : true;
        record["is_connected"] = true;
        record["image_id"] = image_id ? Value(*image_id) : Value();
        record["image_url"] = image_url ? Value(*image_url) : Value();
        return record;
    }

    DeviceLookup m_devices;
    std::shared_ptr<ViewerWindows> m_viewers;
    std::shared_ptr<spdlog::logger> m_logger;
};

} // namespace

std::shared_ptr<VirtualScreenCalls> virtual_screen_calls(DeviceLookup devices, std::shared_ptr<ViewerWindows> viewers)
{
    return std::make_shared<ScreenCalls>(std::move(devices), std::move(viewers));
}

} // namespace corvanta::ui
