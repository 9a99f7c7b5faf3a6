// The rooms, virtual screens, paired phones and screen viewer pages, served
// by their views, against the real room service, virtual-screen group and
// phone group over the host's database.
// The real groups are opt-in per test: a "fixture" op with "real_groups": true
// switches them on (and empties the rooms and phones), any other fixture goes
// back to the recording fakes, so tests that set canned replies keep them.
//
//   {"op": "add_phone", "name": text, "seen": bool}   a stored paired phone (seen
//                                                     now, or never); replies its id
//   {"op": "add_screen_rule", "name": text, "screen": screen name}
//                                                     a stored rule that switches
//                                                     that screen on
//   {"op": "item_field", "device", "item", "field", "value"}
//                                                     writes a field of a stand-in
//                                                     device's item
//   {"op": "stored"}                                  {"rooms", "screens", "phones"}:
//                                                     the stored names in each
//                                                     table's order; "sources": room
//                                                     name to property sources;
//                                                     "screen_ids": name to id; the
//                                                     memberships as "room/device/item"
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "data/mobile_device_record.h"
#include "data/room_records.h"
#include "data/rule_record.h"
#include "data/virtual_screen_record.h"
#include "devices/device_manager.h"
#include "devices/fake_devices.h"
#include "events/event_bus.h"
#include "rooms/room_dependencies.h"
#include "rooms/room_service.h"
#include "states/state_manager.h"
#include "ui/fake_page_services.h"
#include "ui/page_services.h"
#include "ui/viewer_windows.h"
#include "util/json_text.h"
#include "views/room_pages.h"
#include "web/project_settings.h"
#include "core/clock.h"

#include "browser/host_extension.h"

