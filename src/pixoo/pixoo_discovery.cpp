/*
 * Turns addresses on the LAN into displays in two steps: an HTTP probe decides whether a host is a
 * Pixoo, then an ARP read supplies the MAC that tells which one. The order matters, since the
 * probe's traffic is what fills the ARP entry. A full discovery scans the subnet and caches what
 * it finds; looking up one display tries that cache first and scans only when the entry fails.
 */
#include "pixoo/pixoo_discovery.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "core/logger.h"
#include "util/json_text.h"
#include "util/unicode.h"

namespace corvanta::pixoo {

namespace asio = boost::asio;

namespace {

std::optional<std::string> mac_of(const PixooLanOptions& options, const std::string& ip)
{
    return options.arp_mac ? options.arp_mac(ip) : devices::get_arp_mac(ip);
}

std::string status_request()
{
    util::Value body = util::Value::object();
    body["Command"] = "Channel/GetAllConf";
    return util::dump_json(body, {.compact = true, .ensure_ascii = false});
}

} // namespace

// A Pixoo at `ip` whose MAC ends with `item_id`.
static asio::awaitable<bool> is_this_pixoo(std::shared_ptr<DivoomApi> api, std::string ip, std::string item_id,
    PixooLanOptions options)
{
    if (!co_await is_pixoo(api, ip, options))
        co_return false;
    auto mac = mac_of(options, ip);
    co_return mac && mac_matches_item_id(*mac, item_id);
}

std::string friendly_pixoo_name(int index, int total)
{
    return total == 1 ? "Pixoo64" : "Pixoo " + std::to_string(index);
}

std::string pixoo_cache_key(const std::string& item_id) { return "pixoo-" + item_id; }

bool mac_matches_item_id(const std::string& mac, const std::string& item_id)
{
    // The length test keeps the unsigned subtraction from wrapping. "a1b2c3d4e5f6" yields
    // "d4e5f6", so an id of another length than six never matches.
    return mac.size() >= 6 && util::to_lower(mac.substr(mac.size() - 6)) == util::to_lower(item_id);
}

asio::awaitable<bool> is_pixoo(std::shared_ptr<DivoomApi> api, std::string ip, PixooLanOptions options)
{
    try {
        net::Request request;
        request.method = "POST";
        request.url = api->post_url(ip);
        request.body = status_request();
        request.content_type = "application/json";
        request.timeouts = options.probe_timeouts;
        net::Response response = co_await api->http_client()->send(std::move(request));
        if (response.status < 200 || response.status > 299)
            co_return false;
        util::Value reply = util::parse_json(response.body);
        // Only the presence of both keys counts; the value of error_code is not looked at, so a
        // display reporting an error still passes.
        co_return reply.is_object() && reply.contains("error_code") && reply.contains("LightSwitch");
    } catch (const std::exception&) {
        // Silent hosts, refusals and other devices' web pages are simply not a Pixoo.
    }
    co_return false;
}

asio::awaitable<std::vector<PixooRecord>> find_pixoo_devices(std::shared_ptr<DivoomApi> api, PixooLanOptions options)
{
    // The lambda is no coroutine itself: is_pixoo takes its arguments by value, so a suspended
    // probe does not depend on these captures.
    devices::MatchFunction probe = [api, options](std::string ip) { return is_pixoo(api, std::move(ip), options); };
    std::vector<std::string> addresses = co_await devices::scan_subnet_all(std::move(probe), options.subnet_prefix);

    struct Found {
        std::string ip, mac, id;
    };
    std::vector<Found> found;
    for (const auto& ip : addresses) {
        std::optional<std::string> mac = mac_of(options, ip);
        if (!mac || mac->size() < 6) {
            core::get_logger("device_manager")->warn("Pixoo at {} responded but MAC lookup failed; skipping", ip);
            continue;
        }
        std::string id = mac->substr(mac->size() - 6);
        devices::set_cached_ip(pixoo_cache_key(id), ip);
        found.push_back({ip, *mac, id});
    }
    // Sorting by the whole MAC makes the numbering independent of the order of the scan's results.
    // A new display with a lower MAC still shifts the later names, while ids stay the same.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.mac < b.mac; });

    std::vector<PixooRecord> records;
    const int total = static_cast<int>(found.size());
    for (int n = 0; n < total; ++n)
        records.push_back({found[n].id, friendly_pixoo_name(n + 1, total), found[n].ip});
    co_return records;
}

asio::awaitable<std::optional<std::string>> resolve_pixoo_ip(std::shared_ptr<DivoomApi> api, std::string item_id,
    PixooLanOptions options)
{
    const std::string key = pixoo_cache_key(item_id);
    if (auto cached = devices::get_cached_ip(key)) {
        // An answering Pixoo is not enough, because the address may since have passed to another
        // display; the MAC must match too.
        if (co_await is_pixoo(api, *cached, options)) {
            auto mac = mac_of(options, *cached);
            if (mac && mac_matches_item_id(*mac, item_id))
                co_return cached;
        }
        // Reached after a failed probe, an unreadable MAC or a mismatch, so even one timeout drops
        // the entry and costs a scan.
        devices::clear_cached_ip(key);
    }
    devices::MatchFunction match = [api, options, item_id](std::string ip) {
        return is_this_pixoo(api, std::move(ip), item_id, options);
    };
    std::optional<std::string> found = co_await devices::scan_subnet(std::move(match), options.subnet_prefix);
    if (found)
        devices::set_cached_ip(key, *found);
    co_return found;
}

} // namespace corvanta::pixoo
