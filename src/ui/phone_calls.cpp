// The paired-phones group: phones are stored rows (written by the phone API
// when a pairing code is redeemed); whether a phone is connected lives in its
// item of the device "mobile_device". The settings page pairs the next phone
// through a QR code of the hub's LAN address, port and one-time code.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "data/app_settings.h"
#include "data/database.h"
#include "data/mobile_device_record.h"
#include "data/room_records.h"
#include "devices/device_item.h"
#include "devices/phone_device.h"
#include "ui/page_services.h"
#include "ui/stored_item_arguments.h"
#include "ui/viewer_windows.h"
#include "util/console.h"
#include "util/json_text.h"

namespace corvanta::ui {

namespace {

// Goes with the refused name into name_exists_reply when a rename meets a name already in use.
constexpr const char* PHONE_KIND = "A mobile device";
// The && guard makes this a no-op on pages that do not define the function, so it can be published
// without knowing which page is open.
constexpr const char* REFRESH_PAIRING_SCRIPT = "window.refreshHubPairingQr && window.refreshHubPairingQr();";

Value not_found() { return code_reply("not_found", "Mobile device not found"); }

// An unset time gives an empty Value, so the record keeps its key even for a phone that has no
// such time.
Value time_text(const std::optional<util::Timestamp>& time)
{
    return time ? Value(time->to_utc().isoformat()) : Value();
}

// The reply record of one phone; never its token.
Value phone_record(const data::MobileDevice& phone, const std::shared_ptr<const devices::DeviceItem>& item)
{
    Value record = Value::object();
    record["id"] = phone.id;
    // The live item's name wins over the stored one. After a name change the item must therefore
    // be reloaded before a record is built from it, or the reply shows the old name.
    record["name"] = item ? item->name : phone.name;
    record["registered"] = time_text(phone.registered);
    record["seen_last"] = time_text(phone.seen_last);
    record["is_connected"] = item ? item->is_connected : false;
    return record;
}

// Gives null when no item has the id, which includes an empty snapshot; phone_record accepts that
// null and falls back to the row.
std::shared_ptr<const devices::DeviceItem> item_of(const devices::ItemSnapshot& items, const std::string& id)
{
    for (const auto& item : items)
        if (item->id == id)
            return item;
    return nullptr;
}

// The pairing QR text: {"host":…,"port":…,"code":…} without blanks, ASCII only.
std::string pairing_text(const std::string& host, int port, const std::string& code)
{
    Value text = Value::object();
    text["host"] = host;
    text["port"] = port;
    text["code"] = code;
    return util::dump_json(text, {.compact = true, .ensure_ascii = true});
}

class PhoneDeviceCalls final : public PhoneCalls {
public:
    PhoneDeviceCalls(DeviceLookup devices, std::shared_ptr<ViewerWindows> viewers, PairingServices pairing)
        : m_devices(std::move(devices))
        , m_viewers(std::move(viewers))
        , m_pairing(std::move(pairing))
    {
    }

    // The stored rows decide which phones are listed. An item without a row is left out, and a row
    // without an item is still listed, under its stored name and as not connected.
    Value list_mobile_devices() override
    {
        devices::ItemSnapshot items;
        if (const auto device = phone_device()) {
            device->reload_from_db(false);
            items = device->get_items();
        }
        Value list = Value::array();
        for (const auto& phone : data::MobileDevice::all())
            list.push_back(phone_record(phone, item_of(items, phone.id)));
        return list;
    }

