#pragma once
// The phone API: the views of the "lan/…" routes of the URL table, served on
// both listeners (phones use the LAN listener). Routes, outside in: the
// method check (the router's), the token check (phone_auth.h) and, where the
// hub must be running, the runtime check (503 "runtime_unavailable" while no
// runtime is registered). Refusals are {"success": false, "error": code};
// results of the dashboard service come back unchanged with status 200.
//
// Request bodies are JSON objects in UTF-8; an empty body is an empty object.
// A body that is not UTF-8, not JSON or not an object is 400 "invalid_json".
// A phone's name holding a control character (a line break, an escape, a
// direction override: util::is_control_character) is 400 "invalid_name" at
// pairing: names are shown in lists and traces.
//
// Threads: views run on the listeners' serving threads; the pairing state,
// the seen-last throttle and the screen presence table each have a lock.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "lan/pairing.h"
#include "lan/phone_auth.h"
#include "ui/page_services.h"
#include "web/application.h"

namespace corvanta::ui {
class DashboardService;
}

namespace corvanta::lan {

// What the phone API reaches of the running hub: the dashboard service the
// page API shares, the page API's room, virtual-screen and phone groups, and
// the device registry.
struct PhoneRuntime {
    std::shared_ptr<ui::DashboardService> dashboard;
    std::shared_ptr<ui::RoomCalls> rooms;
    std::shared_ptr<ui::VirtualScreenCalls> virtual_screens;
    std::shared_ptr<ui::PhoneCalls> phones;
    ui::DeviceLookup devices;
};

// Gives the runtime, or none while the hub has no page API object.
using RuntimeSource = std::function<std::optional<PhoneRuntime>()>;

// The process's runtime source (none until registered: every runtime route
// then answers 503).
void register_phone_runtime(RuntimeSource source);

// How long a screen heartbeat keeps the screen connected.
inline constexpr std::chrono::seconds HEARTBEAT_TTL{90};

// Which screens a phone showed lately: screen id → time of the last heartbeat.
class ScreenPresence {
public:
    explicit ScreenPresence(const core::Clock& clock)
        : m_clock(clock)
    {
    }
    void heartbeat(const std::string& screen_id);
    // A heartbeat arrived less than 90 s ago.
    bool connected(const std::string& screen_id) const;

private:
    const core::Clock& m_clock;
    mutable std::mutex m_mutex;
    std::map<std::string, core::MonotonicTime, std::less<>> m_heartbeats;
};

struct PhoneApiConfig {
    std::shared_ptr<PhoneAccess> access;           // PhoneAccess::defaults()
    std::shared_ptr<PairingState> pairing;         // PairingState::process()
    std::shared_ptr<ScreenPresence> presence;      // one on the access clock
    RuntimeSource runtime;                         // the registered source
    std::function<std::string()> local_lan_host;   // web::local_lan_host
    int lan_port = 8525;
};

// The views of the sixteen phone routes by route name.
web::ViewMap phone_views(PhoneApiConfig config = {});

// The picture URL a phone can load: relative references and URLs on
// localhost/127.0.0.1 (path only) made absolute on the request's host; other
// hosts unchanged; null for null or empty.
util::Value rewrite_media_url(const web::Request& request, const util::Value& url);

} // namespace corvanta::lan