namespace corvanta::browser_host {
namespace {

using util::Value;

class RoomParts final : public rooms::RoomDependencies {
public:
    RoomParts(events::EventBus& bus, devices::DeviceManager& devices)
        : m_bus(bus)
        , m_devices(devices)
        , m_states(bus)
    {
    }
    events::EventBus& event_bus() override { return m_bus; }
    states::StateManager& state_manager() override { return m_states; }
    devices::DeviceManager* device_manager() override { return &m_devices; }

private:
    events::EventBus& m_bus;
    devices::DeviceManager& m_devices;
    states::StateManager m_states;
};

// Whether the pages get the real groups; read on the page-call threads.
std::atomic<bool> g_real{false};

template <class Group>
Group& pick(const std::shared_ptr<Group>& real, const std::shared_ptr<Group>& fake)
{
    return g_real ? *real : *fake;
}

std::shared_ptr<ui::RoomCalls> real_room_calls();

class SwitchedRooms final : public ui::RoomCalls {
public:
    explicit SwitchedRooms(std::shared_ptr<ui::RoomCalls> fake)
        : m_fake(std::move(fake))
    {
    }
    Value list_rooms(const Value& o) override { return group().list_rooms(o); }
    Value list_rooms_for_rules() override { return group().list_rooms_for_rules(); }
    Value create_room(const Value& n) override { return group().create_room(n); }
    Value reorder_rooms(const Value& o) override { return group().reorder_rooms(o); }
    Value set_room_dashboard_properties(const Value& r, const Value& p) override
    {
        return group().set_room_dashboard_properties(r, p);
    }
    Value set_room_property_source(const Value& r, const Value& p, const Value& s) override
    {
        return group().set_room_property_source(r, p, s);
    }
    Value delete_room(const Value& r) override { return group().delete_room(r); }
    Value set_room_occupancy_timeout(const Value& r, const Value& m) override
    {
        return group().set_room_occupancy_timeout(r, m);
    }
    Value assign_item_to_room(const Value& d, const Value& i, const Value& r) override
    {
        return group().assign_item_to_room(d, i, r);
    }
    Value reorder_room_items(const Value& r, const Value& o) override { return group().reorder_room_items(r, o); }

private:
    ui::RoomCalls& group() { return g_real ? *real_room_calls() : *m_fake; }
    std::shared_ptr<ui::RoomCalls> m_fake;
};

class SwitchedScreens final : public ui::VirtualScreenCalls {
public:
    SwitchedScreens(std::shared_ptr<ui::VirtualScreenCalls> real, std::shared_ptr<ui::VirtualScreenCalls> fake)
        : m_real(std::move(real))
        , m_fake(std::move(fake))
    {
    }
    Value list_virtual_screens() override { return group().list_virtual_screens(); }
    Value get_virtual_screen_state(const Value& s) override { return group().get_virtual_screen_state(s); }
    Value create_virtual_screen(const Value& n) override { return group().create_virtual_screen(n); }
    Value rename_virtual_screen(const Value& s, const Value& n) override { return group().rename_virtual_screen(s, n); }
    Value delete_virtual_screen(const Value& s, bool force) override { return group().delete_virtual_screen(s, force); }
    Value exit_virtual_screen_fullscreen(const Value& s) override { return group().exit_virtual_screen_fullscreen(s); }
    Value set_virtual_screen_power(const Value& s, const Value& on) override
    {
        return group().set_virtual_screen_power(s, on);
    }
    Value open_virtual_screen_viewer(const Value& s) override { return group().open_virtual_screen_viewer(s); }

private:
    ui::VirtualScreenCalls& group() { return pick(m_real, m_fake); }
    std::shared_ptr<ui::VirtualScreenCalls> m_real, m_fake;
};

class SwitchedPhones final : public ui::PhoneCalls {
public:
    SwitchedPhones(std::shared_ptr<ui::PhoneCalls> real, std::shared_ptr<ui::PhoneCalls> fake)
        : m_real(std::move(real))
        , m_fake(std::move(fake))
    {
    }
    Value list_mobile_devices() override { return group().list_mobile_devices(); }
    Value rename_mobile_device(const Value& d, const Value& n) override { return group().rename_mobile_device(d, n); }
    Value delete_mobile_device(const Value& d) override { return group().delete_mobile_device(d); }
    Value get_hub_pairing_code() override { return group().get_hub_pairing_code(); }
    Value notify_hub_pairing_redeemed() override { return group().notify_hub_pairing_redeemed(); }

private:
    ui::PhoneCalls& group() { return pick(m_real, m_fake); }
    std::shared_ptr<ui::PhoneCalls> m_real, m_fake;
};

// The room service and its own state manager are built when a test first
// asks for the real groups, so hosts of other pages never run them. The host
// ends with _Exit, so they are never destroyed while page calls may still run.
struct Real {
    events::EventBus* bus = nullptr;
    devices::DeviceManager* devices = nullptr;
    std::once_flag built;
    std::unique_ptr<RoomParts> parts;
    std::shared_ptr<rooms::RoomService> rooms;
    std::shared_ptr<ui::RoomCalls> room_calls;
};
Real& real()
{
    static Real held;
    return held;
}

rooms::RoomService& room_service()
{
    auto& held = real();
    std::call_once(held.built, [&held] {
        held.parts = std::make_unique<RoomParts>(*held.bus, *held.devices);
        held.rooms = std::make_shared<rooms::RoomService>(*held.parts);
        held.room_calls = ui::room_calls(held.rooms);
    });
    return *held.rooms;
}

std::shared_ptr<ui::RoomCalls> real_room_calls()
{
    room_service();
    return real().room_calls;
}

void setup(HostEnv& env)
{
    env.views.merge(views::room_page_views(web::ProjectSettings::from_environment()));
    auto& held = real();
    held.bus = &env.bus;
    held.devices = &env.devices;
    if (!env.services.viewers)
        env.services.viewers = std::make_shared<ui::ViewerWindows>();
    devices::DeviceManager* devices = &env.devices;
    ui::DeviceLookup lookup = [devices](const std::string& id) { return devices->get_device(id); };
    auto fakes = env.fakes.shared_from_this();
    env.services.rooms = std::make_shared<SwitchedRooms>(fakes);
    env.services.virtual_screens = std::make_shared<SwitchedScreens>(
        ui::virtual_screen_calls(lookup, env.services.viewers), fakes);
    env.services.phones = std::make_shared<SwitchedPhones>(
        ui::phone_calls(lookup, env.services.viewers, ui::PairingServices{}), fakes);
}

void fixture(const Value& request)
{
    g_real = request.value("real_groups", false);
    if (!g_real)
        return;
    // Built here, on the host's own thread, before any page call needs it;
    // rooms are deleted through it, so their states go with them.
    rooms::RoomService& service = room_service();
    for (const auto& room : data::Room::all()) {
        const Value reply = service.delete_room(room.id);
        if (!reply.value("success", false))
            throw std::runtime_error("could not delete room " + room.name);
    }
    for (const auto& phone : data::MobileDevice::all())
        phone.remove();
    for (const auto& rule : data::Rule::all())
        rule.remove();
}

Value stored()
{
    Value out = Value::object();
    out["rooms"] = Value::array();
    out["sources"] = Value::object();
    for (const auto& room : data::Room::all()) {
        out["rooms"].push_back(room.name);
        out["sources"][room.name] = room.property_sources;
    }
    out["screens"] = Value::array();
    out["screen_ids"] = Value::object();
    for (const auto& screen : data::VirtualScreen::all()) {
        out["screens"].push_back(screen.name);
        out["screen_ids"][screen.name] = screen.id;
    }
    out["phones"] = Value::array();
    for (const auto& phone : data::MobileDevice::all())
        out["phones"].push_back(phone.name);
    out["memberships"] = Value::array();
    for (const auto& membership : data::RoomMembership::all()) {
        const auto room = data::Room::find(membership.room_id);
        out["memberships"].push_back(
            (room ? room->name : membership.room_id) + "/" + membership.device_id + "/" + membership.item_id);
    }
    return out;
}

std::optional<std::string> op(const std::string& name, const Value& request)
{
    if (name == "add_phone") {
        data::MobileDevice phone;
        phone.name = request.at("name").get<std::string>();
        phone.issue_token();
        if (request.value("seen", false))
            phone.seen_last = core::utc_now();
        phone.save();
        return phone.id;
    }
    if (name == "add_screen_rule") {
        const std::string screen_name = request.at("screen").get<std::string>();
        std::string screen_id;
        for (const auto& screen : data::VirtualScreen::all())
            if (screen.name == screen_name)
                screen_id = screen.id;
        if (screen_id.empty())
            throw std::invalid_argument("no screen " + screen_name);
        data::Rule rule;
        rule.name = request.at("name").get<std::string>();
        rule.events = util::parse_json(R"([{"type": "key_press", "key_code": 65, "key_name": "a"}])");
        Value actions = Value::array();
        actions.push_back(Value{{"type", "device_action"}, {"device_id", "virtual_screen"}, {"item_id", screen_id},
            {"method", "screen_on"}, {"parameters", Value::object()}, {"conditions", Value::array()}});
        rule.actions = std::move(actions);
        rule.save();
        return rule.id;
    }
    if (name == "item_field") {
        auto device = std::dynamic_pointer_cast<devices::fakes::FakeDevice>(
            real().devices->get_device(request.at("device").get<std::string>()));
        if (!device)
            throw std::invalid_argument("no stand-in device " + request.at("device").get<std::string>());
        device->write(request.at("item"), request.at("field").get<std::string>(), request.at("value"));
        return std::string();
    }
    if (name == "stored")
        return util::dump_json(stored(), {.compact = true, .ensure_ascii = false});
    return std::nullopt;
}

const bool registered = register_host_extension({.name = "rooms", .setup = setup, .started = {}, .fixture = fixture, .op = op});

} // namespace
} // namespace corvanta::browser_host
