/*
 * Finds a monitor's address from its MAC suffix: resolve_awair_ip tries the cache, then scans the
 * subnet with is_awair as the probe and caches a hit.
 */
#include "awair/awair_lookup.h"

#include "awair/awair_helpers.h"
#include "util/json_text.h"
#include "util/unicode.h"

namespace corvanta::awair {

namespace asio = boost::asio;

asio::awaitable<bool> is_awair(std::shared_ptr<AwairApi> api, std::string ip, std::string target_suffix)
{
    try {
        std::string address = api->local_address(ip, ip);
        net::Request request;
        request.url = net::make_url("http", address, {"settings", "config", "data"});
        request.timeouts = net::Timeouts::all(api->options().probe_timeout);
        net::Response response = co_await api->http_client()->send(std::move(request));
        if (!is_success(response))
            co_return false;
        util::Value config = util::parse_json(response.body);
        if (!config.is_object())
            co_return false;
        auto wifi_mac = config.find("wifi_mac");
        if (wifi_mac == config.end() || !wifi_mac->is_string())
            co_return false;
        // The comparison is exact and mac_suffix gives lower case, which is why resolve_awair_ip
        // lowers its target before the scan.
        co_return mac_suffix(wifi_mac->get_ref<const std::string&>()) == target_suffix;
    } catch (const std::exception&) {
        // An unreadable answer (a router's page, a printer) is simply not this monitor.
    }
    co_return false;
}

asio::awaitable<std::optional<std::string>> resolve_awair_ip(std::shared_ptr<AwairApi> api, std::string host,
    std::string mac_suffix_value)
{
    // A cached address is returned without being probed. A caller that knows it is stale must
    // clear it first, as AwairDevice::look_up does.
    if (auto cached = devices::get_cached_ip(host); cached && !cached->empty())
        co_return cached;
    std::string target = util::to_lower(mac_suffix_value);
    // The client and target are captured by value, so they last as long as the probe function
    // does.
    devices::MatchFunction probe = [api, target](std::string ip) { return is_awair(api, std::move(ip), target); };
    std::optional<std::string> found = co_await devices::scan_subnet(std::move(probe), api->options().subnet_prefix);
    // A miss is not remembered, so the next call scans again.
    if (found)
        devices::set_cached_ip(host, *found);
    co_return found;
}

} // namespace corvanta::awair
