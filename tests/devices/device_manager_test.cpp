/*
 * Exercises DeviceManager with fake devices: building from the settings, registering, polling,
 * clearing and rebuilding, also while builds and readers overlap. A test stores settings, calls
 * start(), which constructs the manager and waits for its build, and then looks at the device
 * list, the captured log and the number of queued bus events. The fixture's builders record their
 * arguments and every device they make, so a test can also check that dropped devices were
 * disconnected. Builds may run on other threads, so the records are guarded by a mutex and tests
 * wait for builds before reading them.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "core/async_loop.h"
#include "data/app_settings.h"
#include "data/data_fixture.h"
#include "data/media_records.h"
#include "data/virtual_screen_record.h"
#include "data/schema.h"
#include "devices/device_manager.h"
#include "devices/fake_devices.h"
#include "devices/settings_accessor.h"
#include "devices/virtual_screen_device.h"
#include "events/event_bus.h"
#include "support/log_capture.h"
#include "util/manual_reset_event.h"

using namespace corvanta;
using namespace corvanta::devices;
using corvanta::data::AppSettings;
using corvanta::devices::fakes::FakeBackedDevice;
using corvanta::devices::fakes::FakeDevice;
using corvanta::devices::fakes::FakePolledDevice;

namespace {

// Only an upper limit: a wait returns as soon as the builds are done, so a passing test does not
// take this long.
constexpr std::chrono::seconds WAIT{10};

class DeviceManagerTest : public corvanta::testing::FreshDatabaseTest {
protected:
    void SetUp() override
    {
        FreshDatabaseTest::SetUp();
        // The tables have to exist before any settings are loaded or stored.
        data::schema::migrate();
        m_accessor = std::make_unique<SettingsAccessor>();
        m_log = corvanta::testing::LogCapture::attach("device_manager");
        // Drops lines captured before the test proper, because several tests compare the complete
        // log.
        m_log->clear();
        builders.set(DeviceTypes::VIRTUAL_SCREEN, [this](const DeviceBuildArgs&) {
            return made(make_device<FakeBackedDevice>("virtual_screen", "Virtual Screens", DeviceTypes::VIRTUAL_SCREEN));
        });
        builders.set(DeviceTypes::MOBILE_DEVICE, [this](const DeviceBuildArgs&) {
            return made(make_device<FakeBackedDevice>("mobile_device", "Mobile Devices", DeviceTypes::MOBILE_DEVICE));
        });
        // The lock covers only the recording. hue_failure may block for a long time, and made()
        // locks the same non-recursive mutex, so holding it for the whole builder would stall or
        // deadlock.
        builders.set(DeviceTypes::HUE, [this](const DeviceBuildArgs& args) -> std::shared_ptr<Device> {
            {
                std::lock_guard lock(m_mutex);
                hue_args.push_back(args);
            }
            // If this throws, no bridge is created, so none appears in all_made either.
            if (hue_failure)
                hue_failure(args);
            return made(make_device<FakeDevice>("bridge-1", "Bridge", DeviceTypes::HUE));
        });
        builders.set(DeviceTypes::PIXOO, [this](const DeviceBuildArgs&) {
            return made(make_device<FakePolledDevice>("divoom", "Divoom", DeviceTypes::PIXOO));
        });
        builders.set(DeviceTypes::AWAIR, [this](const DeviceBuildArgs& args) {
            {
                std::lock_guard lock(m_mutex);
                awair_tokens.push_back(args.key);
            }
            return made(make_device<FakePolledDevice>("awair", "Awair", DeviceTypes::AWAIR));
        });
    }

    void TearDown() override
    {
        // The manager was given the bus, the accessor and builders that use this fixture, so it is
        // destroyed first, while they and the database are still there.
        m_manager.reset();
        FreshDatabaseTest::TearDown();
    }

    // The accessor is refreshed after the save so that the next build works with the new row. Call
    // this before start() or before asking for a rebuild.
    void store(const std::function<void(AppSettings&)>& change)
    {
        auto settings = AppSettings::load();
        change(settings);
        settings.save();
        m_accessor->refresh_settings();
    }

    DeviceManager& start()
    {
        // The constructor begins the first build by itself, so builders, hue_failure and settings
        // must be in place before this line. The wait makes the device list complete for the
        // caller.
        m_manager = std::make_unique<DeviceManager>(m_bus, *m_accessor, builders);
        EXPECT_TRUE(m_manager->wait_for_builds(WAIT));
        return *m_manager;
    }

    // all_made shares ownership, so devices the manager has refused or dropped can still be
    // inspected for their disconnect count.
    std::shared_ptr<Device> made(std::shared_ptr<FakeDevice> device)
    {
        std::lock_guard lock(m_mutex);
        all_made.push_back(device);
        return device;
    }

    // Keeps the manager's own order, which lets tests check the order in which devices were added.
    std::vector<std::string> ids()
    {
        std::vector<std::string> out;
        for (const auto& device : m_manager->devices())
            out.push_back(device->id());
        return out;
    }

    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        // Lines below info are left out, and the rest become "level message". Expected texts such
        // as "warning  Could not add" have two spaces because the message itself begins with one.
        for (const auto& line : m_log->lines())
            if (line.level >= spdlog::level::info)
                out.push_back(std::string(spdlog::level::to_string_view(line.level).data()) + " " + line.message);
        return out;
    }

    bool logged(const std::string& line)
    {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    DeviceBuilders builders;
    // When empty, the Hue builder succeeds. A test sets it to throw or to block at that point of
    // the build.
    std::function<void(const DeviceBuildArgs&)> hue_failure;
    std::vector<DeviceBuildArgs> hue_args;
    std::vector<std::string> awair_tokens;
    std::vector<std::shared_ptr<FakeDevice>> all_made;

    // Guards hue_args, awair_tokens and all_made, which builders may fill from several threads at
    // once.
    std::mutex m_mutex;
    events::EventBus m_bus;
    std::unique_ptr<SettingsAccessor> m_accessor;
    // Declared after the bus and the accessor, so it is destroyed before them even without the
    // reset in TearDown.
    std::unique_ptr<DeviceManager> m_manager;
    std::shared_ptr<corvanta::testing::LogCapture> m_log;
};

} // namespace

TEST_F(DeviceManagerTest, build_without_integrations_adds_screens_and_phones_and_announces_once)
{
    auto& manager = start(); // the default row: keyboard and sound on, which add no device
    EXPECT_EQ(ids(), (std::vector<std::string>{"virtual_screen", "mobile_device"}));
    // One event for the whole build, not one for each of the two devices.
    EXPECT_EQ(m_bus.queue_size(), 1u);
    for (const auto& device : manager.devices())
        EXPECT_EQ(device->event_bus(), &m_bus);
    EXPECT_EQ(lines(), (std::vector<std::string>{"info Added device virtual_screen (FakeBackedDevice)",
                           "info Added device mobile_device (FakeBackedDevice)"}));
    // The lookup returns the very object in the list, not a copy, and an unknown id gives a null
    // pointer.
    EXPECT_EQ(manager.get_device("virtual_screen"), manager.devices()[0]);
    EXPECT_EQ(manager.get_device("nope"), nullptr);
}

TEST_F(DeviceManagerTest, build_adds_enabled_kinds_in_order_and_updates_polled_ones_once)
{
    store([](AppSettings& s) {
        s.hue_enabled = s.divoom_enabled = s.awair_enabled = true;
        s.hue_ip = "192.168.1.2";
        s.hue_api_key = "hue-key";
        s.awair_api_key = "token";
    });
    auto& manager = start();
    // The order is fixed: screens and phones first, then Hue, Divoom and Awair.
    EXPECT_EQ(ids(), (std::vector<std::string>{"virtual_screen", "mobile_device", "bridge-1", "divoom", "awair"}));
    ASSERT_EQ(hue_args.size(), 1u);
    EXPECT_EQ(hue_args[0].address, "192.168.1.2");
    EXPECT_EQ(hue_args[0].key, "hue-key");
    EXPECT_EQ(awair_tokens, std::vector<std::string>{"token"});
    EXPECT_TRUE(logged("info Added Awair"));
    // manager.update() has not been called yet, so this single update comes from the build itself.
    for (const char* id : {"divoom", "awair"})
        EXPECT_EQ(std::dynamic_pointer_cast<FakePolledDevice>(manager.get_device(id))->updates, 1) << id;
    EXPECT_EQ(m_bus.queue_size(), 1u);
}

TEST_F(DeviceManagerTest, failing_integrations_are_logged_and_the_build_goes_on)
{
    struct Case {
        std::optional<std::string> ip;
        std::string key;
        std::function<void(const DeviceBuildArgs&)> failure;
        std::string line;
    };
    // A missing IP and an empty key are named together in one warning, IP first. A
    // DeviceConnectionError also gives a warning, while another exception is logged as an error
    // with the wording "Error adding".
    const Case cases[] = {
        {std::nullopt, "", nullptr, "warning  Could not add Hue Bridge, missing: IP, API key"},
        {"10.0.0.2", "", nullptr, "warning  Could not add Hue Bridge, missing: API key"},
        {std::nullopt, "k", nullptr, "warning  Could not add Hue Bridge, missing: IP"},
        {"10.0.0.2", "k",
            [](const DeviceBuildArgs&) {
                throw DeviceConnectionError("Could not connect to Hue API at 10.0.0.2. Check IP, also needs to be "
                                            "within the same Wifi.");
            },
            "warning  Could not add Hue Bridge: Could not connect to Hue API at 10.0.0.2. Check IP, also needs to "
            "be within the same Wifi."},
        {"10.0.0.2", "k",
            [](const DeviceBuildArgs&) {
                throw std::invalid_argument(
                    "Could not connect to Hue, bridge not in same network? API key or IP wrong?");
            },
            "error Error adding Hue Bridge: Could not connect to Hue, bridge not in same network? API key or IP "
            "wrong?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        store([&](AppSettings& s) {
            // Awair is added after Hue, so finding it in the list shows that the build went on
            // past the failure.
            s.hue_enabled = s.awair_enabled = true;
            s.hue_ip = c.ip;
            s.hue_api_key = c.key;
            s.awair_api_key = "token";
        });
        // Has to be set before start(), because the build begins in the manager's constructor.
        hue_failure = c.failure;
        m_log->clear();
        // The bus outlives the manager of each round, so its queue keeps growing and only the
        // difference can be checked.
        const auto queued = m_bus.queue_size();
        start();
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(ids(), (std::vector<std::string>{"virtual_screen", "mobile_device", "awair"}));
        EXPECT_EQ(m_bus.queue_size(), queued + 1);
        // Without this the old manager would still exist while the next round changes the settings
        // and the hook, since start() constructs the new one before the assignment drops the old.
        m_manager.reset();
    }
}

TEST_F(DeviceManagerTest, awair_without_token_and_missing_builders)
{
    store([](AppSettings& s) { s.awair_enabled = s.divoom_enabled = true; });
    // Replaces the fakes from SetUp. The missing Awair token is noticed before its builder is
    // looked up, so that line is about the token and not about a missing builder.
    builders = DeviceBuilders{}; // no integration registered at all
    start();
    EXPECT_TRUE(ids().empty());
    EXPECT_TRUE(logged("warning  Could not add Awair, Awair token missing"));
    EXPECT_TRUE(logged("error Error adding virtual screens: no device builder for virtual_screen"));
    EXPECT_TRUE(logged("error Error adding mobile devices: no device builder for mobile_device"));
    EXPECT_TRUE(logged("error Error adding Divoom: no device builder for divoom"));
    // The build announces itself even when it could not add a single device.
    EXPECT_EQ(m_bus.queue_size(), 1u);
}

TEST_F(DeviceManagerTest, add_device_refuses_missing_and_duplicate_ids)
{
    auto& manager = start();
    m_log->clear();
    auto nameless = make_device<FakeDevice>("", "Nameless", DeviceTypes::HUE);
    manager.add_device(nameless);
    ASSERT_EQ(lines().size(), 1u);
    // The address in the text differs from run to run, so only the beginning and the end are
    // compared. rfind with position 0 tests for a prefix.
    EXPECT_EQ(lines()[0].rfind("error Device <FakeDevice object at 0x", 0), 0u) << lines()[0];
    EXPECT_NE(lines()[0].find("> cannot be added, it does not have an id"), std::string::npos);

    m_log->clear();
    auto first = manager.get_device("virtual_screen");
    auto second = make_device<FakeDevice>("virtual_screen", "Again", DeviceTypes::VIRTUAL_SCREEN);
    manager.add_device(second);
    EXPECT_EQ(lines(), std::vector<std::string>{"error Device with id virtual_screen already exists"});
    // The first device keeps its place. The refused one never receives the bus, so it cannot
    // publish events under an id that belongs to another device.
    EXPECT_EQ(manager.get_device("virtual_screen"), first);
    EXPECT_EQ(second->event_bus(), nullptr);
    EXPECT_EQ(second->disconnects, 1); // dropped, so closed
    EXPECT_EQ(ids(), (std::vector<std::string>{"virtual_screen", "mobile_device"}));
}

TEST_F(DeviceManagerTest, polled_devices_update_every_tenth_tick_and_failures_do_not_stop_polling)
{
    store([](AppSettings& s) {
        s.divoom_enabled = s.awair_enabled = true;
        s.awair_api_key = "token";
    });
    auto& manager = start();
    auto divoom = std::dynamic_pointer_cast<FakePolledDevice>(manager.get_device("divoom"));
    auto awair = std::dynamic_pointer_cast<FakePolledDevice>(manager.get_device("awair"));
    // Set only after start(), so the update made during the build succeeds. That is the 1 in the
    // expected 1 + 12, and the 12 failures all come from the loop.
    divoom->on_update = [] { throw std::runtime_error("display gone"); };
    m_log->clear();

    std::vector<int> awair_ticks;
    // 120 ticks carry the loop past the point where the counter returns to 0 at tick 100. Polling
    // must go on at 110 and 120, so the reset may not shift the rhythm of ten.
    for (int tick = 1; tick <= 120; ++tick) {
        const int before = awair->updates;
        manager.update();
        if (awair->updates != before)
            awair_ticks.push_back(tick);
        if (tick == 100) {
            EXPECT_EQ(manager.update_counter(), 0);
        }
    }
    // Divoom stands before Awair in the list and fails in every round, yet Awair still gets all
    // its updates.
    EXPECT_EQ(awair_ticks, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));
    EXPECT_EQ(divoom->updates, 1 + 12);
    EXPECT_EQ(lines(), std::vector<std::string>(12, "error Failed to update device divoom: display gone"));
}

TEST_F(DeviceManagerTest, rebuild_disconnects_the_old_devices_and_leaves_no_duplicates)
{
    store([](AppSettings& s) { s.divoom_enabled = true; });
    auto& manager = start();
    // This copy of the list keeps the old devices alive after the clear, so their disconnect
    // counts can be read and their pointers compared.
    auto old = manager.devices();
    ASSERT_EQ(old.size(), 3u);

    store([](AppSettings& s) { s.divoom_enabled = false; });
    manager.clear_devices();
    EXPECT_TRUE(manager.devices().empty());
    EXPECT_EQ(manager.get_device("virtual_screen"), nullptr);
    // Exactly one: each removed device must be closed, and not closed twice.
    for (const auto& device : old)
        EXPECT_EQ(std::dynamic_pointer_cast<FakeDevice>(device)->disconnects, 1) << device->id();

    // Clearing does not start a new build, so it is requested here. It uses the settings stored
    // above, which is why Divoom is gone afterwards.
    manager.build_required_devices();
    ASSERT_TRUE(manager.wait_for_builds(WAIT));
    EXPECT_EQ(ids(), (std::vector<std::string>{"virtual_screen", "mobile_device"}));
    // Same id but a new object: the rebuild does not reuse the disconnected device. The two queued
    // events stand for the two builds.
    EXPECT_NE(manager.get_device("virtual_screen"), old[0]);
    EXPECT_EQ(m_bus.queue_size(), 2u);
    EXPECT_FALSE(logged("error Device with id virtual_screen already exists"));
}

TEST_F(DeviceManagerTest, a_rebuild_keeps_what_the_virtual_screens_show)
{
    // The real device replaces the fake here, because the test needs playgif() and showing() to
    // work on actual stored records.
    builders.set(DeviceTypes::VIRTUAL_SCREEN,
        [](const DeviceBuildArgs&) -> std::shared_ptr<Device> { return make_device<VirtualScreenDevice>(); });
    data::VirtualScreen screen;
    screen.name = "Hall";
    screen.save();
    data::ImageFile picture;
    picture.name = "Red";
    picture.file = "images/red.gif";
    picture.save();
    auto& manager = start();
    auto before = std::dynamic_pointer_cast<VirtualScreenDevice>(manager.get_device("virtual_screen"));
    ASSERT_TRUE(before);
    // Runs the asynchronous call to its end, so the picture is already showing when the devices
    // are cleared.
    ASSERT_TRUE(core::run_sync(before->playgif(screen.id, picture.id)));

    // A second clear, with no screens registered, forgets nothing.
    manager.clear_devices();
    manager.clear_devices();
    manager.build_required_devices();
    ASSERT_TRUE(manager.wait_for_builds(WAIT));
    auto after = std::dynamic_pointer_cast<VirtualScreenDevice>(manager.get_device("virtual_screen"));
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    // The new device must report the same screen with the same picture, although it never received
    // a playgif call from this test.
    EXPECT_EQ(after->showing(), (ScreensShowing{{screen.id, {true, picture.id}}}));
}

TEST_F(DeviceManagerTest, a_stale_build_adds_nothing_after_a_clear)
{
    store([](AppSettings& s) {
        s.hue_enabled = true;
        s.hue_ip = "10.0.0.2";
        s.hue_api_key = "k";
    });
    // The hook captures these locals by reference, so they must outlive the builds. The wait
    // further down makes sure that no build is still using them when the test ends.
    util::ManualResetEvent release;
    std::atomic<int> hue_builds{0};
    // Only the first build to arrive blocks. The second counts as 2 and passes straight through.
    hue_failure = [&](const DeviceBuildArgs&) {
        if (++hue_builds == 1)
            release.wait(); // the first build hangs on a slow bridge
    };
    // start() is not used here, because it would wait for a build that cannot finish until release
    // is set.
    m_manager = std::make_unique<DeviceManager>(m_bus, *m_accessor, builders);
    // Once the counter moves, the first build is inside the Hue builder, so the clear below surely
    // falls in the middle of it.
    while (hue_builds == 0)
        std::this_thread::yield();

    // Settings saved meanwhile: clear and rebuild while the first build still waits.
    m_manager->clear_devices();
    m_manager->build_required_devices();
    // The second build must reach Hue while the first is still held. If builds waited for one
    // another, this loop would never end.
    while (hue_builds < 2)
        std::this_thread::yield();
    release.set();
    ASSERT_TRUE(m_manager->wait_for_builds(WAIT));

    EXPECT_EQ(ids(), (std::vector<std::string>{"virtual_screen", "mobile_device", "bridge-1"}));
    EXPECT_EQ(m_bus.queue_size(), 1u); // only the current build announces
    EXPECT_FALSE(logged("error Device with id bridge-1 already exists"));
    // Two bridges were made. The first build's bridge arrives after the clear, so it must be
    // closed instead of registered, and the other stays connected.
    int disconnected_bridges = 0;
    for (const auto& device : all_made)
        if (device->id() == "bridge-1" && device->disconnects == 1)
            ++disconnected_bridges;
    EXPECT_EQ(disconnected_bridges, 1); // the stale build's bridge was closed
    EXPECT_EQ(m_manager->get_device("bridge-1")->event_bus(), &m_bus);
}

TEST_F(DeviceManagerTest, lookups_and_listings_run_beside_polling_and_rebuilds)
{
    store([](AppSettings& s) {
        s.divoom_enabled = s.awair_enabled = true;
        s.awair_api_key = "token";
    });
    auto& manager = start();
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                // The shared pointer keeps the device alive even if a rebuild removes it right
                // after the lookup. The result is null while Awair is not registered, hence the
                // test.
                if (auto device = manager.get_device("awair"))
                    (void)device->is_connected();
                (void)manager.get_available_devices();
                (void)manager.get_all_items_info();
                (void)manager.get_trigger_devices();
            }
        });
    // The rounds do not wait for their builds, so a clear or an update can meet a build that is
    // still running, while the three readers go on with their lookups.
    for (int round = 0; round < 5; ++round) {
        for (int tick = 0; tick < 20; ++tick)
            manager.update();
        manager.clear_devices();
        manager.build_required_devices();
    }
    // The builds are awaited before the readers stop, so lookups also run beside the last one.
    // After the joins no other thread touches the records and they can be read without the lock.
    ASSERT_TRUE(manager.wait_for_builds(WAIT));
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(ids(), (std::vector<std::string>{"virtual_screen", "mobile_device", "divoom", "awair"}));
    // Devices made by all the builds are counted, including those of outdated ones. Only the four
    // registered devices may have no disconnect; a higher number would mean that a rebuild left a
    // device open.
    int live = 0;
    for (const auto& device : all_made)
        live += device->disconnects == 0 ? 1 : 0;
    EXPECT_EQ(live, 4); // every device but the registered ones was closed
}
