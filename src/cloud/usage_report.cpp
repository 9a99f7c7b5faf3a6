/*
 * Gathers usage figures from the settings, the device manager and the database, and posts them as
 * JSON from a background thread. The thread's loop calls check(), which asks whether a report is
 * wanted, due and not held back, and only then calls send_now() to build and post it. Two things
 * decide the next attempt: the stored time of the last accepted report, which survives a restart,
 * and the back-off time, which lives in the reporter. A failed attempt leaves the stored time
 * alone, so a later check tries again.
 */
#include "cloud/usage_report.h"

#include <cstdio>
#include <mutex>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <spdlog/logger.h>

#include "core/app_info.h"
#include "core/logger.h"
#include "data/app_settings.h"
#include "data/database.h"
#include "data/install_identifier.h"
#include "devices/device.h"
#include "devices/device_manager.h"
#include "devices/hue_items.h"
#include "net/http_client.h"
#include "net/url_text.h"
#include "util/json_text.h"
#include "util/named_thread.h"
#include "util/sha256.h"

namespace corvanta::cloud {

using util::Value;

namespace {

// Serves both as the least time between accepted reports and as the longest back-off, so changing
// it moves both.
constexpr auto SEND_INTERVAL = std::chrono::hours(24);

std::shared_ptr<spdlog::logger> logger() { return core::get_logger("app"); }

// Expects a query that yields one row with one number. SUM over an empty table is NULL in SQL,
// which becomes 0 here.
std::int64_t count_of(std::string_view sql)
{
    SQLite::Statement query(data::connection(), std::string(sql));
    query.executeStep();
    return query.getColumn(0).isNull() ? 0 : query.getColumn(0).getInt64();
}

struct HueCounts {
    std::int64_t lights = 0, sensors = 0, plugs = 0, switches = 0;
};

// Each item counts once, under the first type that matches. Items of other types are left out, so
// the Hue total is the sum of these four counts and can be smaller than the device's item list.
HueCounts count_hue_items(const devices::Device& device)
{
    HueCounts counts;
    for (const auto& item : device.get_items()) {
        if (dynamic_cast<const devices::HueLight*>(item.get()))
            ++counts.lights;
        else if (dynamic_cast<const devices::HuePlug*>(item.get()))
            ++counts.plugs;
        else if (dynamic_cast<const devices::HueSensor*>(item.get()))
            ++counts.sensors;
        else if (dynamic_cast<const devices::HueSwitch*>(item.get()))
            ++counts.switches;
    }
    return counts;
}

// Whole days from `from` to `to`, rounded down (a creation time in the future gives negative days).
std::int64_t whole_days(const util::Timestamp& from, const util::Timestamp& to)
{
    const auto micros = (to - from).count();
    constexpr std::int64_t DAY = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::hours(24)).count();
    std::int64_t days = micros / DAY;
    // Integer division cuts toward zero, so negative spans with a remainder need one day less: -36
    // hours divides to -1 and becomes -2, while exactly -48 hours stays at -2.
    if (micros % DAY != 0 && micros < 0)
        --days;
    return days;
}

// False for an empty text and for signs, blanks or a decimal point, so a Retry-After given as an
// HTTP date ends up as the full-day back-off.
bool all_digits(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A duration as "H:MM:SS" ("1 day, 0:00:00" beyond a day), the form the start line shows.
std::string hours_minutes_seconds(std::chrono::milliseconds duration)
{
    using namespace std::chrono;
    // Fractions of a second are dropped. 300000 ms gives "0:05:00"; 90061 s splits into 1 day and
    // 3661 s, which gives "1 day, 1:01:01".
    const auto total = duration_cast<seconds>(duration).count();
    const auto days = total / 86400;
    const auto rest = total % 86400;
    std::string out = days ? std::to_string(days) + (days == 1 ? " day, " : " days, ") : "";
    char clock[32];
    std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", static_cast<long long>(rest / 3600),
        static_cast<long long>(rest % 3600 / 60), static_cast<long long>(rest % 60));
    return out + clock;
}

// The back-off a 429 asks for: Retry-After seconds when it is a plain number,
// else a day; never more than a day, whatever number the site sends.
std::chrono::seconds backoff_of(const std::string& retry_after)
{
    constexpr std::chrono::seconds LONGEST = SEND_INTERVAL;
    if (!all_digits(retry_after))
        return LONGEST;
    std::int64_t seconds = 0;
    for (const char c : retry_after) {
        seconds = seconds * 10 + (c - '0');
        // Testing after each digit keeps the number below 86400 before the next multiplication, so
        // a long digit string can't overflow. "120" builds up as 1, 12, 120; "999999" stops at its
        // fifth digit and gives a day.
        if (seconds >= LONGEST.count())
            return LONGEST;
    }
    return std::chrono::seconds(seconds);
}

} // namespace

