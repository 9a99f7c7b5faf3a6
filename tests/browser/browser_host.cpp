// The hub side of the browser tests: the real UI server (pages, static files,
// catalogues, a real database in the HOME it is given) and the real page API
// dispatcher over fake device services. The browser driver talks to it over
// stdin and stdout, one JSON object per line:
//
//   in:  {"id": n, "op": "call", "page": url, "text": posted}   a page API call
//        {"id": n, "op": "loaded"}                               the page has loaded
//        {"id": n, "op": "fixture", "items": [...], "devices": [...],
//         "status": {...}, "colors": [...], "replies": {method: reply}}
//                                                                what the fakes hold; the
//                                                                other groups answer "replies"
//                                                                ({"success": true} by default)
//        {"id": n, "op": "publish", "event": {...}}               an event on the bus
//        {"id": n, "op": "settings", "values": {...}}             stored settings
//        {"id": n, "op": "update", "info": {...}}                 the release check
//        {"id": n, "op": "calls"}                                 page API calls so far
//        {"id": n, "op": "quit"}
//   out: {"op": "ready", "url": ..., "page_script": ...}   the page API script
//        {"op": "reply", "id": n, "ok": bool, "text": ...}        answer to every request
//        {"op": "script", "script": ...}                          script the hub runs in the page
//
// The page gets the page API through a test-only binding of the browser
// driver; the product itself has no such bridge.
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_info.h"
#include "data/app_settings.h"
#include "data/schema.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "platform/window_host.h"
#include "ui/page_api.h"
#include "ui/page_script.h"
#include "ui/fake_page_services.h"
#include "util/json_text.h"
#include "web/pages/page_views.h"
#include "web/web_host.h"

using namespace corvanta;
using util::Value;

namespace {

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
};

// Devices and switches as the driver's fixture describes them. Item commands
// change the item and publish a devices-updated event, as a device that
// carried out the command would.
class FakeHub final : public ui::DashboardCalls {
public:
    explicit FakeHub(events::EventBus& bus)
        : m_bus(bus)
    {
    }

    void load(const Value& fixture)
    {
        std::lock_guard lock(m_mutex);
        m_items = fixture.value("items", Value::array());
        m_devices = fixture.value("devices", Value::array());
        m_status = fixture.value("status", Value{{"configured", true}, {"smart_home_active", true},
                                               {"keyboard_active", false}, {"audio_active", true}});
        m_colors = fixture.value("colors", Value::array());
        m_calls = Value::array();
    }
    Value calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // DashboardCalls
    Value toggle_smart_home() override { return flip("toggle_smart_home", "smart_home_active", "Smart home"); }
    Value toggle_keyboard() override { return flip("toggle_keyboard", "keyboard_active", "Keyboard"); }
    Value toggle_audio() override { return flip("toggle_audio", "audio_active", "Audio"); }
    Value toggle_item(const Value& d, const Value& i) override
    {
        return change("toggle_item", d, i, {}, [](Value& item) {
            if (!item.contains("is_on"))
                return false;
            item["is_on"] = !(item["is_on"].is_boolean() && item["is_on"].get<bool>());
            return true;
        });
    }
    Value set_light_color(const Value& d, const Value& i, const Value& c) override
    {
        return change("set_light_color", d, i, c, [&](Value& item) {
            item["icon_color"] = c;
            item["is_on"] = true;
            return true;
        });
    }
    Value set_light_color_temperature(const Value& d, const Value& i, const Value& m) override
    {
        return change("set_light_color_temperature", d, i, m, [&](Value& item) {
            item["color_temperature"] = m;
            return true;
        });
    }
    Value set_item_brightness(const Value& d, const Value& i, const Value& b) override
    {
        return change("set_item_brightness", d, i, b, [&](Value& item) {
            item["brightness"] = b;
            return true;
        });
    }
    Value set_item_display_mode(const Value& d, const Value& i, const Value& m) override
    {
        return change("set_item_display_mode", d, i, m, [](Value&) { return true; });
    }
    Value get_system_status() override
    {
        std::lock_guard lock(m_mutex);
        Value status = m_status;
        status["devices_online"] = m_devices;
        return status;
    }
    Value get_all_items_info() override
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }
    Value get_available_devices() override
    {
        std::lock_guard lock(m_mutex);
        return m_devices;
    }
    Value get_colors_grouped() override
    {
        std::lock_guard lock(m_mutex);
        return m_colors;
    }

private:
    static Value answer(bool success, std::string message)
    {
        return Value{{"success", success}, {"message", std::move(message)}};
    }

    Value flip(const std::string& method, const std::string& key, const std::string& what)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(Value{{"method", method}, {"args", Value::array()}});
        const bool on = !m_status.value(key, false);
        m_status[key] = on;
        return answer(true, what + (on ? " started" : " stopped"));
    }

    template <class Apply>
    Value change(const std::string& method, const Value& device_id, const Value& item_id, const Value& argument,
        Apply apply)
    {
        Value result;
        {
            std::lock_guard lock(m_mutex);
            Value arguments = Value::array({device_id, item_id});
            if (!argument.is_null())
                arguments.push_back(argument);
            m_calls.push_back(Value{{"method", method}, {"args", arguments}});
            Value* found = nullptr;
            for (auto& item : m_items)
                if (item["device_id"] == device_id && item["item_id"] == item_id)
                    found = &item;
            if (!found)
                return answer(false, "Item not found: " + item_id.dump());
            if (!(*found)["is_connected"].get<bool>())
                return answer(false, "Item not connected: " + item_id.get<std::string>());
            if (!apply(*found))
                return answer(false, "Item type cannot be toggled: " + (*found)["type"].get<std::string>());
            result = answer(true, "Updated " + (*found)["name"].get<std::string>());
        }
        m_bus.publish(events::make_event(events::DevicesUpdatedEvent{}));
        return result;
    }

    events::EventBus& m_bus;
    mutable std::mutex m_mutex;
    Value m_items = Value::array();
    Value m_devices = Value::array();
    Value m_status = Value::object();
    Value m_colors = Value::array();
    Value m_calls = Value::array();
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
    auto hub = std::make_shared<FakeHub>(bus);
    auto others = std::make_shared<ui::testing::FakePageServices>();
    ui::PageServices services = others->services();
    services.dashboard = hub;
    auto api = ui::PageApi::create(services, bus);

    auto update = std::make_shared<UpdateState>();
    web::WebHostConfig config;
    config.settings = web::ProjectSettings::from_environment();
    config.views = web::page_views(config.settings, [update] {
        std::lock_guard lock(update->mutex);
        return update->info;
    });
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
                hub->load(request);
                const Value replies = request.value("replies", Value::object());
                for (const auto& [method, canned] : replies.items())
                    others->set_reply(method, canned);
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
            } else if (op == "calls") {
                Value calls = hub->calls();
                for (const auto& call : others->calls())
                    calls.push_back(Value{{"method", call.method}, {"args", call.arguments}});
                reply(id, true, util::dump_json(calls, {.compact = true, .ensure_ascii = false}));
                continue;
            } else if (op == "quit") {
                reply(id, true, "");
                break;
            } else {
                throw std::invalid_argument("unknown op " + op);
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
