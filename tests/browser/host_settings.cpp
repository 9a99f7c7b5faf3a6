// The settings page's part of the browser host: the settings, information and
// Hue search views, the search against fake bridges on 127.0.0.1 (one as the
// cloud discovery, listing the other), and ops that store keys and read the
// stored settings back:
//   {"op": "hue_bridge"}                   -> {"address", "app_key"} of the listed bridge
//   {"op": "hue_link_button", "pressed"}   the listed bridge's link button
//   {"op": "store_keys", "hue_api_key", "awair_api_key"}
//   {"op": "fresh_settings"}              the record back to its defaults
//   {"op": "stored_settings"}              -> the stored record's fields (keys left out)
#include <iostream>

#include "browser/host_extension.h"
#include "data/app_settings.h"
#include "fakes/fake_hue_bridge.h"
#include "util/json_text.h"
#include "views/hue_search_views.h"
#include "views/settings_views.h"
#include "web/project_settings.h"

namespace corvanta::browser_host {
namespace {

using util::Value;

struct Bridges {
    fakes::FakeHueBridge cloud{plain()};
    // The bridge that discovery lists answers the plain probe; the key is
    // asked for over HTTPS, from the bridge on `bridge_port`.
    fakes::FakeHueBridge listed{plain()};
    fakes::FakeHueBridge bridge;

    static fakes::FakeHueBridge::Options plain()
    {
        fakes::FakeHueBridge::Options options;
        options.tls = false;
        return options;
    }
};

// Made at set-up and kept to the end of the process (its servers' threads
// run until then).
Bridges* bridges = nullptr;

void setup(HostEnv& env)
{
    bridges = new Bridges;
    bridges->cloud.set_discovery_reply(200, R"([{"internalipaddress": ")" + bridges->listed.address() + R"("}])");

    views::SettingsViewConfig settings;
    // Standard output is the driver's channel.
    settings.console = [](std::string_view line) { std::cerr << line << '\n'; };
    env.views.merge(views::settings_views(web::ProjectSettings::from_environment(), std::move(settings)));

    views::HueSearchConfig search;
    search.discovery.endpoint = net::make_url("http", bridges->cloud.address(), {});
    search.discovery.allow_port = true;
    search.bridge_port = bridges->bridge.port();
    env.views.merge(views::hue_search_views(std::move(search)));
}

std::optional<std::string> op(const std::string& name, const Value& request)
{
    if (name == "hue_bridge")
        return util::dump_json(
            Value{{"address", bridges->listed.address()}, {"app_key", bridges->bridge.options().app_key}});
    if (name == "hue_link_button") {
        bridges->bridge.press_link_button(request.value("pressed", true));
        return "";
    }
    if (name == "store_keys") {
        auto settings = data::AppSettings::load();
        settings.hue_api_key = request.value("hue_api_key", "");
        settings.awair_api_key = request.value("awair_api_key", "");
        settings.save();
        return "";
    }
    if (name == "fresh_settings") {
        data::AppSettings fresh;
        fresh.save();
        return "";
    }
    if (name == "stored_settings") {
        const auto settings = data::AppSettings::load();
        return util::dump_json(Value{{"language", settings.language}, {"app_theme", settings.app_theme},
            {"lan_enabled", settings.lan_enabled}, {"hue_enabled", settings.hue_enabled},
            {"hue_ip", settings.hue_ip.value_or("")},
            {"has_completed_initial_settings", settings.has_completed_initial_settings},
            {"hue_api_key_stored", !settings.hue_api_key.empty()}});
    }
    return std::nullopt;
}

const bool registered = register_host_extension({.name = "settings", .setup = setup, .op = op});

} // namespace
} // namespace corvanta::browser_host
