#pragma once
// The opt-in usage report: one JSON object about how this install is set up
// and used (integration switches, item counts, rule, media and sticker counts,
// days since the first run), identified only by a salted hash of the install
// id. It carries no names, ids or addresses.
//
// One thread, "usage-data-report", checks five minutes after start and then
// hourly; it posts a report when the user opted in, the last accepted report
// is at least a day old and the site has not asked it to back off (429, for
// Retry-After seconds up to a day, or a day; held in memory only). Only a 2xx answer counts
// as accepted; its time is stored in the settings. Logger "app".
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "util/stop_token.h"
#include "util/value.h"

namespace corvanta::devices {
class DeviceManager;
}

namespace corvanta::cloud {

inline constexpr const char* HASH_NAMESPACE = "tollbrook-metric-q7";

// SHA-256 of HASH_NAMESPACE + ":" + the install id, as 64 hex digits. Reading
// the install identifier creates it when missing; its errors propagate.
std::string install_id_hash();

// The report, keys in their fixed order. Every error propagates.
util::Value build_usage_payload(const devices::DeviceManager& devices, const core::Clock& clock);

// Compact JSON, characters outside ASCII as they are.
std::string serialize_usage_payload(const util::Value& payload);

struct UsageReportOptions {
    std::chrono::milliseconds startup_delay = std::chrono::minutes(5);
    std::chrono::milliseconds check_interval = std::chrono::hours(1);
    std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
    // USAGE_DATA_URL when empty.
    std::string url;
    // The system clock when null; must outlive the reporter.
    const core::Clock* clock = nullptr;
};

// The checks and the sending, for the report thread (one per process).
class UsageReporter {
public:
    UsageReporter(std::shared_ptr<const devices::DeviceManager> devices, UsageReportOptions options = {});

    // The thread body: the start-up delay, then a check and a wait until stopped.
    void run(const util::StopToken& token);
    // One check: opted in, due, not backing off → send. Errors are logged.
    void check();
    // The last accepted report is at least a day old (or none, or unreadable).
    bool is_due() const;
    // A back-off runs; an expired one ends here.
    bool in_backoff();
    // Builds and posts one report; true only when the site accepted it.
    bool send_now();

    std::optional<util::Timestamp> backoff_until() const { return m_backoff_until; }

private:
    const core::Clock& clock() const;

    std::shared_ptr<const devices::DeviceManager> m_devices;
    UsageReportOptions m_options;
    std::optional<util::Timestamp> m_backoff_until;
};

// Starts the process's report thread (the previous one, if any, is told to stop).
void start_usage_data_thread(std::shared_ptr<const devices::DeviceManager> devices);
// Tells the thread to stop and returns at once; a report under way ends on its own.
void stop_usage_data_thread();

} // namespace corvanta::cloud
