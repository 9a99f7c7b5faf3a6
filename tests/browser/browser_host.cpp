// The hub side of the browser tests: the real UI server (pages, static files,
// catalogues, a real database in the HOME it is given), the real page API
// dispatcher and dashboard service, and a device registry of stand-in Hue,
// Awair and Pixoo devices with command tables beside the real virtual-screen
// device. The other page-method groups answer from recording fakes. The
// browser driver talks to it over stdin and stdout, one JSON object per line:
//
//   in:  {"id": n, "op": "call", "page": url, "text": posted}   a page API call
//        {"id": n, "op": "loaded"}                               the page has loaded
//        {"id": n, "op": "fixture", "replies": {method: reply}, "devices": bool}
//                                                                fresh devices (none when
//                                                                "devices" is false); the other
//                                                                groups answer "replies"
//                                                                ({"success": true} by default)
//        {"id": n, "op": "script", "device": id, "method": m,
//         "outcome": "done" | "refused" | "fails"}               how a command will end
//        {"id": n, "op": "add_screen", "name": text}            a stored virtual screen
//        {"id": n, "op": "publish", "event": {...}}               an event on the bus
//        {"id": n, "op": "settings", "values": {...}}             stored settings
//        {"id": n, "op": "update", "info": {...}}                 the release check
//        {"id": n, "op": "calls"}                                 commands the devices ran and
//                                                                calls of the other groups
//        {"id": n, "op": "audio_output", "available": bool, "running": bool}
//                                                                the PC's sound output there or
//                                                                not, the sound player on or off
//                                                                (every fixture: there, off)
//        {"id": n, "op": "quit"}
//   out: {"op": "ready", "url": ..., "page_script": ...}      the UI address, the page API script
//        {"op": "reply", "id": n, "ok": bool, "text": ...}        answer to every request
//        {"op": "script", "script": ...}                          script the hub runs in the page
//
// The page gets the page API through a test-only binding of the browser
// driver; the product itself has no such bridge. Pages that need more (views,
// real services, ops of their own) add an extension (host_extension.h).
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_manager.h"
#include "core/app_info.h"
#include "core/clock.h"
#include "data/app_settings.h"
#include "data/schema.h"
#include "data/virtual_screen_record.h"
#include "devices/awair_items.h"
#include "devices/hue_items.h"
#include "devices/pixoo_items.h"
#include "devices/settings_accessor.h"
#include "devices/virtual_screen_device.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "fakes/fake_audio_output.h"
#include "platform/window_host.h"
#include "ui/commanded_devices.h"
#include "ui/dashboard_service.h"
#include "ui/fake_page_services.h"
#include "ui/page_api.h"
#include "ui/page_script.h"
#include "util/json_text.h"
#include "web/pages/page_views.h"
#include "web/web_host.h"

#include "browser/host_extension.h"

using namespace corvanta;
using util::Value;
using ui::testing::CommandedDevice;
using devices::DeviceTypes;

namespace corvanta::browser_host {

namespace {

std::vector<HostExtension>& extensions()
{
    static std::vector<HostExtension> registered;
    return registered;
}

} // namespace

bool register_host_extension(HostExtension extension)
{
    extensions().push_back(std::move(extension));
    return true;
}

} // namespace corvanta::browser_host

namespace {

using corvanta::browser_host::extensions;

std::mutex g_out_mutex;

void send(const Value& message)
{
    const std::string line = util::dump_json(message, {.compact = true, .ensure_ascii = false});
    std::lock_guard lock(g_out_mutex);
    std::cout << line << '\n' << std::flush;
}

void reply(const Value& id, bool ok, const std::string& text)
{
    send(Value{{"op", "reply"}, {"id", id}, {"ok", ok}, {"text", text}});
}

// Forwarded scripts go to the driver, which runs them in the page.
class DriverWindowHost final : public platform::WindowHost {
public:
    void set_events(std::weak_ptr<platform::WindowEvents>) override {}
    platform::WindowId create_window(const platform::WindowSetup&) override { return 1; }
    void run(bool) override {}
    std::optional<platform::WorkArea> work_area() const override { return std::nullopt; }
    std::vector<platform::WindowId> windows() const override { return {1}; }
    void destroy(platform::WindowId) override {}
    void evaluate_script(platform::WindowId, std::string script) override
    {
        send(Value{{"op", "script"}, {"script", script}});
    }
    // The pages under test open no save dialog; one that did would be cancelled.
    std::optional<std::string> save_file_dialog(platform::WindowId, const platform::SaveDialogSetup&) override
    {
        return std::nullopt;
    }
    // Nor viewer windows: opening one fails the page's call.
    platform::WindowId open_window(const platform::WindowSetup&) override
    {
        throw std::runtime_error("the browser tests open no further windows");
    }
    bool restore(platform::WindowId) override { return false; }
    bool show(platform::WindowId) override { return false; }
    bool set_fullscreen(platform::WindowId, bool) override { return false; }
};

// The devices of every test: one of each kind of item the dashboard shows.
class Devices {
public:
    Devices(events::EventBus& bus, devices::SettingsAccessor& accessor)
        : m_manager(std::make_unique<devices::DeviceManager>(bus, accessor, devices::DeviceBuilders{}))
    {
        m_manager->wait_for_builds(std::chrono::seconds(10));
    }

