#pragma once
// The client of one Hue bridge: probes it when built, reads its identity and
// its resource list, and turns the resources into the hub's items.
//
// Every request goes over HTTPS; the bridge's certificate must name the bridge
// and match the fingerprint pinned at pairing (net::BridgeCertificatePolicy).
// The application key travels only in the path of the configuration read and
// in the "hue-application-key" header; no log line or error text holds it.
//
// Built on the device-build thread (the probe blocks it, about 1 s per phase at
// most; a reply that keeps coming in pieces may take up to the client's reply
// ceiling); the asynchronous reads run on the shared loop. Held by shared_ptr.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "devices/item_map.h"
#include "hue/command_queue.h"
#include "hue/event_stream.h"
#include "net/http_client.h"
#include "util/value.h"

namespace spdlog {
class logger;
}

namespace corvanta::hue {

// The probe found no bridge at the address.
class HueConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HueApiOptions {
    // Decides which certificates are the bridge's; a fresh BridgeCertificatePolicy
    // (first pairing: adopts the certificate's name and pins it) when null.
    std::shared_ptr<net::CertificatePolicy> certificate_policy;
    net::Timeouts timeouts = net::Timeouts::all(std::chrono::seconds(1));
    // The async client's executor; the shared loop's when null.
    std::optional<boost::asio::any_io_executor> executor;
    // Pacing and time-outs of the command queue.
    CommandQueueOptions commands;
    // Time-outs, back-off and client seam of the event stream.
    EventStreamOptions stream;
};

class HueApi : public std::enable_shared_from_this<HueApi> {
public:
    // Checks the address (host[:port]) and the key, then probes the bridge.
    // Throws std::invalid_argument for a malformed address or key and
    // HueConnectionError when the bridge does not answer the probe.
    static std::shared_ptr<HueApi> create(std::string hue_ip, std::string api_key,
        std::shared_ptr<spdlog::logger> logger = nullptr, HueApiOptions options = {});

    // The bridge's id (lower-case) and name; from the probe when both are
    // known, else read again. A pair of nothings on failure.
    boost::asio::awaitable<std::pair<std::optional<std::string>, std::optional<std::string>>> get_bridge_config();
    // The "data" list of one authenticated resource read, or nothing.
    boost::asio::awaitable<std::optional<util::Value>> get_data(net::Url url);
    // The bridge's whole resource list, or nothing.
    boost::asio::awaitable<std::optional<util::Value>> get_hub_data();
    // The hub's items from the resource list (empty when it cannot be read).
    boost::asio::awaitable<devices::ItemMap> get_all_items();
    // The same, but nothing when the identity or the resource list cannot be
    // read, so that a caller can tell a bridge without items from a failed read.
    boost::asio::awaitable<std::optional<devices::ItemMap>> read_all_items();

    const std::string& hue_ip() const { return m_hue_ip; }
    const std::optional<std::string>& bridge_id() const { return m_bridge_id; }
    const std::optional<std::string>& bridge_name() const { return m_bridge_name; }
    std::shared_ptr<spdlog::logger> logger() const;
    // Also the event stream's logger.
    void set_logger(std::shared_ptr<spdlog::logger> logger);

    // The queue every light and plug change goes through; made with the
    // client, started and stopped by its owner.
    const std::shared_ptr<CommandQueue>& commands() const { return m_commands; }

    // The bridge's event stream (same address, key and certificate policy). The
    // owner sets its handler and callbacks, then starts and stops it; it stops
    // at the latest when the client goes.
    EventStream& event_stream() { return *m_event_stream; }
    // One step of the event stream's back-off; the owner's retries use it too.
    std::chrono::milliseconds backoff_unit() const { return m_options.stream.backoff_unit; }

    // URL of a resource path under https://{hue_ip}/; segments are encoded.
    net::Url resource_url(std::initializer_list<std::string_view> segments) const;

private:
    struct Private {};

public:
    HueApi(Private, std::string hue_ip, std::string api_key, std::shared_ptr<spdlog::logger> logger,
        HueApiOptions options);

private:
    bool test_connection();
    net::Request config_request() const;
    net::Url hub_url() const;
    // Reads the configuration reply: (bridgeid lower-cased, name); throws on a
    // body that is not an object or a bridgeid that is not text.
    std::pair<std::string, std::optional<std::string>> read_config(const std::string& body) const;

    const std::string m_hue_ip;
    const std::string m_api_key;
    std::shared_ptr<spdlog::logger> m_logger;
    HueApiOptions m_options;
    std::shared_ptr<net::HttpClient> m_http_client;
    std::optional<std::string> m_bridge_id;
    std::optional<std::string> m_bridge_name;
    std::shared_ptr<CommandQueue> m_commands;
    std::unique_ptr<EventStream> m_event_stream;
};

} // namespace corvanta::hue