std::string install_id_hash()
{
    // The same install gives the same hash on each call. Changing the prefix or the separator
    // would make known installs look like new ones.
    const std::string input = std::string(HASH_NAMESPACE) + ":" + data::InstallIdentifier::load().str();
    return util::sha256_hex(input);
}

Value build_usage_payload(const devices::DeviceManager& devices, const core::Clock& clock)
{
    const auto settings = data::AppSettings::load(data::Credentials::KeepSealed);
    const util::Timestamp now = clock.utc_now();

    const Value integrations{{"hue", settings.hue_enabled}, {"awair", settings.awair_enabled},
        {"divoom", settings.divoom_enabled}, {"audio", settings.sound_enabled},
        {"keyboard", settings.keycontroller_enabled}};

    HueCounts hue;
    std::int64_t awair_items = 0;
    std::int64_t pixoo_items = 0;
    // Device types outside the three cases add nothing, and a type with no device keeps its zeros,
    // so the report has the same keys on every install.
    for (const auto& device : devices.devices()) {
        switch (device->device_type()) {
        case devices::DeviceTypes::HUE:
            hue = count_hue_items(*device);
            break;
        case devices::DeviceTypes::AWAIR:
            awair_items = static_cast<std::int64_t>(device->get_items().size());
            break;
        case devices::DeviceTypes::PIXOO:
            pixoo_items = static_cast<std::int64_t>(device->get_items().size());
            break;
        default:
            break;
        }
    }
    const Value device_counts{
        {"hue", {{"items_total", hue.lights + hue.sensors + hue.plugs + hue.switches}, {"lights", hue.lights},
                    {"sensors", hue.sensors}, {"plugs", hue.plugs}, {"switches", hue.switches}}},
        {"awair", {{"items_total", awair_items}}},
        {"divoom", {{"items_total", pixoo_items}}},
    };

    const std::int64_t rules_total = count_of("SELECT COUNT(*) FROM \"baseapp_rule\"");
    const std::int64_t rules_active = count_of("SELECT COUNT(*) FROM \"baseapp_rule\" WHERE \"is_enabled\"");
    const std::int64_t executions = count_of("SELECT SUM(\"execution_count\") FROM \"baseapp_rule\"");
    // Counts rows that are not system assets: those without a system_asset_name are reported as
    // uploaded, those with one as imported from the library. The table name is pasted into the
    // SQL, so pass only fixed names.
    const auto media_count = [](const char* table, bool imported) {
        return count_of(std::string("SELECT COUNT(*) FROM \"") + table + "\" WHERE NOT \"is_system_asset\" AND "
            + "\"system_asset_name\" IS " + (imported ? "NOT NULL" : "NULL"));
    };
    const std::int64_t uploaded_audio = media_count("baseapp_audiofile", false);
    const std::int64_t uploaded_images = media_count("baseapp_imagefile", false);
    const std::int64_t imported_audio = media_count("baseapp_audiofile", true);
    const std::int64_t imported_images = media_count("baseapp_imagefile", true);
    const std::int64_t stickers = count_of("SELECT COUNT(*) FROM \"baseapp_keypadsticker\"");
    const std::int64_t projects = count_of("SELECT COUNT(*) FROM \"baseapp_keypadstickerproject\"");
    // Without a creation time the report says 0 days, the same as on the first day.
    const std::int64_t days = settings.created_at ? whole_days(*settings.created_at, now) : 0;

    const std::string hash = install_id_hash();
    return Value{
        {"install_id_hash", hash},
        {"app_version", core::VERSION},
        {"reported_at", now.to_utc().isoformat()},
        {"language", settings.language},
        {"sync_enabled", settings.sync_enabled},
        {"setup_complete", settings.has_completed_initial_settings},
        {"integrations", integrations},
        {"devices", device_counts},
        {"rules_total", rules_total},
        {"rules_active", rules_active},
        {"total_rule_executions", executions},
        {"uploaded_audio_count", uploaded_audio},
        {"uploaded_image_count", uploaded_images},
        {"library_imported_audio_count", imported_audio},
        {"library_imported_image_count", imported_images},
        {"keypad_sticker_count", stickers},
        {"keypad_page_count", projects},
        {"days_since_first_run", days},
    };
}

std::string serialize_usage_payload(const Value& payload)
{
    return util::dump_json(payload, {.compact = true, .ensure_ascii = false});
}

UsageReporter::UsageReporter(std::shared_ptr<const devices::DeviceManager> devices, UsageReportOptions options)
    : m_devices(std::move(devices))
    , m_options(std::move(options))
{
    // Filled in once here, so send_now() can parse the option without a fallback of its own.
    if (m_options.url.empty())
        m_options.url = core::app_info().usage_data_url;
}

// The due test, the back-off and the payload's time all read this one clock, so a substituted
// clock moves them together.
const core::Clock& UsageReporter::clock() const
{
    return m_options.clock ? *m_options.clock : core::SystemClock::instance();
}