    devices::DeviceManager& manager() { return *m_manager; }

    void install(bool any)
    {
        m_manager->clear_devices();
        for (auto& screen : data::VirtualScreen::all())
            screen.remove();
        m_commanded.clear();
        if (!any)
            return;
        using ui::testing::fields;
        auto hue = devices::make_device<CommandedDevice>("hue", DeviceTypes::HUE, ui::testing::HUE_COMMANDS);
        auto light = std::make_shared<devices::HueLight>(fields("light-1", "hue", "Ceiling"), "r1", true);
        light->brightness = 80;
        light->color_temperature = 300;
        light->color_temperature_valid = true;
        light->supports_color_xy = light->supports_color_temperature = light->supports_brightness = true;
        hue->put(light);
        hue->put(std::make_shared<devices::HuePlug>(fields("plug-1", "hue", "Kettle"), "r2", false));
        hue->put(std::make_shared<devices::HueSensor>(fields("sensor-1", "hue", "Hall motion")));
        hue->put(std::make_shared<devices::HueSwitch>(fields("switch-1", "hue", "Hall switch")));

        auto awair = devices::make_device<CommandedDevice>("awair", DeviceTypes::AWAIR, ui::testing::AWAIR_COMMANDS);
        // The account's monitor is not on this network: its display is still commanded.
        auto air = std::make_shared<devices::AwairItem>(fields("awair-1", "awair", "Office air", false), "aa:01");
        air->is_on = true;
        air->brightness = 50;
        awair->put(air);

        auto pixoo = devices::make_device<CommandedDevice>("pixoo-1", DeviceTypes::PIXOO, ui::testing::PIXOO_COMMANDS);
        auto pixel = std::make_shared<devices::PixooItem>(fields("screen-1", "pixoo-1", "Pixel", false), false, "127.0.0.1");
        pixel->brightness = 40;
        pixoo->put(pixel);

        add_screen("Hall screen");
        auto screens = devices::make_device<devices::VirtualScreenDevice>();
        m_commanded = {hue, awair, pixoo};
        for (const std::shared_ptr<devices::Device>& device : {std::shared_ptr<devices::Device>(hue),
                 std::shared_ptr<devices::Device>(awair), std::shared_ptr<devices::Device>(pixoo),
                 std::shared_ptr<devices::Device>(screens)})
            m_manager->add_device(device);
    }

    static void add_screen(const std::string& name)
    {
        data::VirtualScreen screen;
        screen.name = name;
        screen.save();
    }

    void script(const std::string& device, const std::string& method, const std::string& outcome)
    {
        for (const auto& commanded : m_commanded) {
            if (commanded->id() != device)
                continue;
            commanded->script(method,
                outcome == "refused"     ? CommandedDevice::Outcome::REFUSED
                    : outcome == "fails" ? CommandedDevice::Outcome::FAILS
                                         : CommandedDevice::Outcome::DONE);
            return;
        }
        throw std::invalid_argument("no device " + device);
    }

    // The commands the devices ran, as {"device", "method", "item", "args"}.
    Value calls() const
    {
        Value out = Value::array();
        for (const auto& device : m_commanded)
            for (const auto& run : device->calls())
                out.push_back(Value{{"device", device->id()}, {"method", run.method}, {"item", run.item_id},
                    {"args", run.args}});
        return out;
    }

private:
    std::unique_ptr<devices::DeviceManager> m_manager;
    std::vector<std::shared_ptr<CommandedDevice>> m_commanded;
};

// The dashboard's managers: a stand-in keyboard, and the real sound player on
// an output the tests can take away, so the page reads what the player finds.
class HostDependencies final : public ui::testing::FakeDependencies {
public:
    HostDependencies(devices::DeviceManager& manager, events::EventBus& bus)
        : FakeDependencies(manager, bus)
    {
        audio = m_player;
    }
    bool audio_output_unavailable() override { return m_player->output_unavailable(); }

    void set_audio(bool available, bool running)
    {
        m_output->fail_opens_with(available ? "" : "no audio device: none here");
        if (running)
            m_player->start();
        else
            m_player->stop();
    }

private:
    std::shared_ptr<corvanta::testing::FakeAudioOutput> m_output
        = std::make_shared<corvanta::testing::FakeAudioOutput>();
    std::shared_ptr<audio::AudioManager> m_player = std::make_shared<audio::AudioManager>(m_output,
        std::shared_ptr<const core::Clock>(&core::SystemClock::instance(), [](const core::Clock*) {}));
};

struct UpdateState {
    std::mutex mutex;
    web::AppUpdateInfo info;
};

void apply_settings(const Value& values)
{
    auto settings = data::AppSettings::load();
    for (const auto& [key, value] : values.items()) {
        if (key == "app_theme")
            settings.app_theme = value.get<std::string>();
        else if (key == "language")
            settings.language = value.get<std::string>();
        else if (key == "hue_enabled")
            settings.hue_enabled = value.get<bool>();
        else if (key == "divoom_enabled")
            settings.divoom_enabled = value.get<bool>();
        else if (key == "awair_enabled")
            settings.awair_enabled = value.get<bool>();
        else
            throw std::invalid_argument("unknown setting " + key);
    }
    settings.save();
}

} // namespace

