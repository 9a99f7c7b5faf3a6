#pragma once
// CloudBridge: keeps the cloud channel, one WebSocket from the hub to the
// maker's web site, open while cloud sync is on and an account token is
// stored. On it the hub announces itself, mirrors the dashboard as snapshots
// (on open, after each command, debounced on device changes, at once on a
// settings change, and every ten seconds) and carries out the site's
// dashboard commands through its own dashboard service.
//
// The account token goes out only in the opening handshake, and only over TLS
// (certificate and host name verified) or in clear to a loopback address; a
// channel URL that is neither is refused, with one warning per bridge.
//
// Threads: start and stop from any thread, stop also from the bridge thread
// itself (a channel command that stops the smart home); it then does not wait.
// The bridge thread "cloud-bridge" connects, reconnects with back-off and runs
// every received command; the timer thread "cloud-bridge-timer" sends the
// debounced and periodic snapshots; the event-dispatch thread sends the
// settings-change snapshot. Sends from all of them go out whole and in order.
// The bridge thread holds the bridge until it ends; timers and event handlers
// hold it weakly, for the length of each call.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloud/cloud_bridge_clock.h"
#include "cloud/cloud_channel.h"
#include "cloud/snapshot_timers.h"
#include "core/app_info.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "events/event_type.h"
#include "net/token_transport.h"
#include "net/websocket_client.h"
#include "util/named_thread.h"

namespace corvanta::devices {
class SettingsAccessor;
}
namespace corvanta::ui {
class DashboardService;
}
namespace spdlog {
class logger;
}

namespace corvanta::cloud {

inline constexpr const char* CHANNEL_PATH = "/ws/channel/";

// The account token stored for the maker's web site; "" when none.
std::string get_stored_token();

// True when the settings hold a truthy "sync_enabled" and `token` is not
// empty. Database errors reach the caller.
bool should_enable_cloud_sync(devices::SettingsAccessor& settings, const std::string& token);
bool should_enable_cloud_sync(); // the shared accessor and the stored token

// The channel URL for a site base URL: "wss" for an https base, "ws" for
// anything else; the base's host and port (its path for a base without a
// scheme), then CHANNEL_PATH.
std::string websocket_url(const std::string& website_url);

// A host the token may travel to in clear: "localhost", 127.0.0.0/8, ::1.
using net::is_loopback_host;

struct CloudBridgeTiming {
    using Millis = std::chrono::milliseconds;
    Millis idle_wait{std::chrono::seconds(30)};        // sync off, no token, refused URL
    Millis first_reconnect{std::chrono::seconds(2)};   // doubled after each ended attempt
    Millis max_reconnect{std::chrono::seconds(60)};
    Millis stop_wait{std::chrono::seconds(3)};
    Millis debounce_delay{1500};
    Millis debounce_max_wait{std::chrono::seconds(10)};
    Millis periodic_snapshot{std::chrono::seconds(10)};
};

struct CloudBridgeConfig {
    std::shared_ptr<ui::DashboardService> dashboard;
    std::shared_ptr<events::EventBus> event_bus;
    // Whether the main loop runs (the periodic snapshot is skipped otherwise);
    // empty: never.
    std::function<bool()> main_loop_running;
    // Tested before each connection attempt.
    std::function<bool()> sync_wanted = [] { return should_enable_cloud_sync(); };
    std::function<std::string()> token = &get_stored_token;
    std::function<std::string()> channel_url = [] { return websocket_url(core::WEBSITE_URL()); };
    net::WebSocketOptions socket; // ping every 30 s, pong within 10 s
    CloudBridgeTiming timing;
    std::shared_ptr<BridgeClock> clock = SteadyBridgeClock::shared();
};

class CloudBridge : public std::enable_shared_from_this<CloudBridge>, private ChannelReplies {
public:
    static std::shared_ptr<CloudBridge> create(CloudBridgeConfig config);
    ~CloudBridge() override;
    CloudBridge(const CloudBridge&) = delete;
    CloudBridge& operator=(const CloudBridge&) = delete;

    // A random UUID text, fixed for the life of the object.
    const std::string& agent_id() const { return m_agent_id; }

    void start();
    void stop();
    bool connected() const { return m_connected.load(); }

    // Sends one "dashboard_snapshot" while the channel is open.
    void push_snapshot() override;
    // Sends one message; drops it (debug log) when it cannot go out.
    void send_message(const Value& message) override;

private:
    explicit CloudBridge(CloudBridgeConfig config);

    void run_loop(const util::StopToken& stop);
    void run_connection(const std::string& url, const std::string& token);
    void on_open();
    void on_close();
    void on_message(const std::string& text);
    void on_device_change(const events::EventPtr& event);
    void on_settings_changed(const events::EventPtr& event);
    void subscribe_events();
    void unsubscribe_events();
    void schedule_periodic_snapshot();
    void cancel_periodic_snapshot();
    void arm_periodic_snapshot();
    void periodic_tick();
    std::shared_ptr<net::WebSocketClient> current_socket() const;

    CloudBridgeConfig m_config;
    std::shared_ptr<spdlog::logger> m_logger;
    const std::string m_agent_id;
    util::NamedThread m_thread;
    StopFlag m_stop;
    std::atomic<bool> m_connected{false};
    std::mutex m_send_mutex; // one whole frame at a time

    mutable std::mutex m_mutex; // the socket, the subscriptions, the periodic timer
    std::shared_ptr<net::WebSocketClient> m_socket;
    std::vector<std::pair<events::EventType, events::EventHandler>> m_event_handlers;
    TimerThread::Id m_periodic_timer = 0;

    TimerThread m_timers;
    std::unique_ptr<SnapshotDebouncer> m_debouncer; // made by create(), holds the bridge weakly
    std::chrono::milliseconds m_reconnect_delay; // bridge thread only
    bool m_refusal_logged = false;               // bridge thread only
};

} // namespace corvanta::cloud
