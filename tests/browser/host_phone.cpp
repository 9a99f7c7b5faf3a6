// The phone's dashboard page in the browser host: the phone API views on the
// UI server (which answers the phone routes too), over a dashboard service of
// its own on the host's devices and bus and the host's room group, with LAN
// access on. An op of its own:
//   {"op": "phone_token", "name": text}   pairs a phone; replies its bearer token
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser/host_extension.h"
#include "core/clock.h"
#include "data/mobile_device_record.h"
#include "devices/device_manager.h"
#include "lan/phone_api.h"
#include "lan/phone_auth.h"
#include "ui/commanded_devices.h"
#include "ui/dashboard_service.h"
#include "ui/page_services.h"

namespace corvanta::browser_host {
namespace {

using util::Value;

void setup(HostEnv& env)
{
    auto dependencies = std::make_shared<ui::testing::FakeDependencies>(env.devices, env.bus);
    auto dashboard = std::make_shared<ui::DashboardService>(dependencies, std::make_shared<ui::testing::FakeLoop>());
    auto access = std::make_shared<lan::PhoneAccess>();
    access->lan_enabled = [] { return true; };
    access->clock = &core::SystemClock::instance();
    access->trace = [](std::string_view) {};
    access->seen_last = std::make_shared<lan::SeenLastThrottle>(*access->clock);
    lan::PhoneApiConfig config;
    config.access = access;
    devices::DeviceManager* devices = &env.devices;
    // The groups are read at each request: other extensions put theirs in place during set-up.
    config.runtime = [dashboard, services = &env.services, devices]() -> std::optional<lan::PhoneRuntime> {
        return lan::PhoneRuntime{dashboard, services->rooms, services->virtual_screens, services->phones,
            [devices](const std::string& id) { return devices->get_device(id); }};
    };
    config.local_lan_host = [] { return std::string("127.0.0.1"); };
    env.views.merge(lan::phone_views(std::move(config)));
}

std::optional<std::string> op(const std::string& name, const Value& request)
{
    if (name != "phone_token")
        return std::nullopt;
    data::MobileDevice phone;
    phone.name = request.at("name").get<std::string>();
    std::string token = phone.issue_token();
    phone.save();
    return token;
}

const bool registered = register_host_extension({.name = "phone", .setup = setup, .started = {}, .fixture = {}, .op = op});

} // namespace
} // namespace corvanta::browser_host