int main()
{
    std::filesystem::create_directories(core::BACKEND_PATH());
    data::schema::migrate();

    events::EventBus bus;
    bus.start_processing();
    devices::SettingsAccessor accessor;
    Devices hub(bus, accessor);
    auto dependencies = std::make_shared<HostDependencies>(hub.manager(), bus);
    auto dashboard = std::make_shared<ui::DashboardService>(
        dependencies, std::make_shared<ui::testing::FakeLoop>(), &accessor);
    auto others = std::make_shared<ui::testing::FakePageServices>();
    ui::PageServices services = others->services();
    services.dashboard = ui::dashboard_calls(dashboard);

    auto update = std::make_shared<UpdateState>();
    web::WebHostConfig config;
    config.settings = web::ProjectSettings::from_environment();
    config.views = web::page_views(config.settings, [update] {
        std::lock_guard lock(update->mutex);
        return update->info;
    });
    browser_host::HostEnv env{bus, hub.manager(), services, *others, config.views};
    for (const auto& extension : extensions())
        if (extension.setup)
            extension.setup(env);
    auto api = ui::PageApi::create(services, bus);
    for (const auto& extension : extensions())
        if (extension.started)
            extension.started(api);
    config.ui_ports = {0};
    config.lan_port = 0;
    config.interface_addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    config.lan_access_enabled = [] { return false; };
    config.console = [](std::string_view line) { std::cerr << line << '\n'; };
    config.access_log = [](std::string_view) {};
    web::WebHost host(std::move(config));
    host.start();

    auto window_host = std::make_shared<DriverWindowHost>();
    api->attach_host(window_host, host.url());
    api->set_webview_window(1);

    send(Value{{"op", "ready"}, {"url", host.url()}, {"page_script", ui::page_api_script()}});

    std::vector<std::thread> calls;
    std::string line;
    while (std::getline(std::cin, line)) {
        Value request;
        try {
            request = util::parse_json(line);
        } catch (const std::exception& error) {
            std::cerr << "browser host: unreadable line: " << error.what() << '\n';
            continue;
        }
        const Value id = request.value("id", Value());
        const std::string op = request.value("op", "");
        try {
            if (op == "call") {
                // Page calls run on threads of their own, as in the window host.
                platform::PageCall call{1, request.value("page", ""), request.value("text", "")};
                calls.emplace_back([api, id, call] {
                    const auto answer = api->page_call(call);
                    if (answer)
                        reply(id, answer->ok, answer->text);
                    else
                        reply(id, false, "No answer");
                });
                continue;
            }
            if (op == "loaded") {
                api->load_finished(1);
            } else if (op == "fixture") {
                hub.install(request.value("devices", true));
                dependencies->set_audio(true, false);
                const Value replies = request.value("replies", Value::object());
                for (const auto& [method, canned] : replies.items())
                    others->set_reply(method, canned);
                for (const auto& extension : extensions())
                    if (extension.fixture)
                        extension.fixture(request);
            } else if (op == "script") {
                hub.script(request.at("device"), request.at("method"), request.at("outcome"));
            } else if (op == "add_screen") {
                Devices::add_screen(request.at("name"));
            } else if (op == "publish") {
                bus.publish(events::EventAdapter::parse_shared(request.at("event")));
            } else if (op == "settings") {
                apply_settings(request.at("values"));
            } else if (op == "update") {
                const Value& info = request.at("info");
                std::lock_guard lock(update->mutex);
                update->info = web::AppUpdateInfo{info.value("latest_version", ""), info.value("installer_url", ""),
                    info.value("installer_filename", ""), info.value("update_available", false),
                    info.value("check_ok", false)};
            } else if (op == "audio_output") {
                dependencies->set_audio(request.at("available").get<bool>(), request.at("running").get<bool>());
            } else if (op == "calls") {
                Value calls = hub.calls();
                for (const auto& call : others->calls())
                    calls.push_back(Value{{"method", call.method}, {"args", call.arguments}});
                reply(id, true, util::dump_json(calls, {.compact = true, .ensure_ascii = false}));
                continue;
            } else if (op == "quit") {
                reply(id, true, "");
                break;
            } else {
                std::optional<std::string> handled;
                for (const auto& extension : extensions()) {
                    if (extension.op && (handled = extension.op(op, request)))
                        break;
                }
                if (!handled)
                    throw std::invalid_argument("unknown op " + op);
                reply(id, true, *handled);
                continue;
            }
            reply(id, true, "");
        } catch (const std::exception& error) {
            reply(id, false, error.what());
        }
    }
    for (auto& thread : calls)
        thread.join();
    bus.set_ui_forwarder(nullptr);
    bus.stop_processing();
    host.stop();
    std::cout.flush();
    std::_Exit(0);
}
