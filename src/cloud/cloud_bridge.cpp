/*
 * Holds a WebSocket session to the site open from one dedicated thread and reports the hub's state
 * over it. run_loop() checks the settings, token and address before each attempt, and
 * run_connection() then blocks for as long as that session lasts. Session handlers, the debouncer,
 * the periodic timer and bus events lead to push_snapshot() or send_message(), which share
 * m_socket under m_mutex and write under m_send_mutex. stop() takes things down in an order that
 * lets the farewell message out before the socket closes.
 */
#include "cloud/cloud_bridge.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <stdexcept>

#include <spdlog/logger.h>

#include "core/app_info.h"
#include "core/logger.h"
#include "devices/settings_accessor.h"
#include "events/event_bus.h"
#include "media/asset_catalog.h"
#include "ui/dashboard_service.h"
#include "util/json_text.h"
#include "util/uuid.h"

namespace corvanta::cloud {

namespace {

constexpr const char* THREAD_NAME = "cloud-bridge";
constexpr const char* TIMER_THREAD_NAME = "cloud-bridge-timer";

// The event kinds the bridge follows, in subscription order; true: a device
// change (debounced), false: a settings change (at once).
constexpr std::array<std::pair<events::EventType, bool>, 6> SUBSCRIPTIONS{{
    {events::EventType::DEVICES_UPDATED, true},
    {events::EventType::SETTINGS_CHANGED, false},
    {events::EventType::LIGHT, true},
    {events::EventType::PLUG, true},
    {events::EventType::SENSOR, true},
    {events::EventType::SWITCH, true},
}};

std::string lower(std::string text)
{
    // Taking each byte as unsigned char keeps tolower() defined for bytes above 127, which are
    // negative where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A config may carry an explicit null clock; the timers and run_loop() use the clock without
// testing it, so it is filled in here.
CloudBridgeConfig with_clock(CloudBridgeConfig config)
{
    if (!config.clock)
        config.clock = SteadyBridgeClock::shared();
    return config;
}

} // namespace

// A header value "Token abc" gives "abc": the prefix is five letters and a space, hence substr(6).
// Another scheme counts as no token.
std::string get_stored_token()
{
    // The one token source of the process is the one the catalog client reads.
    for (const auto& [name, value] : media::auth_headers())
        if (name == "Authorization" && value.starts_with("Token "))
            return value.substr(6);
    return {};
}

bool should_enable_cloud_sync(devices::SettingsAccessor& settings, const std::string& token)
{
    auto mapping = settings.get_non_sensitive_settings();
    if (!mapping || mapping->empty())
        return false;
    // A missing key counts as sync off, the same as a falsy value.
    auto it = mapping->find("sync_enabled");
    if (it == mapping->end() || !util::truthy(*it))
        return false;
    return !token.empty();
}

bool should_enable_cloud_sync()
{
    return should_enable_cloud_sync(devices::SettingsAccessor::instance(), get_stored_token());
}

// With scheme "HTTPS" and the rest "host:8443/app", the scheme is lowered to "https", the rest is
// cut at "/" to "host:8443", and the result uses "wss" with that host and port. The base's own
// path is dropped.
std::string websocket_url(const std::string& website_url)
{
    std::string scheme;
    std::string host_part;
    auto marker = website_url.find("://");
    if (marker != std::string::npos) {
        scheme = lower(website_url.substr(0, marker));
        std::string rest = website_url.substr(marker + 3);
        host_part = rest.substr(0, rest.find_first_of("/?#"));
    }
    // Here "/" does not end the text, so a bare "host/app" keeps its path in front of
    // CHANNEL_PATH. With no scheme the result is "ws", which run_loop() then puts through the
    // token transport test.
    if (host_part.empty()) {
        // No network location (a bare host name): the base's path stands for it.
        std::string path = marker == std::string::npos ? website_url : website_url.substr(marker + 3);
        host_part = path.substr(0, path.find_first_of("?#"));
    }
    return std::string(scheme == "https" ? "wss" : "ws") + "://" + host_part + CHANNEL_PATH;
}

// The debouncer's callback needs a weak pointer to the bridge, which exists only once a shared_ptr
// owns it, so this step cannot move into the constructor. A strong capture would form a cycle, as
// the bridge owns the debouncer.
std::shared_ptr<CloudBridge> CloudBridge::create(CloudBridgeConfig config)
{
    std::shared_ptr<CloudBridge> bridge(new CloudBridge(std::move(config)));
    const auto& timing = bridge->m_config.timing;
    bridge->m_debouncer = std::make_unique<SnapshotDebouncer>(bridge->m_timers, bridge->m_config.clock,
        timing.debounce_delay, timing.debounce_max_wait, [weak = std::weak_ptr<CloudBridge>(bridge)] {
            if (auto self = weak.lock())
                self->push_snapshot();
        });
    return bridge;
}

// Members initialise in declaration order: m_config comes first, so its clock and timing are ready
// when m_timers and m_reconnect_delay read them.
CloudBridge::CloudBridge(CloudBridgeConfig config)
    : m_config(with_clock(std::move(config)))
    , m_logger(core::get_logger("cloud_sync"))
    , m_agent_id(util::new_uuid_str())
    , m_timers(m_config.clock, TIMER_THREAD_NAME)
    , m_reconnect_delay(m_config.timing.first_reconnect)
{
}

// A timer callback may hold the last reference for the length of its call, so this can run on the
// timer thread; it passes a wait of zero.
CloudBridge::~CloudBridge()
{
    m_stop.set();
    if (auto socket = current_socket())
        socket->close();
    m_timers.stop(std::chrono::milliseconds(0));
}

void CloudBridge::start()
{
    if (m_thread.is_alive())
        return;
    // Must come before the thread starts: a flag left set by an earlier stop() would end
    // run_loop() at once.
    m_stop.clear();
    m_timers.start();
    subscribe_events();
    m_thread.start(THREAD_NAME, [self = shared_from_this()](util::StopToken stop) { self->run_loop(stop); });
    m_logger->info("Cloud bridge started (agent_id={})", m_agent_id);
}

void CloudBridge::stop()
{
    // Set first, so that a waiting run_loop() wakes up and no new connection follows the one
    // closed below.
    m_stop.set();
    m_debouncer->cancel();
    cancel_periodic_snapshot();
    unsubscribe_events();
    // Goes out before the close, while there is still a channel to carry it.
    if (m_connected.load())
        send_message(agent_disconnected_message(m_agent_id));
    if (auto socket = current_socket()) {
        try {
            // Closing ends the blocking run() on the bridge thread, which the join below depends
            // on. An error here is only logged, so the join and the timer stop still happen.
            socket->close();
        } catch (const std::exception& error) {
            m_logger->debug("Error closing cloud websocket: {}", error.what());
        }
    }
    // On the bridge thread (a channel command stopped the smart home) the
    // join does not wait: the run ends once the handler returns.
    m_thread.request_stop();
    m_thread.join_for(m_config.timing.stop_wait);
    m_timers.stop(m_config.timing.stop_wait);
    {
        std::lock_guard lock(m_mutex);
        m_socket.reset();
    }
    m_logger->info("Cloud bridge stopped");
}

// Hands out a shared copy, so callers can send or close without holding m_mutex, and the socket
// outlives a reset by stop() in the meantime.
std::shared_ptr<net::WebSocketClient> CloudBridge::current_socket() const
{
    std::lock_guard lock(m_mutex);
    return m_socket;
}

void CloudBridge::run_loop(const util::StopToken& stop)
{
    const auto& timing = m_config.timing;
    auto& clock = *m_config.clock;
    while (!m_stop.is_set() && !stop.stop_requested()) {
        // Stays false when the settings read throws, so a database error is handled like sync
        // being off and tried again after the idle wait.
        bool wanted = false;
        try {
            wanted = m_config.sync_wanted();
        } catch (const std::exception& error) {
            m_logger->warn("Could not read the cloud sync settings: {}", error.what());
        }
        if (!wanted) {
            m_logger->debug("Cloud sync disabled; waiting before retry");
            // True means the flag was set during the wait; false means the time ran out and the
            // conditions are read afresh.
            if (m_stop.wait_for(clock, timing.idle_wait))
                break;
            continue;
        }
        std::string token = m_config.token();
        if (token.empty()) {
            if (m_stop.wait_for(clock, timing.idle_wait))
                break;
            continue;
        }
        std::string url = m_config.channel_url();
        std::string refusal;
        try {
            // An address that does not parse ends up as a refusal too, so both cases share the
            // idle wait below instead of the reconnect back-off.
            auto parts = net::parse_websocket_url(url);
            // "wss" always verifies the peer's chain and host name.
            if (!net::may_carry_account_token(parts.secure, parts.host))
                refusal = "the account token is sent only over TLS; not connecting to " + parts.origin();
        } catch (const std::invalid_argument& error) {
            refusal = std::string("the channel address is not usable: ") + error.what();
        }
        if (!refusal.empty()) {
            if (!m_refusal_logged)
                m_logger->warn("Cloud channel refused: {}", refusal);
            m_refusal_logged = true;
            if (m_stop.wait_for(clock, timing.idle_wait))
                break;
            continue;
        }

        run_connection(url, token);
        if (m_stop.is_set())
            break;
        // Read after the session, because on_open() resets it. With the default timing, attempts
        // that never open are followed by waits of 2, 4, 8, 16, 32 and then 60 s; a session that
        // did open is followed by 2 s.
        auto delay = m_reconnect_delay;
        m_reconnect_delay = std::min(delay * 2, timing.max_reconnect);
        if (m_stop.wait_for(clock, delay))
            break;
    }
}

void CloudBridge::run_connection(const std::string& url, const std::string& token)
{
    m_connected.store(false);
    // The bridge holds the socket, which is given these handlers; strong captures could keep both
    // alive in a cycle.
    std::weak_ptr<CloudBridge> weak = weak_from_this();
    net::WebSocketHandlers handlers;
    handlers.on_open = [weak] {
        if (auto self = weak.lock())
            self->on_open();
    };
    handlers.on_message = [weak](const std::string& text) {
        if (auto self = weak.lock())
            self->on_message(text);
    };
    handlers.on_error = [weak](const std::string& error) {
        if (auto self = weak.lock())
            self->m_logger->warn("Cloud websocket error: {}", error);
    };
    handlers.on_close = [weak](int, const std::string&) {
        if (auto self = weak.lock())
            self->on_close();
    };
    std::shared_ptr<net::WebSocketClient> socket;
    try {
        socket = std::make_shared<net::WebSocketClient>(
            url, std::vector<net::Header>{{"Authorization", "Token " + token}}, handlers, m_config.socket);
        {
            // The socket is published before m_stop is tested, while stop() sets m_stop before it
            // looks for the socket. Whichever way the two threads interleave, at least one of them
            // closes it.
            std::lock_guard lock(m_mutex);
            m_socket = socket;
        }
        if (m_stop.is_set()) // stop() ran before the socket was visible to it
            socket->close();
        socket->run();
    } catch (const std::exception& error) {
        m_logger->error("Cloud websocket run_forever failed: {}", error.what());
    }
    // A run that ended without its close handler (the opening failed).
    m_connected.store(false);
}

void CloudBridge::on_open()
{
    // Has to precede push_snapshot(), which sends nothing while this is false.
    m_connected.store(true);
    m_reconnect_delay = m_config.timing.first_reconnect;
    send_message(agent_connected_message(m_agent_id));
    push_snapshot();
    schedule_periodic_snapshot();
}

void CloudBridge::on_close()
{
    m_connected.store(false);
    cancel_periodic_snapshot();
}

void CloudBridge::on_message(const std::string& text)
{
    handle_channel_frame(text, m_agent_id, *m_config.dashboard, *this);
}

void CloudBridge::push_snapshot()
{
    // Tested before the dashboard is asked, so no snapshot is built while offline.
    if (!m_connected.load())
        return;
    send_message(snapshot_message(m_agent_id, m_config.dashboard->get_snapshot()));
}

// Callers learn nothing of a failure: serialising and sending are both inside the try. The socket
// is fetched before m_send_mutex is taken, so a slow send never holds m_mutex.
void CloudBridge::send_message(const Value& message)
{
    auto socket = current_socket();
    if (!socket)
        return;
    std::lock_guard lock(m_send_mutex);
    try {
        socket->send_text(util::dump_json(message));
    } catch (const std::exception& error) {
        m_logger->debug("Failed to send cloud websocket message: {}", error.what());
    }
}

// The event itself is not read; the snapshot is built from the dashboard when the debouncer fires.
void CloudBridge::on_device_change(const events::EventPtr&)
{
    m_debouncer->trigger();
}

void CloudBridge::on_settings_changed(const events::EventPtr& event)
{
    if (event && std::holds_alternative<events::SettingsChangedEvent>(*event))
        push_snapshot();
}

void CloudBridge::subscribe_events()
{
    std::lock_guard lock(m_mutex);
    // A filled list means the subscriptions already stand, so they are not doubled. Without a bus
    // the list stays empty, and unsubscribe_events() then never touches the null pointer.
    if (!m_event_handlers.empty() || !m_config.event_bus)
        return;
    auto weak = weak_from_this();
    for (const auto& [type, device_change] : SUBSCRIPTIONS) {
        auto handler = device_change
            ? events::EventHandler::method(weak, &CloudBridge::on_device_change, "CloudBridge.on_device_change")
            : events::EventHandler::method(weak, &CloudBridge::on_settings_changed, "CloudBridge.on_settings_changed");
        m_config.event_bus->subscribe(type, handler);
        m_event_handlers.emplace_back(type, handler);
    }
}

void CloudBridge::unsubscribe_events()
{
    // The swap empties the member, so a second stop() removes nothing and a later start() can
    // subscribe again. A handler under way may need m_mutex through current_socket(), so waiting
    // for it with the lock held would deadlock.
    std::vector<std::pair<events::EventType, events::EventHandler>> handlers;
    {
        std::lock_guard lock(m_mutex);
        handlers.swap(m_event_handlers);
    }
    // Outside the lock: unsubscribe waits for a handler call under way.
    for (const auto& [type, handler] : handlers)
        m_config.event_bus->unsubscribe(type, handler);
}

void CloudBridge::schedule_periodic_snapshot()
{
    // Without this, a reopened channel could run two chains of ticks side by side.
    cancel_periodic_snapshot();
    arm_periodic_snapshot();
}

// Schedules a single tick; periodic_tick() calls this again to keep the chain going.
void CloudBridge::arm_periodic_snapshot()
{
    auto id = m_timers.schedule(m_config.timing.periodic_snapshot, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->periodic_tick();
    });
    std::lock_guard lock(m_mutex);
    m_periodic_timer = id;
}

void CloudBridge::cancel_periodic_snapshot()
{
    TimerThread::Id id;
    {
        std::lock_guard lock(m_mutex);
        // Zero stands for no timer. The exchange hands each id to one caller only, and the cancel
        // happens after m_mutex is released.
        id = std::exchange(m_periodic_timer, 0);
    }
    if (id != 0)
        m_timers.cancel(id);
}

void CloudBridge::periodic_tick()
{
    // Returning without re-arming ends the chain; the next on_open() starts another.
    if (m_stop.is_set() || !m_connected.load())
        return;
    if (m_config.main_loop_running && m_config.main_loop_running())
        push_snapshot();
    // Re-arms even when the snapshot was skipped, so snapshots resume once the main loop runs
    // again.
    arm_periodic_snapshot();
}

} // namespace corvanta::cloud
