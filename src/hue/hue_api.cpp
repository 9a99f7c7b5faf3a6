/*
 * Connects to one bridge, reads its configuration and resources, and owns the command queue and
 * event stream that work with it. create() is the way in: it checks the arguments, builds the
 * object and hands it out only after a blocking probe has succeeded. Later reads are coroutines on
 * the shared HTTP client, with read_all_items joining the configuration and the resource list into
 * an inventory. They report failure as an empty optional and log through a logger that may be
 * swapped at any time. One certificate policy object serves the probe, the reads, the commands and
 * the stream.
 */
#include "hue/hue_api.h"

#include <atomic>

#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include "core/async_loop.h"
#include "core/logger.h"
#include "hue/inventory.h"
#include "hue/json_read.h"
#include "util/json_text.h"
#include "util/unicode.h"

namespace corvanta::hue {

namespace {

std::shared_ptr<spdlog::logger> default_logger()
{
    return core::get_logger("device_manager_logger");
}

} // namespace

std::shared_ptr<HueApi> HueApi::create(
    std::string hue_ip, std::string api_key, std::shared_ptr<spdlog::logger> logger, HueApiOptions options)
{
    // Both arguments are checked before anything is built, so a bad key or address fails without
    // any network traffic.
    net::require_valid_app_key(api_key);
    net::make_url("https", hue_ip, {}); // refuses anything but host[:port]
    // The object has to be owned by a shared pointer, since the coroutines call
    // shared_from_this(). hue_ip is copied because the error text below still needs it.
    auto api = std::make_shared<HueApi>(Private{}, hue_ip, std::move(api_key), std::move(logger), std::move(options));
    // Blocks the calling thread until the probe has been answered or has failed.
    if (!api->test_connection())
        throw HueConnectionError(
            "Could not connect to Hue API at " + hue_ip + ". Check IP, also needs to be within the same Wifi.");
    return api;
}

HueApi::HueApi(Private, std::string hue_ip, std::string api_key, std::shared_ptr<spdlog::logger> logger,
    HueApiOptions options)
    : m_hue_ip(std::move(hue_ip))
    , m_api_key(std::move(api_key))
    , m_logger(logger ? std::move(logger) : default_logger())
    , m_options(std::move(options))
{
    // Filled in first, because the HTTP client, the command queue and the event stream below are
    // all given this pointer.
    if (!m_options.certificate_policy)
        m_options.certificate_policy
            = std::make_shared<net::BridgeCertificatePolicy>(std::nullopt, std::nullopt, nullptr, m_logger);
    net::ClientOptions client_options;
    client_options.certificate_policy = m_options.certificate_policy;
    auto executor = m_options.executor ? *m_options.executor : core::get_loop().get_executor();
    m_http_client = net::make_http_client(executor, client_options);
    m_commands = std::make_shared<CommandQueue>(
        BridgeEndpoint{m_hue_ip, m_api_key, m_options.certificate_policy}, m_options.commands, m_logger);
    m_event_stream = std::make_unique<EventStream>(
        m_hue_ip, m_api_key, m_options.certificate_policy, m_logger, m_options.stream);
}

std::shared_ptr<spdlog::logger> HueApi::logger() const
{
    // Read atomically, as set_logger may replace the pointer while a coroutine is logging. Code in
    // this class should go through here instead of reading m_logger.
    return std::atomic_load(&m_logger);
}

void HueApi::set_logger(std::shared_ptr<spdlog::logger> logger)
{
    // The queue and the stream hold loggers of their own and get theirs first, because the last
    // line moves the argument away.
    m_commands->set_logger(logger);
    m_event_stream->set_logger(logger);
    std::atomic_store(&m_logger, std::move(logger));
}

net::Url HueApi::resource_url(std::initializer_list<std::string_view> segments) const
{
    return net::make_url("https", m_hue_ip, segments);
}

net::Url HueApi::hub_url() const
{
    return resource_url({"clip", "v2", "resource"});
}

net::Request HueApi::config_request() const
{
    net::Request request;
    // The key is a path segment here, unlike in get_data, where it travels in a header. The text
    // of this URL must therefore not reach a log.
    request.url = resource_url({"api", m_api_key, "config"});
    request.timeouts = m_options.timeouts;
    return request;
}

std::pair<std::string, std::optional<std::string>> HueApi::read_config(const std::string& body) const
{
    Value config = util::parse_json(body);
    if (!config.is_object())
        throw BridgeDataError("the configuration is not a JSON object");
    // Lower-cased so that the comparison with the certificate's id below does not fail on letter
    // case alone.
    std::string id = util::to_lower(text_or(config, "bridgeid"));
    const Value& name = member(config, "name");
    std::optional<std::string> bridge_name;
    // A name that is not a string is turned into text instead of refused, while null leaves the
    // name unset.
    if (!name.is_null())
        bridge_name = name.is_string() ? name.get<std::string>() : util::to_str(name);
    // The certificate named the bridge it came from; the configuration must agree.
    if (auto* policy = dynamic_cast<net::BridgeCertificatePolicy*>(m_options.certificate_policy.get())) {
        auto certified = policy->bridge_id();
        if (certified && *certified != id)
            throw BridgeDataError("the bridge id differs from the one its certificate names");
    }
    return {id, bridge_name};
}

bool HueApi::test_connection()
{
    try {
        net::ClientOptions options;
        options.certificate_policy = m_options.certificate_policy;
        net::BlockingHttpClient client(options);
        net::Response response = client.send(config_request());
        if (response.status != 200)
            return false;
        // Both members are assigned after read_config has returned, so a mismatch or a malformed
        // body leaves them as they were.
        auto [id, name] = read_config(response.body);
        m_bridge_id = id;
        m_bridge_name = name;
        return true;
    } catch (const std::exception& e) {
        // The warning stays general; the address and the cause appear only at debug level.
        logger()->warn("Failed to connect to API");
        logger()->debug("Hue probe of {} failed: {}", m_hue_ip, e.what());
        return false;
    }
}

boost::asio::awaitable<std::pair<std::optional<std::string>, std::optional<std::string>>> HueApi::get_bridge_config()
{
    // Keeps the object alive while the coroutine is suspended. The body does not run until the
    // result is awaited, so the caller has to hold the object until then. The other coroutines do
    // the same.
    auto self = shared_from_this();
    // These members are filled by test_connection alone. A bridge whose configuration has no name
    // is therefore asked again on each call.
    if (m_bridge_id && m_bridge_name)
        co_return std::make_pair(m_bridge_id, m_bridge_name);
    std::string failure;
    try {
        net::Response response = co_await m_http_client->send(config_request());
        if (response.status != 200) {
            logger()->warn("Failed to get bridge config, status code: {}", response.status);
            co_return std::make_pair(std::optional<std::string>(), std::optional<std::string>());
        }
        auto [id, name] = read_config(response.body);
        co_return std::make_pair(std::optional<std::string>(id), name);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    logger()->error("Failed to get bridge config: {}", failure);
    co_return std::make_pair(std::optional<std::string>(), std::optional<std::string>());
}

boost::asio::awaitable<std::optional<Value>> HueApi::get_data(net::Url url)
{
    auto self = shared_from_this();
    net::Request request;
    request.url = url;
    request.headers.push_back({"hue-application-key", m_api_key});
    request.timeouts = m_options.timeouts;
    std::string failure;
    try {
        net::Response response = co_await m_http_client->send(request);
        if (response.status != 200)
            co_return std::nullopt;
        Value body = util::parse_json(response.body);
        if (!body.is_object())
            throw BridgeDataError("the reply is not a JSON object");
        const Value& errors = member(body, "errors");
        // Errors are looked at before the data, so a reply with status 200 that carries both
        // counts as failed.
        if (filled(errors)) {
            logger()->debug("API errors: {}", util::to_str(errors));
            co_return std::nullopt;
        }
        const Value& data = member(body, "data");
        // Null data is a failure, but an empty list is passed on as a valid result.
        if (data.is_null())
            co_return std::nullopt;
        co_return data;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The key travels in a header; a path holding it is still never logged.
    std::string shown = url.text().find(m_api_key) == std::string::npos ? url.text() : url.origin();
    logger()->error("Failed to get data from {} with error:\n{}", shown, failure);
    co_return std::nullopt;
}

boost::asio::awaitable<std::optional<Value>> HueApi::get_hub_data()
{
    auto self = shared_from_this();
    net::Url url = hub_url(); // (no braced lists inside coroutines: g++ 12 rejects them)
    co_return co_await get_data(std::move(url));
}

boost::asio::awaitable<devices::ItemMap> HueApi::get_all_items()
{
    auto self = shared_from_this();
    auto items = co_await read_all_items();
    // Here a failed read and a bridge without items look the same. A caller that has to tell them
    // apart, for instance before removing items, needs read_all_items.
    if (!items)
        co_return devices::ItemMap{};
    co_return std::move(*items);
}

boost::asio::awaitable<std::optional<devices::ItemMap>> HueApi::read_all_items()
{
    auto self = shared_from_this();
    auto config = co_await get_bridge_config();
    // Runs after the configuration request, not beside it, and also when that one failed; both
    // results are checked together below.
    auto data = co_await get_hub_data();
    if (!config.first || !data)
        co_return std::nullopt;
    co_return build_inventory(*config.first, *data, logger());
}

} // namespace corvanta::hue
