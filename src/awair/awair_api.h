#pragma once
// AwairApi: the Awair integration's wire protocol. It reads a monitor's latest
// air readings from the monitor's own HTTP API on the LAN, and talks to the
// vendor's cloud API with the user's token: the account's monitor list, a
// monitor's display state (LED mode and brightness), and writes of display
// brightness and display mode.
//
// Cloud or local is decided by the call, never guessed from an address: cloud
// calls always go over HTTPS to the configured cloud host, carry the token in
// the "Authorization" header only, follow no redirects, and no log line holds
// the token. Local calls are plain HTTP and carry no header of their own.
//
// A 429 answer to any read or write (a monitor's too) pauses all cloud calls
// for CLOUD_BACKOFF on the monotonic clock: paused reads answer nothing and
// paused writes a made-up 429 response, without traffic or log lines. Local
// reads are never paused. No request is retried.
//
// Threads: coroutines for the shared asynchronous loop (or the executor given
// in the options); all of them run there, so the pause needs no lock. Held by
// shared_ptr; a running call keeps the client alive.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "devices/awair_items.h"
#include "devices/lan_discovery.h"
#include "net/http_client.h"
#include "util/value.h"

namespace spdlog {
class logger;
}

namespace corvanta::awair {

// The display modes a caller may set, in this order.
inline constexpr std::string_view VALID_MODES[] = {"clock", "temp", "score", "humid", "co2", "voc", "pm25"};
// Monitor types with a local API; only these become items.
inline constexpr std::string_view LOCAL_API_DEVICE_TYPES[] = {"awair-r2", "awair-element"};
inline constexpr std::chrono::milliseconds TIMEOUT_LOCAL{5000};
inline constexpr std::chrono::milliseconds TIMEOUT_CLOUD{15000};
inline constexpr std::chrono::seconds CLOUD_BACKOFF{3600};
// The vendor's developer API (host[:port]).
inline constexpr const char* DEFAULT_CLOUD_ADDRESS = "developer-apis.awair.is";

bool is_local_api_device_type(std::string_view device_type);
// True when `mode` in lower case is one of VALID_MODES.
bool is_valid_mode(std::string_view mode);

struct AwairApiOptions {
    // host[:port] of the cloud API; always reached over HTTPS.
    std::string cloud_address = DEFAULT_CLOUD_ADDRESS;
    // Who the cloud host may be. Null: the system's certificate authorities
    // and the host name decide (the real cloud). Tests pin their own certificate.
    std::shared_ptr<net::CertificatePolicy> cloud_certificate_policy;
    // Port of the monitors' local API and of the LAN probe.
    std::uint16_t local_port = 80;
    // Where to read a monitor whose LAN address is unknown: `host` + ".local"
    // unless set (tests map it to a loopback address).
    std::function<std::string(const std::string& host)> local_name;
    // The network the LAN lookup scans; local_subnet_prefix() when empty.
    devices::PrefixSource subnet_prefix;
    net::Millis timeout_local = TIMEOUT_LOCAL;
    net::Millis timeout_cloud = TIMEOUT_CLOUD;
    net::Millis probe_timeout = devices::PROBE_TIMEOUT;
    // The monotonic clock of the cloud pause; the system's when null.
    const core::Clock* clock = nullptr;
    // The HTTP client's executor; the shared loop's when none.
    std::optional<boost::asio::any_io_executor> executor;
};

// A display state as the cloud reports it: mode in lower case, brightness in percent.
struct DisplayState {
    std::optional<std::string> mode;
    std::optional<int> brightness;
};

// http://<address>/a/b
net::Url local_url(const std::string& address, std::string_view a, std::string_view b);

inline bool is_success(const net::Response& response) { return response.status >= 200 && response.status <= 299; }

class AwairApi : public std::enable_shared_from_this<AwairApi> {
public:
    // Sends nothing. Runs the display-rule self-test first (throws std::logic_error
    // when it fails). `logger` null: the "device_manager_logger" logger.
    static std::shared_ptr<AwairApi> create(std::string api_key, std::shared_ptr<spdlog::logger> logger = nullptr,
        AwairApiOptions options = {});

    // A monitor's latest readings: an object with the keys "temperature",
    // "humidity", "co2", "pm25", "voc", "score" in this order, each the value
    // the monitor sent or null. Read at `local_ip` when given and not empty,
    // else at the monitor's LAN name. Nothing when the read fails or is empty.
    boost::asio::awaitable<std::optional<util::Value>> get_current_data(std::string host,
        std::optional<std::string> local_ip = std::nullopt);
    // The account's monitors with a local API, as new items of device
    // `device_id`, in the cloud's order (a repeated id keeps the later entry at
    // the first one's place). Entries that cannot be used are skipped with a
    // warning; a failed read gives an empty list.
    boost::asio::awaitable<std::vector<std::shared_ptr<devices::AwairItem>>> get_device_items(std::string device_id);
    // The display state of one monitor; nothing when the read fails or holds
    // neither value. A brightness that is no number throws util::ValueError.
    boost::asio::awaitable<std::optional<DisplayState>> get_cloud_led_state(std::string device_type,
        std::int64_t device_id);
    // Brightness write (manual mode); answers the cloud's response, whatever
    // its status. A transport failure throws net::HttpError.
    boost::asio::awaitable<net::Response> set_brightness(std::int64_t device_id, std::string device_type,
        int brightness = 100);
    // Display-mode write; "clock_mode" is sent only with the mode "clock".
    boost::asio::awaitable<net::Response> set_device_mode(std::int64_t device_id, std::string device_type,
        std::string mode = "clock", std::string clock_mode = "24hr");

    // The reading map of a local reply (keys above; no conversion).
    static util::Value parse_data(const util::Value& data);
    // The address a monitor is read at: `local_ip` when present and not empty,
    // else the LAN name of `host`.
    std::string local_address(const std::string& host, const std::optional<std::string>& local_ip) const;

    // Tells whether cloud calls are paused now.
    bool cloud_paused() const;
    const AwairApiOptions& options() const { return m_options; }
    const std::shared_ptr<net::HttpClient>& http_client() const { return m_client; }
    const std::shared_ptr<spdlog::logger>& logger() const { return m_logger; }

    AwairApi(std::string api_key, std::shared_ptr<spdlog::logger> logger, AwairApiOptions options); // use create()

private:
    enum class Target { CLOUD, LOCAL };

    std::vector<net::Header> headers() const;
    // Cloud addresses, built outside the coroutines (g++ 12 cannot keep brace
    // lists of literals in a coroutine frame).
    net::Url cloud_list_url() const;
    net::Url cloud_device_url(std::string_view device_type, std::int64_t device_id, std::string_view leaf) const;
    boost::asio::awaitable<std::optional<util::Value>> get_data(net::Url url, Target target);
    boost::asio::awaitable<net::Response> post_data(net::Url url, util::Value data);
    void start_cloud_pause();
    core::MonotonicTime now() const;

    const std::string m_api_key;
    const std::shared_ptr<spdlog::logger> m_logger;
    const AwairApiOptions m_options;
    std::shared_ptr<net::HttpClient> m_client;
    core::MonotonicTime m_cloud_backoff_until{};
};

} // namespace corvanta::awair
