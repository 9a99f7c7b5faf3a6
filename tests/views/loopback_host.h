#pragma once
// A web host configuration for view tests: the UI listener on a free port of
// 127.0.0.1, LAN access off, no console or access log, the given views.
#include <filesystem>
#include <string>
#include <vector>

#include "web/web_host.h"

namespace corvanta::testing {

inline web::WebHostConfig loopback_host_config(const std::filesystem::path& media_root, web::ViewMap views)
{
    web::WebHostConfig config;
    config.ui_ports = {0};
    config.lan_host = "127.0.0.1";
    config.lan_port = 0;
    config.settings.media_root = media_root;
    config.interface_addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    config.lan_access_enabled = [] { return false; };
    config.lan_address = [] { return std::string("127.0.0.1"); };
    config.console = [](std::string_view) {};
    config.access_log = [](std::string_view) {};
    config.views = std::move(views);
    return config;
}

} // namespace corvanta::testing
