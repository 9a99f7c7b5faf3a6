/*
 * Builds the requests to the Awair cloud and to monitors on the LAN, and turns their JSON replies
 * into readings, items and display states. Reads pass through get_data, which logs a transport,
 * status or JSON failure and answers nothing; cloud writes pass through post_data, which hands the
 * response or the transport error to the caller. Both consult and set one shared deadline,
 * m_cloud_backoff_until, so a rate limit met by one call holds back later cloud calls. The public
 * coroutines only build addresses and bodies and check the shape of what comes back.
 */
#include "awair/awair_api.h"

#include <algorithm>
#include <climits>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "awair/awair_helpers.h"
#include "core/async_loop.h"
#include "core/logger.h"
#include "util/error_text.h"
#include "util/json_text.h"
#include "util/unicode.h"

namespace corvanta::awair {

using util::Value;
namespace asio = boost::asio;

namespace {

// Reply key of the local API → reading key, in the order of the reading map.
constexpr std::pair<std::string_view, std::string_view> READING_KEYS[] = {
    {"temp", "temperature"},
    {"humid", "humidity"},
    {"co2", "co2"},
    {"pm25", "pm25"},
    {"voc", "voc"},
    {"score", "score"},
};

// The token goes into a header line: refuse anything that could end the line.
bool is_header_safe(std::string_view text)
{
    // Taking the bytes as unsigned char keeps those from 0x80 up out of the control range; as
    // negative values they would count as below 0x20. CR, LF and tab are all refused.
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Null covers both a missing key and a value that is not a string. The pointer leads into `entry`,
// so it must not outlive it.
const Value* text_member(const Value& entry, const char* key)
{
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? &*it : nullptr;
}

} // namespace

net::Url local_url(const std::string& address, std::string_view a, std::string_view b)
{
    return net::make_url("http", address, {a, b});
}

bool is_local_api_device_type(std::string_view device_type)
{
    return std::find(std::begin(LOCAL_API_DEVICE_TYPES), std::end(LOCAL_API_DEVICE_TYPES), device_type)
        != std::end(LOCAL_API_DEVICE_TYPES);
}

bool is_valid_mode(std::string_view mode)
{
    // Only the comparison ignores case: "CO2" passes, but the caller's text stays as it was.
    std::string lower = util::to_lower(mode);
    return std::find(std::begin(VALID_MODES), std::end(VALID_MODES), lower) != std::end(VALID_MODES);
}

std::shared_ptr<AwairApi> AwairApi::create(std::string api_key, std::shared_ptr<spdlog::logger> logger,
    AwairApiOptions options)
{
    check_display_rule();
    return std::make_shared<AwairApi>(std::move(api_key), std::move(logger), std::move(options));
}

AwairApi::AwairApi(std::string api_key, std::shared_ptr<spdlog::logger> logger, AwairApiOptions options)
    : m_api_key(std::move(api_key))
    , m_logger(logger ? std::move(logger) : core::get_logger("device_manager_logger"))
    , m_options(std::move(options))
{
    net::ClientOptions client_options;
    client_options.certificate_policy = m_options.cloud_certificate_policy;
    // A given policy replaces the system's authorities instead of adding to them, so a pinned
    // certificate is the sole way in.
    client_options.system_trust = !m_options.cloud_certificate_policy;
    auto executor = m_options.executor ? *m_options.executor : core::get_loop().get_executor();
    m_client = net::make_http_client(executor, std::move(client_options));
}

core::MonotonicTime AwairApi::now() const
{
    return m_options.clock ? m_options.clock->monotonic_now() : std::chrono::steady_clock::now();
}

// The comparison is strict, so calls resume at the deadline itself: a 429 at 1000 s on the clock
// pauses until 4600 s, and a call at 4600 s goes out. The initial zero deadline means no pause.
bool AwairApi::cloud_paused() const { return now() < m_cloud_backoff_until; }

void AwairApi::start_cloud_pause() { m_cloud_backoff_until = now() + CLOUD_BACKOFF; }

std::vector<net::Header> AwairApi::headers() const
{
    // Both senders build the headers outside any try block, so a malformed token reaches the
    // caller as this exception, before anything is sent. During a pause they return earlier and
    // the token is not looked at.
    if (!is_header_safe(m_api_key))
        throw std::invalid_argument("The Awair token is malformed");
    return {{"Authorization", "Bearer " + m_api_key}};
}

net::Url AwairApi::cloud_list_url() const
{
    return net::make_url("https", m_options.cloud_address, {"v1", "users", "self", "devices"});
}

net::Url AwairApi::cloud_device_url(std::string_view device_type, std::int64_t device_id, std::string_view leaf) const
{
    return net::make_url("https", m_options.cloud_address, {"v1", "devices", device_type, std::to_string(device_id), leaf});
}

std::string AwairApi::local_address(const std::string& host, const std::optional<std::string>& local_ip) const
{
    // An empty address counts as unknown. Port 80 is left out as the HTTP default; port 8080 would
    // give the address followed by ":8080". The configured port is not added to a LAN name, so a
    // local_name function has to include any port itself.
    if (local_ip && !local_ip->empty()) {
        if (m_options.local_port == 80)
            return *local_ip;
        return *local_ip + ":" + std::to_string(m_options.local_port);
    }
    return m_options.local_name ? m_options.local_name(host) : host + ".local";
}

asio::awaitable<std::optional<Value>> AwairApi::get_data(net::Url url, Target target)
{
    // Keeps the client alive across the suspension below, since the coroutine frame otherwise
    // holds only a bare `this`. An asio awaitable starts when it is awaited, so the caller must
    // hold the client until then.
    auto self = shared_from_this();
    if (target == Target::CLOUD && cloud_paused())
        co_return std::nullopt;
    net::Request request;
    request.url = std::move(url);
    request.timeouts = net::Timeouts::all(target == Target::CLOUD ? m_options.timeout_cloud : m_options.timeout_local);
    if (target == Target::CLOUD)
        request.headers = headers();
    // Taken now because the request, with its URL, is moved into send() before the log lines need
    // the text.
    const std::string shown = request.url.text(); // Awair paths hold no secret
    net::Response response;
    try {
        response = co_await m_client->send(std::move(request));
    } catch (const net::HttpError& error) {
        if (error.timed_out())
            m_logger->error("Timeout while getting data");
        else
            m_logger->error("Error while getting data from {}: {}", shown, error.what());
        co_return std::nullopt;
    }
    // Has to come before the general status check, which would log a 429 as an ordinary error and
    // start no pause.
    if (response.status == 429) {
        start_cloud_pause();
        m_logger->warn("Awair cloud rate limited; backing off cloud GETs for 1 hour");
        co_return std::nullopt;
    }
    if (!is_success(response)) {
        m_logger->error("HTTP error while getting data: status {} for url '{}'", response.status, shown);
        co_return std::nullopt;
    }
    try {
        // Any valid JSON is passed on, even a bare number or null, so each caller checks for an
        // object itself.
        co_return util::parse_json(response.body);
    } catch (const util::JsonParseError& error) {
        m_logger->error("Invalid JSON received: {}", error.what());
    }
    co_return std::nullopt;
}

asio::awaitable<net::Response> AwairApi::post_data(net::Url url, Value data)
{
    auto self = shared_from_this();
    // Looks to the caller like a real rate limit, but does not extend the pause: the deadline
    // moves only when a 429 really arrives.
    if (cloud_paused())
        co_return net::Response{429, {}, {}};
    net::Request request;
    request.method = "PUT";
    request.url = std::move(url);
    request.headers = headers();
    request.body = util::dump_json(data, {.compact = true, .ensure_ascii = false});
    request.content_type = "application/json";
    request.timeouts = net::Timeouts::all(m_options.timeout_cloud);
    // Not caught here, unlike in get_data: a write's caller has to learn that the transport
    // failed, and there is no response to return.
    net::Response response = co_await m_client->send(std::move(request));
    if (response.status == 429) {
        start_cloud_pause();
        m_logger->warn("Awair cloud rate limited; backing off cloud writes for 1 hour");
    }
    co_return response;
}

Value AwairApi::parse_data(const Value& data)
{
    Value reading = Value::object();
    for (const auto& [reply_key, reading_key] : READING_KEYS) {
        // A non-object takes the end iterator and so yields null for each key. For example,
        // {"temp": 21.5} gives temperature 21.5 and five nulls, and reply keys outside the map are
        // dropped.
        auto it = data.is_object() ? data.find(reply_key) : data.end();
        reading[std::string(reading_key)] = it != data.end() ? *it : Value();
    }
    return reading;
}

asio::awaitable<std::optional<Value>> AwairApi::get_current_data(std::string host, std::optional<std::string> local_ip)
{
    auto self = shared_from_this();
    net::Url url = local_url(local_address(host, local_ip), "air-data", "latest");
    std::optional<Value> data = co_await get_data(std::move(url), Target::LOCAL);
    // Only an entirely empty object counts as no data; one with none of the known keys still gives
    // a reading, made of nulls.
    if (!data || !data->is_object() || data->empty())
        co_return std::nullopt;
    co_return parse_data(*data);
}

asio::awaitable<std::vector<std::shared_ptr<devices::AwairItem>>> AwairApi::get_device_items(std::string device_id)
{
    auto self = shared_from_this();
    std::vector<std::shared_ptr<devices::AwairItem>> items;
    net::Url url = cloud_list_url();
    std::optional<Value> reply = co_await get_data(std::move(url), Target::CLOUD);
    // A paused or failed read ends here with the same empty list as an account without monitors,
    // so callers cannot tell these apart from the result.
    if (!reply || !reply->is_object() || !reply->contains("devices"))
        co_return items;
    const Value& devices = (*reply)["devices"];
    if (!devices.is_array()) {
        m_logger->warn("Skipping Awair device list: \"devices\" is not a list");
        co_return items;
    }
    for (const Value& entry : devices) {
        if (!entry.is_object()) {
            m_logger->warn("Skipping Awair device entry: not an object");
            continue;
        }
        const Value* type = text_member(entry, "deviceType");
        // Tested before the other fields so that monitors without a local API are passed over
        // silently, however incomplete their entry is.
        if (!type || !is_local_api_device_type(type->get_ref<const std::string&>()))
            continue;
        const Value* uuid = text_member(entry, "deviceUUID");
        const Value* name = text_member(entry, "name");
        const Value* mac = text_member(entry, "macAddress");
        // Picks the best name for the warnings below: an entry without a name is reported by its
        // UUID, and one with neither as "?".
        std::string label = name ? name->get<std::string>() : uuid ? uuid->get<std::string>() : "?";
        if (!mac || mac->get_ref<const std::string&>().empty()) {
            m_logger->warn("Skipping {}: no macAddress", label);
            continue;
        }
        if (!uuid || !name) {
            // When both are missing, the UUID is the one reported.
            m_logger->warn("Skipping {}: no {}", label, uuid ? "name" : "deviceUUID");
            continue;
        }
        const std::string& mac_text = mac->get_ref<const std::string&>();
        auto item = std::make_shared<devices::AwairItem>(
            devices::ItemFields{uuid->get<std::string>(), device_id, name->get<std::string>(), false},
            mac_suffix(mac_text));
        // A linear search keeps the cloud's order while removing repeats: ids A, B, A give two
        // items, the later A in first place and then B.
        auto same = std::find_if(items.begin(), items.end(), [&](const auto& kept) { return kept->id == item->id; });
        if (same != items.end())
            *same = item;
        else
            items.push_back(item);
        m_logger->debug("Awair local host for {}: {}.local", item->name,
            local_host(type->get_ref<const std::string&>(), mac_text));
    }
    co_return items;
}

asio::awaitable<std::optional<DisplayState>> AwairApi::get_cloud_led_state(std::string device_type,
    std::int64_t device_id)
{
    auto self = shared_from_this();
    net::Url url = cloud_device_url(device_type, device_id, "led");
    std::optional<Value> reply = co_await get_data(std::move(url), Target::CLOUD);
    if (!reply || !reply->is_object() || reply->empty())
        co_return std::nullopt;
    DisplayState state;
    // An explicit null is treated like a missing key, here and for the brightness, so the field
    // stays empty.
    if (auto mode = reply->find("mode"); mode != reply->end() && !mode->is_null())
        state.mode = util::to_lower(util::to_str(*mode));
    if (auto brightness = reply->find("brightness"); brightness != reply->end() && !brightness->is_null()) {
        std::int64_t raw = util::to_int(*brightness);
        // Clamped before the cast because the reply may hold a number beyond int: 5000000000
        // becomes 2147483647 instead of wrapping to an unrelated value, and
        // normalize_led_brightness then works on that.
        state.brightness = normalize_led_brightness(static_cast<int>(std::clamp<std::int64_t>(raw, INT_MIN, INT_MAX)));
    }
    // Spares callers a state with both fields empty; one field alone is enough, so they must still
    // test each.
    if (!state.mode && !state.brightness)
        co_return std::nullopt;
    co_return state;
}

asio::awaitable<net::Response> AwairApi::set_brightness(std::int64_t device_id, std::string device_type, int brightness)
{
    auto self = shared_from_this();
    Value body = Value::object();
    body["mode"] = "manual";
    // Sent exactly as given, with no range check here.
    body["brightness"] = brightness;
    net::Url url = cloud_device_url(device_type, device_id, "led");
    co_return co_await post_data(std::move(url), std::move(body));
}

asio::awaitable<net::Response> AwairApi::set_device_mode(std::int64_t device_id, std::string device_type,
    std::string mode, std::string clock_mode)
{
    auto self = shared_from_this();
    Value body = Value::object();
    body["mode"] = mode;
    // The match is exact, so only lower-case "clock" brings the clock format along; the mode
    // itself is sent as given.
    if (mode == "clock")
        body["clock_mode"] = clock_mode;
    // The mode is written to the "display" address, while brightness is read and written at "led".
    net::Url url = cloud_device_url(device_type, device_id, "display");
    co_return co_await post_data(std::move(url), std::move(body));
}

} // namespace corvanta::awair