void UsageReporter::run(const util::StopToken& token)
{
    logger()->debug("Usage data thread started; waiting {} startup delay",
        hours_minutes_seconds(m_options.startup_delay));
    // A stop during the start-up delay ends the thread before its first check.
    if (token.wait_for(m_options.startup_delay))
        return;
    while (!token.stop_requested()) {
        check();
        // The result can be ignored, because the loop condition tests for a stop before another
        // check begins.
        token.wait_for(m_options.check_interval);
    }
    logger()->debug("Usage data thread stopped");
}

void UsageReporter::check()
{
    // Catching here keeps the thread alive after a failed check; the next interval tries again.
    try {
        const auto settings = data::AppSettings::load(data::Credentials::KeepSealed);
        if (settings.usage_data_enabled && is_due() && !in_backoff())
            send_now();
    } catch (const std::exception& error) {
        logger()->error("Usage data: unexpected error in check loop: {}", error.what());
    }
}

bool UsageReporter::is_due() const
{
    std::optional<util::Timestamp> last;
    try {
        last = data::AppSettings::load(data::Credentials::KeepSealed).usage_data_last_sent_at;
    } catch (const std::exception&) {
        // Unreadable settings count as due here, but send_now() loads them again and has to
        // succeed before anything is sent.
        return true;
    }
    if (!last)
        return true;
    // Exactly 24 hours is enough: after a report at 10:00, a check at 09:59 the next day does not
    // send and one at 10:00 does.
    return clock().utc_now() - *last >= SEND_INTERVAL;
}

bool UsageReporter::in_backoff()
{
    if (!m_backoff_until)
        return false;
    // The end time itself no longer counts as backing off. Clearing the value also makes
    // backoff_until() empty again.
    if (clock().utc_now() >= *m_backoff_until) {
        m_backoff_until.reset();
        return false;
    }
    return true;
}

bool UsageReporter::send_now()
{
    auto settings = data::AppSettings::load(data::Credentials::KeepSealed);
    // Consent is tested again because this method is public and can be called without check(). It
    // does not look at the due time or a running back-off.
    if (!settings.usage_data_enabled)
        return false;
    std::string body;
    try {
        // Throwing for a missing device manager sends it down the same path as a failed build: one
        // log line and false, with no request made.
        if (!m_devices)
            throw std::runtime_error("no device manager");
        body = serialize_usage_payload(build_usage_payload(*m_devices, clock()));
    } catch (const std::exception& error) {
        logger()->error("Usage data: failed to build payload: {}", error.what());
        return false;
    }

    const net::Url url = net::parse_url(m_options.url);
    net::ClientOptions client_options;
    client_options.system_trust = url.scheme == "https";
    net::BlockingHttpClient client(client_options);
    net::Request request;
    request.method = "POST";
    request.url = url;
    request.body = std::move(body);
    request.content_type = "application/json";
    request.timeouts = net::Timeouts::all(m_options.request_timeout);
    net::Response reply;
    // Only HttpError is handled here. Other exceptions leave the method, and check() logs them
    // when it was the caller.
    try {
        reply = client.send(std::move(request));
    } catch (const net::HttpError& error) {
        logger()->warn("Usage data: request failed: {}", error.what());
        return false;
    }
    // Tested before the general status check, which would also reject 429 but set no back-off.
    // Retry-After "120" holds reports for two minutes; the first check after that can send, as the
    // report is still due.
    if (reply.status == 429) {
        m_backoff_until = clock().utc_now() + backoff_of(reply.header("Retry-After"));
        logger()->warn("Usage data: rate limited; backing off until {}", m_backoff_until->isoformat(' '));
        return false;
    }
    if (reply.status < 200 || reply.status > 299) {
        logger()->warn("Usage data: unexpected status {}", reply.status);
        return false;
    }
    try {
        settings.usage_data_last_sent_at = clock().utc_now();
        // Only this one field is named, since the settings were loaded before the request and
        // others may have changed meanwhile. A failed save is logged and the result stays true,
        // because the site did accept the report.
        settings.save({"usage_data_last_sent_at"});
    } catch (const std::exception& error) {
        logger()->error("Usage data: failed to persist last_sent_at: {}", error.what());
    }
    logger()->info("Usage data: payload sent successfully");
    return true;
}

namespace {

util::NamedThread& report_thread()
{
    // Allocated once and not deleted, so no static destructor touches the thread object while the
    // process exits.
    static auto* thread = new util::NamedThread;
    return *thread;
}

} // namespace

void start_usage_data_thread(std::shared_ptr<const devices::DeviceManager> devices)
{
    auto reporter = std::make_shared<UsageReporter>(std::move(devices));
    // The lambda shares ownership of the reporter, and the reporter of the device manager, so both
    // live until run() returns, even when that is after the stop request.
    report_thread().start("usage-data-report", [reporter](util::StopToken token) { reporter->run(token); });
}

// The token is looked at only in run(), so a request being sent finishes or times out before the
// thread ends.
void stop_usage_data_thread() { report_thread().request_stop(); }

} // namespace corvanta::cloud