    // All refusals come before the first write, so a rejected name or unknown id leaves the row
    // and the device untouched.
    Value rename_mobile_device(const Value& device_id, const Value& name) override
    {
        const auto trimmed = trimmed_text(name);
        if (trimmed.empty())
            return error_reply("Name is required");
        // Names are printed in the LAN trace: no line breaks, escape sequences
        // or direction overrides.
        if (!util::is_printable(trimmed))
            return error_reply("Name must not contain control characters");
        auto phone = data::MobileDevice::find(trimmed_text(device_id));
        if (!phone)
            return not_found();
        // The phone's own id goes along so that the check can tell its present name from another
        // phone's.
        if (data::MobileDevice::name_taken(trimmed, phone->id))
            return name_exists_reply(PHONE_KIND, trimmed);
        phone->name = trimmed;
        // Names the one changed column, so the other values read above are not written back over
        // newer ones.
        phone->save({"name"});
        std::shared_ptr<const devices::DeviceItem> item;
        if (const auto device = phone_device()) {
            // Must stand between the save and get_items: the reload reads the row just written,
            // and the reply takes its name from the item.
            device->reload_from_db();
            item = item_of(device->get_items(), phone->id);
        }
        return Value{{"success", true}, {"device", phone_record(*phone, item)}};
    }

    Value delete_mobile_device(const Value& device_id) override
    {
        const auto phone = data::MobileDevice::find(trimmed_text(device_id));
        if (!phone)
            return not_found();
        // The row holds the phone's token: the phone API refuses it from now on.
        {
            // The room membership and the row go in one transaction, so a phone is not left half
            // removed when the second step throws.
            data::Transaction transaction;
            data::RoomMembership::remove_for_item(devices::MobileDeviceDevice::DEVICE_ID, phone->id);
            phone->remove();
            transaction.commit();
        }
        // Runs after the transaction's block has closed, so the device reloads from the committed
        // rows. Without a device the deletion still succeeds.
        if (const auto device = phone_device())
            device->reload_from_db();
        return Value{{"success", true}};
    }

    Value get_hub_pairing_code() override
    {
        // Only the LAN switch is needed here, so the credentials stay sealed.
        if (!data::AppSettings::load(data::Credentials::KeepSealed).lan_enabled)
            return error_reply("LAN access is disabled in Settings");
        // Every function used below is checked first, so a missing one throws before a firewall
        // rule or a pairing code has been made.
        const auto& p = m_pairing;
        if (!p.create_pairing_code || !p.ensure_lan_firewall_rule || !p.lan_firewall_status
            || !p.encode_qr_matrix_rows || !p.local_lan_host)
            throw std::runtime_error("LAN pairing is not available");
        // The rule is ensured before the status is read, so the reply describes the firewall as it
        // stands afterwards.
        p.ensure_lan_firewall_rule();
        const Value status = p.lan_firewall_status();
        const std::string code = p.create_pairing_code();
        const std::string host = p.local_lan_host();
        // Only an explicit falsy "ok" counts as blocked: {"ok": false} gives false, while {} or a
        // status that is no object gives true. The order of the tests keeps the look-up off a
        // missing key.
        const bool firewall_ok
            = !status.is_object() || !status.contains("ok") || util::truthy(status["ok"]);
        return Value{{"success", true}, {"qr_modules", p.encode_qr_matrix_rows(pairing_text(host, p.lan_port, code))},
            {"firewall_ok", firewall_ok}};
    }

    Value notify_hub_pairing_redeemed() override
    {
        m_viewers->publish_script(REFRESH_PAIRING_SCRIPT);
        return nullptr;
    }

private:
    // Looked up anew on each call and not kept. Null when there is no lookup function, when it
    // finds nothing or when the device is of another type, so callers test the result.
    std::shared_ptr<devices::MobileDeviceDevice> phone_device() const
    {
        return std::dynamic_pointer_cast<devices::MobileDeviceDevice>(
            m_devices ? m_devices(devices::MobileDeviceDevice::DEVICE_ID) : nullptr);
    }

    DeviceLookup m_devices;
    std::shared_ptr<ViewerWindows> m_viewers;
    PairingServices m_pairing;
};

} // namespace

std::shared_ptr<PhoneCalls> phone_calls(
    DeviceLookup devices, std::shared_ptr<ViewerWindows> viewers, PairingServices pairing)
{
    return std::make_shared<PhoneDeviceCalls>(std::move(devices), std::move(viewers), std::move(pairing));
}

} // namespace corvanta::ui
