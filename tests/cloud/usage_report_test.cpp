/*
 * These tests drive the usage reporter end to end: a real settings database, a device manager
 * filled with fake devices, a fake web site that receives the posts and a clock the test moves by
 * hand. One group builds the payload directly and compares it with what was put into the database
 * and the manager. The other sends through a reporter and checks three traces of each attempt: the
 * posts the site counted, the last-sent time in the saved settings and the log lines. The
 * last-sent time outlives a reporter because it is stored, while a back-off belongs to one
 * reporter object, so tests that follow a back-off must keep using the same one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cloud/usage_report.h"
#include "data/app_settings.h"
#include "data/data_fixture.h"
#include "data/install_identifier.h"
#include "data/keypad_sticker_records.h"
#include "data/media_records.h"
#include "data/media_storage.h"
#include "data/rule_record.h"
#include "devices/awair_items.h"
#include "devices/device_manager.h"
#include "devices/fake_devices.h"
#include "devices/hue_items.h"
#include "devices/settings_accessor.h"
#include "events/event_bus.h"
#include "fakes/fake_maker_site.h"
#include "support/log_capture.h"
#include "util/json_text.h"
#include "util/named_thread.h"
#include "util/sha256.h"

namespace corvanta::testing {
namespace {

using devices::DeviceTypes;
using devices::fakes::FakeDevice;
using util::Value;
using namespace std::chrono_literals;

// The id doubles as the name, so searching a report for one string such as "light-0" covers a leak
// of either.
devices::ItemFields item_fields(const std::string& id, const std::string& device)
{
    devices::ItemFields fields;
    fields.id = id;
    fields.device_id = device;
    fields.name = id;
    fields.is_connected = true;
    return fields;
}

// Gives each test its own database, media folder, device manager and fake site. Reporting starts
// switched off with no last-sent time, so a test that expects a post must call opt_in() first.
class UsageReportTest : public MigratedDatabaseTest {
protected:
    void SetUp() override
    {
        // The base class goes first because the media folder below is placed inside its m_dir.
        MigratedDatabaseTest::SetUp();
        data::set_media_root(m_dir / "media");
        m_log = LogCapture::attach("app");
        m_manager = std::make_shared<devices::DeviceManager>(m_bus, m_accessor, devices::DeviceBuilders{});
        // Lets the manager finish its start-up builds, for at most ten seconds, before a test adds
        // devices of its own.
        m_manager->wait_for_builds(10s);
    }
    void TearDown() override
    {
        m_log->detach("app");
        // The manager goes before the base class takes down what it set up, and while m_bus and
        // m_accessor still exist.
        m_manager.reset();
        data::set_media_root(std::nullopt);
        MigratedDatabaseTest::TearDown();
    }

    // Loads, changes one field and saves, so settings a test stored earlier are kept.
    void opt_in(bool on = true)
    {
        auto settings = data::AppSettings::load(data::Credentials::KeepSealed);
        settings.usage_data_enabled = on;
        settings.save();
    }
    // Loads the settings anew on each call, which lets a test see what a reporter, even one on
    // another thread, has saved since.
    std::optional<util::Timestamp> last_sent() const
    {
        return data::AppSettings::load(data::Credentials::KeepSealed).usage_data_last_sent_at;
    }
    void set_last_sent(std::optional<util::Timestamp> when)
    {
        auto settings = data::AppSettings::load(data::Credentials::KeepSealed);
        settings.usage_data_last_sent_at = when;
        settings.save();
    }
    // Each call makes a fresh reporter that shares only the stored settings with earlier ones. Its
    // options point at the fixture's clock, so it must not outlive the test.
    cloud::UsageReporter reporter()
    {
        cloud::UsageReportOptions options;
        options.url = m_site.base_url() + fakes::FakeMakerSite::USAGE_PATH;
        options.clock = &m_clock;
        options.request_timeout = 2s;
        return cloud::UsageReporter(m_manager, options);
    }
    std::size_t posts() const { return m_site.count("POST", fakes::FakeMakerSite::USAGE_PATH); }

    // The bus and accessor are declared before the manager built from them, so they are destroyed
    // after it.
    events::EventBus m_bus;
    devices::SettingsAccessor m_accessor;
    std::shared_ptr<devices::DeviceManager> m_manager;
    fakes::FakeMakerSite m_site;
    std::shared_ptr<LogCapture> m_log;
};

TEST_F(UsageReportTest, the_report_counts_what_this_install_holds_and_names_nothing)
{
    // Only hue is enabled here. Awair stays off yet gets two items below, which shows that the
    // integration flags follow the settings and the item counts follow the devices.
    auto settings = data::AppSettings::load(data::Credentials::KeepSealed);
    settings.hue_enabled = true;
    settings.language = "de";
    settings.has_completed_initial_settings = true;
    settings.save();
    // Created when the fake clock read its start; the report comes 36 hours later.
    m_clock.advance(36h);

    // Three lights, one plug, two sensors and one switch make the expected total of 7. The four
    // buttons belong to the dimmer and are left out; counting them would give 11.
    auto hue = devices::make_device<FakeDevice>("hue-bridge", "Bridge", DeviceTypes::HUE);
    for (int i = 0; i < 3; ++i)
        hue->put(std::make_shared<devices::HueLight>(item_fields("light-" + std::to_string(i), "hue-bridge"), "r", true));
    hue->put(std::make_shared<devices::HuePlug>(item_fields("plug", "hue-bridge"), "r", false));
    hue->put(std::make_shared<devices::HueSensor>(item_fields("motion", "hue-bridge")));
    hue->put(std::make_shared<devices::HueSensor>(item_fields("light-level", "hue-bridge")));
    hue->put(std::make_shared<devices::HueSwitch>(item_fields("dimmer", "hue-bridge")));
    for (int i = 0; i < 4; ++i)
        hue->put(std::make_shared<devices::HueButton>(item_fields("button-" + std::to_string(i), "hue-bridge"), i + 1, "dimmer"));
    auto awair = devices::make_device<FakeDevice>("awair", "Awair", DeviceTypes::AWAIR);
    awair->put(std::make_shared<devices::AwairItem>(item_fields("monitor-1", "awair"), "aa:01"));
    awair->put(std::make_shared<devices::AwairItem>(item_fields("monitor-2", "awair"), "aa:02"));
    // Only the three integrations count, whatever their items are.
    auto screens = devices::make_device<FakeDevice>("screens", "Screens", DeviceTypes::VIRTUAL_SCREEN);
    // A Hue light on a device of another type: if items were counted by their own class, lights
    // would be 4 and the hue total 8.
    screens->put(std::make_shared<devices::HueLight>(item_fields("Kitchen screen", "screens"), "r", true));
    m_manager->add_device(hue);
    m_manager->add_device(awair);
    m_manager->add_device(screens);

    // The disabled rule still adds its runs: 3 + 4 gives 7 executions, with two rules in total and
    // one active.
    for (const auto& [name, enabled, runs] : std::vector<std::tuple<std::string, bool, int>>{
             {"Morning lights", true, 3}, {"Night mode", false, 4}}) {
        data::Rule rule;
        rule.name = name;
        rule.is_enabled = enabled;
        rule.execution_count = runs;
        rule.events = Value::array();
        rule.actions = Value::array();
        rule.save();
    }
    // The two fields sort an image into its count. With neither set it is an upload, with only an
    // asset name it is a library import, and a system asset is in neither count, so three images
    // give 1 and 1.
    const auto image = [](const std::string& name, bool system, std::optional<std::string> asset) {
        data::ImageFile file;
        file.name = name;
        file.is_system_asset = system;
        file.system_asset_name = std::move(asset);
        file.store_file("picture", "picture.png");
        file.save();
    };
    image("My holiday photo", false, std::nullopt);
    image("Catalog sunset", false, "sunset.png");
    image("Shipped logo", true, "logo.png");
    data::AudioFile sound;
    sound.name = "Doorbell recording";
    sound.store_file("sound", "sound.wav");
    sound.save();
    data::KeypadSticker sticker;
    sticker.name = "Lights";
    sticker.width_mm = sticker.height_mm = data::Decimal2{1500};
    sticker.save();

    const Value payload = cloud::build_usage_payload(*m_manager, m_clock);
    const std::string install_id = data::InstallIdentifier::load().str();
    // The keys stand in the order they must be sent. The install id appears only as a hash of a
    // fixed prefix plus the id, and 36 hours since the first run count as one whole day.
    const Value expected = Value{
        {"install_id_hash", util::sha256_hex("tollbrook-metric-q7:" + install_id)},
        {"app_version", "0.0.30"},
        {"reported_at", m_clock.utc_now().isoformat()},
        {"language", "de"},
        {"sync_enabled", false},
        {"setup_complete", true},
        {"integrations", {{"hue", true}, {"awair", false}, {"divoom", false}, {"audio", true}, {"keyboard", true}}},
        {"devices", {{"hue", {{"items_total", 7}, {"lights", 3}, {"sensors", 2}, {"plugs", 1}, {"switches", 1}}},
                        {"awair", {{"items_total", 2}}}, {"divoom", {{"items_total", 0}}}}},
        {"rules_total", 2},
        {"rules_active", 1},
        {"total_rule_executions", 7},
        {"uploaded_audio_count", 1},
        {"uploaded_image_count", 1},
        {"library_imported_audio_count", 0},
        {"library_imported_image_count", 1},
        {"keypad_sticker_count", 1},
        {"keypad_page_count", 0},
        {"days_since_first_run", 1},
    };
    // Compared as text, so key order counts.
    const std::string body = cloud::serialize_usage_payload(payload);
    EXPECT_EQ(body, util::dump_json(expected, {.compact = true, .ensure_ascii = false}));
    // No expected value contains a comma followed by a space, so finding one would mean the text
    // was not written compactly.
    EXPECT_EQ(body.find(", "), std::string::npos);
    // The install id itself must not appear, only its hash, nor any rule, image, device or item
    // name.
    for (const std::string& secret : {install_id, std::string("Morning lights"), std::string("My holiday photo"),
             std::string("hue-bridge"), std::string("Kitchen screen"), std::string("light-0")})
        EXPECT_EQ(body.find(secret), std::string::npos) << secret;
}

TEST_F(UsageReportTest, an_empty_install_counts_zero_and_the_hash_is_stable_per_install)
{
    const Value first = cloud::build_usage_payload(*m_manager, m_clock);
    EXPECT_EQ(first["devices"]["hue"]["items_total"], 0);
    EXPECT_EQ(first["rules_total"], 0);
    EXPECT_EQ(first["total_rule_executions"], 0);
    EXPECT_EQ(first["days_since_first_run"], 0);
    // A SHA-256 digest is 32 bytes, which makes 64 hex digits.
    EXPECT_EQ(first["install_id_hash"].get<std::string>().size(), 64u);
    EXPECT_EQ(cloud::build_usage_payload(*m_manager, m_clock)["install_id_hash"], first["install_id_hash"]);

    // Another install (another database) has another hash.
    data::close_connection();
    // The connection is closed before each change of path so that the next access opens the other
    // file. The fixture's path is put back before the temporary folder is removed, because
    // TearDown still works on the first database.
    const auto other = make_temp_dir("corvanta-db-");
    data::set_database_path(other / "db.sqlite3");
    data::schema::migrate();
    EXPECT_NE(cloud::install_id_hash(), first["install_id_hash"].get<std::string>());
    data::close_connection();
    data::set_database_path(m_db_path);
    std::filesystem::remove_all(other);
}

TEST_F(UsageReportTest, a_report_is_due_a_full_day_after_the_last_accepted_one)
{
    const auto now = m_clock.utc_now();
    struct Case {
        std::optional<util::Timestamp> last;
        bool due;
    };
    // The limit is inclusive: 23 h 59 min is too early, exactly 24 h is due. A time one hour ahead
    // gives an age of minus one hour, which is below a day and so not due.
    for (const auto& [last, due] : std::vector<Case>{
             {std::nullopt, true},
             {now - (24h - 1min), false},
             {now - 24h, true},
             {now - 48h, true},
             {now + 1h, false}, // the clock was set back
         }) {
        set_last_sent(last);
        EXPECT_EQ(reporter().is_due(), due) << (last ? last->isoformat() : "none");
    }
}

TEST_F(UsageReportTest, an_accepted_report_stores_only_its_time)
{
    opt_in();
    m_site.set_usage_reply(204);
    // Made before the language changes, so a reporter that saved settings it had loaded at
    // construction would write the old language back.
    auto report = reporter();
    // The user changes a setting while the report is under way: kept.
    auto settings = data::AppSettings::load(data::Credentials::KeepSealed);
    settings.language = "fr";
    settings.save();

    EXPECT_TRUE(report.send_now());
    EXPECT_EQ(last_sent(), m_clock.utc_now());
    EXPECT_EQ(data::AppSettings::load(data::Credentials::KeepSealed).language, "fr");
    EXPECT_TRUE(m_log->contains("Usage data: payload sent successfully"));

    const auto requests = m_site.requests();
    // Fatal on a mismatch, since the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.find("content-type")->second, "application/json");
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    EXPECT_EQ(requests[0].headers.count("cookie"), 0u);
    // Matches the 18 top-level keys of the full payload compared in the first test.
    EXPECT_EQ(util::parse_json(requests[0].body).size(), 18u);

    // The next check an hour later finds nothing due.
    m_clock.advance(1h);
    report.check();
    EXPECT_EQ(posts(), 1u);
}

TEST_F(UsageReportTest, refusals_back_off_or_retry_at_the_next_check)
{
    opt_in();
    struct Case {
        int status;
        std::multimap<std::string, std::string> headers;
        std::optional<std::chrono::seconds> backoff;
        const char* line;
    };
    // A Retry-After in whole seconds is followed up to a cap of one day, 86400 s. A date, a
    // missing header or a larger number gives the full day, even one too big for 64 bits. Leading
    // zeros do not count as size, so the long string ending in 7 means 7 s. Zero still sets a
    // back-off, ending now, whereas other statuses set none. The 301 is reported as it came, not
    // followed.
    for (const auto& [status, headers, backoff, line] : std::vector<Case>{
             {429, {{"Retry-After", "7200"}}, 7200s, "Usage data: rate limited; backing off until "},
             {429, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, 86400s, "rate limited"},
             {429, {}, 86400s, "rate limited"},
             {429, {{"Retry-After", "0"}}, 0s, "rate limited"},
             {429, {{"Retry-After", "86399"}}, 86399s, "rate limited"},
             {429, {{"Retry-After", "86401"}}, 86400s, "rate limited"},
             {429, {{"Retry-After", "100000000000000000000"}}, 86400s, "rate limited"},
             {429, {{"Retry-After", "000000000000000000000000007"}}, 7s, "rate limited"},
             {500, {}, std::nullopt, "Usage data: unexpected status 500"},
             {301, {{"Location", "/elsewhere/"}}, std::nullopt, "Usage data: unexpected status 301"},
         }) {
        SCOPED_TRACE(status);
        // Several cases expect the same text, so a line left from the case before would let this
        // one pass.
        m_log->clear();
        m_site.set_usage_reply(status, headers);
        // A new reporter per case keeps an earlier back-off from showing up in the 500 and 301
        // cases, which expect none.
        auto report = reporter();
        EXPECT_FALSE(report.send_now());
        EXPECT_TRUE(m_log->contains(line));
        EXPECT_EQ(last_sent(), std::nullopt);
        if (backoff)
            EXPECT_EQ(report.backoff_until(), m_clock.utc_now() + *backoff);
        else
            EXPECT_EQ(report.backoff_until(), std::nullopt);
    }
}

TEST_F(UsageReportTest, a_back_off_holds_checks_until_its_end)
{
    opt_in();
    m_site.set_usage_reply(429, {{"Retry-After", "7200"}});
    auto report = reporter();
    // The 7200 s run from this check: one hour later the reporter still holds, and at two hours,
    // exactly the end, it posts again.
    report.check();
    EXPECT_EQ(posts(), 1u);
    // The site would accept from here on, so the unchanged count after one hour comes from the
    // back-off alone.
    m_site.set_usage_reply(200);
    m_clock.advance(1h);
    report.check();
    EXPECT_EQ(posts(), 1u);
    m_clock.advance(1h); // exactly at the end
    report.check();
    EXPECT_EQ(posts(), 2u);
    EXPECT_EQ(report.backoff_until(), std::nullopt);
}

TEST_F(UsageReportTest, opted_out_or_unreachable_sends_nothing_and_stores_nothing)
{
    // No opt_in() yet, so both the periodic check and a direct send must stop before any request.
    auto report = reporter();
    report.check();
    EXPECT_FALSE(report.send_now());
    EXPECT_EQ(posts(), 0u);

    opt_in();
    cloud::UsageReportOptions options;
    // A loopback port where no server is expected, so the request fails on this machine; the
    // one-second timeout bounds the wait if it does not fail at once.
    options.url = "http://127.0.0.1:9/api/usage/report/";
    options.clock = &m_clock;
    options.request_timeout = 1s;
    cloud::UsageReporter unreachable(m_manager, options);
    EXPECT_FALSE(unreachable.send_now());
    EXPECT_TRUE(m_log->contains("Usage data: request failed: "));
    EXPECT_EQ(last_sent(), std::nullopt);
}

TEST_F(UsageReportTest, the_thread_checks_after_its_delay_and_stops_at_once)
{
    opt_in();
    {
        // Stopped during the start-up delay: no check, no stop line.
        cloud::UsageReportOptions options;
        options.startup_delay = 1h;
        // The thread's function holds a shared pointer, so the reporter lives as long as the code
        // running on it.
        auto reporter = std::make_shared<cloud::UsageReporter>(m_manager, options);
        util::NamedThread thread("usage-data-report", [reporter](util::StopToken token) { reporter->run(token); });
        thread.request_stop();
        // Five seconds against a delay of one hour: the join succeeds only if the stop request
        // wakes the wait.
        EXPECT_TRUE(thread.join_for(5s));
        EXPECT_FALSE(m_log->contains("Usage data thread stopped"));
        EXPECT_TRUE(m_log->contains("Usage data thread started; waiting 1:00:00 startup delay"));
    }
    cloud::UsageReportOptions options;
    options.startup_delay = 0ms;
    // Long enough that only the first check falls within the test, so exactly one post is
    // expected.
    options.check_interval = 1h;
    options.url = m_site.base_url() + fakes::FakeMakerSite::USAGE_PATH;
    options.clock = &m_clock;
    auto reporter = std::make_shared<cloud::UsageReporter>(m_manager, options);
    util::NamedThread thread("usage-data-report", [reporter](util::StopToken token) { reporter->run(token); });
    // Polls for up to 5 s (500 × 10 ms). Waiting for the stored time, not for the post, means the
    // reply has been handled too before the thread is stopped.
    for (int i = 0; i < 500 && !last_sent(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(posts(), 1u);
    // This stop arrives after the first check, and here the stop line is expected, unlike in the
    // start-up delay above.
    thread.request_stop();
    EXPECT_TRUE(thread.join_for(5s));
    EXPECT_TRUE(m_log->contains("Usage data thread stopped"));
}

} // namespace
} // namespace corvanta::testing
