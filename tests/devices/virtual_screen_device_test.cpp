/*
 * Exercises the virtual screen device against a real database: building its items from stored
 * screens, following later changes to them, running commands, and handing live state to a
 * successor. Commands go to the device either by name through run() or as direct method calls, and
 * both are completed with core::run_sync. Screen updates reach PageUpdates through the bus's UI
 * forwarder, while other published events pile up in a bus that is never started, so tests can
 * count them. Warnings are checked in one log capture shared by all tests. Records must be stored
 * before the device is built, since it takes its items from the database at that point.
 */
#include "devices/virtual_screen_device.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/async_loop.h"
#include <SQLiteCpp/Database.h>

#include "data/data_fixture.h"
#include "data/media_records.h"
#include "data/schema.h"
#include "data/virtual_screen_record.h"
#include "events/event_bus.h"
#include "item_test_support.h"
#include "support/log_capture.h"

namespace corvanta::devices {
namespace {

using util::Value;

// Attached once, on the first call, and then shared by the whole process. Lines of earlier tests
// stay in it until clear(), so SetUp() and some tests clear it before they look for a message.
std::shared_ptr<testing::LogCapture> device_log()
{
    static auto capture = testing::LogCapture::attach("device_logger");
    return capture;
}

// The screen updates handed to the page.
struct PageUpdates {
    std::mutex mutex;
    std::vector<events::VirtualScreenUpdatedEvent> updates;

    void add(const events::EventPtr& event)
    {
        std::lock_guard lock(mutex);
        // std::get throws for any other event type, so the recorder accepts screen updates only.
        updates.push_back(std::get<events::VirtualScreenUpdatedEvent>(*event));
    }
};

class VirtualScreenDeviceTest : public testing::FreshDatabaseTest {
protected:
    void SetUp() override
    {
        // The base class comes first because the migration needs its fresh database.
        FreshDatabaseTest::SetUp();
        data::schema::migrate();
        device_log()->clear();
        // The lambda holds its own shared pointer to the recorder. m_page is destroyed before
        // m_bus, being declared after it, and the forwarder must not be left with a dead object.
        m_bus.set_ui_forwarder([page = m_page](const events::EventPtr& event) { page->add(event); });
    }

    // Static, so the captureless lambdas in the reload cases can call it too. The returned record
    // id is also the id of the device's item.
    static std::string add_screen(const std::string& name, std::int64_t sort_order = 0)
    {
        data::VirtualScreen screen;
        screen.name = name;
        screen.sort_order = sort_order;
        screen.save();
        return screen.id;
    }

    // A picture record; `file` empty means a record without a file.
    static std::string add_image(const std::string& file)
    {
        data::ImageFile image;
        image.name = "pic";
        image.file = file;
        image.save();
        return image.id;
    }

    // Store the screens before calling this: the device reads them while it is built. Tests that
    // want a device without a bus call make_device directly.
    std::shared_ptr<VirtualScreenDevice> registered_device()
    {
        auto device = make_device<VirtualScreenDevice>();
        device->set_event_bus(&m_bus);
        return device;
    }

    // Takes the path of a command sent by name, through run_command, and blocks until it has
    // answered. The result is false when the command is refused.
    static bool run(const std::shared_ptr<VirtualScreenDevice>& device, const std::string& method,
        const std::string& item_id, Value args = Value::object())
    {
        return core::run_sync(run_command(device, method, item_id, std::move(args)));
    }

    // Gives null for an item of another type. Tests fetch the item again after each command
    // instead of relying on a copy from before it.
    static std::shared_ptr<const VirtualScreenItem> screen(const std::shared_ptr<VirtualScreenDevice>& device,
        const std::string& id)
    {
        return std::dynamic_pointer_cast<const VirtualScreenItem>(device->get_item(id));
    }

    // The item's copy, without the warning of get_item for a missing one.
    static std::shared_ptr<const VirtualScreenItem> find_copy(const std::shared_ptr<VirtualScreenDevice>& device,
        const std::string& id)
    {
        for (const auto& item : device->get_items())
            if (item->id == id)
                return std::dynamic_pointer_cast<const VirtualScreenItem>(item);
        return nullptr;
    }

    static std::vector<std::string> names(const std::shared_ptr<VirtualScreenDevice>& device)
    {
        std::vector<std::string> result;
        for (const auto& item : device->get_items())
            result.push_back(item->name);
        return result;
    }

    events::EventBus m_bus; // never started: published events stay queued
    std::shared_ptr<PageUpdates> m_page = std::make_shared<PageUpdates>();
};

TEST_F(VirtualScreenDeviceTest, builds_switched_on_items_in_sort_order_then_name)
{
    std::string hall = add_screen("Hall", 1);
    add_screen("Attic", 1);
    add_screen("Zoo", 0);

    auto device = make_device<VirtualScreenDevice>();
    EXPECT_EQ(device->connection_state(), ConnectionState::CONNECTED);
    EXPECT_TRUE(device_log()->contains("Virtual screen device connected"));
    // Zoo has sort order 0 and comes first. Attic and Hall share 1, so the name decides, although
    // Hall was stored earlier.
    EXPECT_EQ(names(device), (std::vector<std::string>{"Zoo", "Attic", "Hall"}));

    auto item = screen(device, hall);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->is_on);
    EXPECT_EQ(item->current_image_id, std::nullopt);
    EXPECT_EQ(item->device_id, "virtual_screen");

    Value map = device->to_dict();
    // Hall is third in that order, so index 2. Its id is spliced in between the raw strings
    // because it differs from run to run.
    EXPECT_EQ(item_tests::text(map["items"][2]),
        R"({"id": ")" + hall + R"(", "name": "Hall", "type": "screen", "is_connected": true, "is_enabled": true, )"
        R"("has_triggers": true, "accepts_commands": true, "is_on": true, "current_image_id": null})");
    // The items are taken out so that the device's own fields can be compared as one complete
    // text.
    map.erase("items");
    EXPECT_EQ(item_tests::text(map),
        R"({"id": "virtual_screen", "name": "Virtual Screens", "type": "virtual_screen", "is_connected": true})");
}

TEST_F(VirtualScreenDeviceTest, unreadable_screens_leave_the_device_in_error_until_rebuilt)
{
    data::connection().exec("DROP TABLE baseapp_virtualscreen");
    // Building the device doesn't throw when the table is gone; the failure shows only in its
    // state. A later reload_from_db() does pass the error to its caller.
    auto device = make_device<VirtualScreenDevice>();
    EXPECT_EQ(device->connection_state(), ConnectionState::ERROR);
    EXPECT_TRUE(device->get_items().empty());
    EXPECT_THROW(device->reload_from_db(), std::exception);
}

TEST_F(VirtualScreenDeviceTest, reload_follows_the_stored_screens)
{
    // `change` edits the stored screens and receives the id of the screen "Kept". `notify` is
    // passed to reload_from_db(), `names` is the expected item list, and `published` is the number
    // of events the reload may add to the bus queue.
    struct Case {
        const char* name;
        std::function<void(const std::string& kept_id)> change;
        bool notify;
        std::vector<std::string> names;
        std::size_t published;
    };
    const Case cases[] = {
        {"nothing changed", [](const std::string&) {}, true, {"Kept"}, 0},
        {"renamed",
            [](const std::string& id) {
                auto screen = data::VirtualScreen::find(id);
                screen->name = "Renamed";
                screen->save();
            },
            true, {"Renamed"}, 1},
        {"added", [](const std::string&) { add_screen("New", 5); }, true, {"Kept", "New"}, 1},
        {"deleted", [](const std::string& id) { data::VirtualScreen::find(id)->remove(); }, true, {}, 1},
        {"added without notification", [](const std::string&) { add_screen("New", 5); }, false, {"Kept", "New"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one database, so screens left by the case before would show up in the
        // names.
        for (const auto& stored : data::VirtualScreen::all())
            stored.remove();
        std::string kept = add_screen("Kept", 1);
        auto device = registered_device();
        // A kept screen keeps its live state across reloads.
        ASSERT_TRUE(run(device, "screen_off", kept));
        // Nothing drains the queue and the bus serves every case, so only the difference from here
        // counts. Taking it after screen_off keeps that command out of the number.
        const std::size_t queued = m_bus.queue_size();

        c.change(kept);
        device->reload_from_db(c.notify);
        EXPECT_EQ(names(device), c.names);
        EXPECT_EQ(m_bus.queue_size() - queued, c.published);
        // Screens start switched on, so an item that is still off was carried over and not built
        // anew. In the case "deleted" there is no copy and the check is skipped.
        if (auto item = find_copy(device, kept)) {
            EXPECT_FALSE(item->is_on);
        }
    }
}

// One command on a screen prepared by `setup`, with what it answers, what the
// page receives and what the screen holds afterwards.
TEST_F(VirtualScreenDeviceTest, commands_change_the_screen_and_tell_the_page)
{
    struct Before {
        bool is_on = true;
        bool picture = false; // shows a picture with a file
    };
    // `answer` is what the command returns and `sent` says whether the page gets an update.
    // `is_on_after` is expected in the item and, if one is sent, in the update as well.
    struct Case {
        const char* name;
        Before before;
        std::string method;
        std::string image; // "file", "no-file", "missing", "malformed" or "" (no argument)
        bool answer;
        bool sent;
        bool is_on_after;
        bool shows_new_picture; // current_image_id becomes the argument's picture
        // True only when the screen ends up on with a picture that has a file. A dark screen still
        // sends its picture id, but no URL.
        bool url_sent;
        std::string warning;
    };
    // Playing a picture also switches a dark screen on. The three refused plays leave it dark with
    // its old picture, and the page hears nothing.
    const Case cases[] = {
        {"on without picture", {false, false}, "screen_on", "", true, true, true, false, false, ""},
        {"on with picture", {false, true}, "screen_on", "", true, true, true, false, true, ""},
        {"off keeps the picture id", {true, true}, "screen_off", "", true, true, false, false, false, ""},
        {"toggle to off", {true, true}, "screen_toggle", "", true, true, false, false, false, ""},
        {"toggle to on", {false, true}, "screen_toggle", "", true, true, true, false, true, ""},
        {"play a picture", {false, false}, "playgif", "file", true, true, true, true, true, ""},
        {"play a picture without file", {false, false}, "playgif", "no-file", true, true, true, true, false, ""},
        {"play a missing picture", {false, true}, "playgif", "missing", false, false, false, false, false,
            "ImageFile 2f1c7a52-0000-4000-8000-000000000001 not found"},
        {"play a malformed id", {false, true}, "playgif", "malformed", false, false, false, false, false,
            "Invalid image id: 'not-a-uuid'"},
        {"play without an id", {false, true}, "playgif", "", false, false, false, false, false,
            "Invalid image id: None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = add_screen(c.name);
        std::string shown = add_image("images/shown.png");
        auto device = registered_device();
        // The picture has to come first: playgif switches the screen on, so the other order would
        // undo the screen_off.
        if (c.before.picture) {
            ASSERT_TRUE(core::run_sync(device->playgif(id, shown)));
        }
        if (!c.before.is_on) {
            ASSERT_TRUE(run(device, "screen_off", id));
        }
        // The preparation sends updates and may log, so both are emptied to leave only what the
        // tested command causes.
        m_page->updates.clear();
        device_log()->clear();

        std::string new_picture;
        Value args = Value::object();
        if (c.image == "file")
            new_picture = add_image("images/new.gif");
        else if (c.image == "no-file")
            new_picture = add_image("");
        else if (c.image == "missing")
            new_picture = "2f1c7a52-0000-4000-8000-000000000001";
        else if (c.image == "malformed")
            new_picture = "not-a-uuid";
        // An empty `image` leaves the argument out altogether, which is the case whose warning
        // reads "None".
        if (!c.image.empty())
            args["image_id"] = new_picture;

        EXPECT_EQ(run(device, c.method, id, args), c.answer);

        auto item = screen(device, id);
        EXPECT_EQ(item->is_on, c.is_on_after);
        // A new picture counts only if the command accepted it; otherwise the screen must still
        // hold the one from the preparation, or none.
        std::optional<std::string> expected_picture;
        if (c.shows_new_picture)
            expected_picture = new_picture;
        else if (c.before.picture)
            expected_picture = shown;
        EXPECT_EQ(item->current_image_id, expected_picture);

        // An ASSERT, because front() below must not run on an empty list.
        ASSERT_EQ(m_page->updates.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            const auto& update = m_page->updates.front();
            EXPECT_EQ(update.item_id, id);
            EXPECT_EQ(update.is_on, c.is_on_after);
            EXPECT_EQ(update.image_id, expected_picture);
            std::optional<std::string> url;
            // Every case that expects a URL also expects a picture, so expected_picture has a
            // value here.
            if (c.url_sent)
                url = data::ImageFile::find(*expected_picture)->url();
            EXPECT_EQ(update.image_url, url);
        }
        if (!c.warning.empty()) {
            EXPECT_TRUE(device_log()->contains(c.warning)) << c.warning;
        }
    }
}

TEST_F(VirtualScreenDeviceTest, an_unknown_screen_is_refused_without_a_lookup)
{
    auto device = registered_device();
    for (const char* method : {"screen_on", "screen_off", "screen_toggle", "playgif"}) {
        SCOPED_TRACE(method);
        device_log()->clear();
        // The image id is malformed on purpose. If playgif looked at it before finding the screen,
        // the log would hold "Invalid image id", which the check below rules out.
        EXPECT_FALSE(run(device, method, "no-such-screen", Value{{"image_id", "not-a-uuid"}}));
        EXPECT_TRUE(device_log()->contains("Item no-such-screen not found in device virtual_screen"));
        EXPECT_FALSE(device_log()->contains("Invalid image id"));
    }
    EXPECT_TRUE(m_page->updates.empty());
}

TEST_F(VirtualScreenDeviceTest, a_picture_command_needs_its_picture_and_nothing_else)
{
    auto device = registered_device();
    const CommandEntry* playgif = device->find_command_entry("playgif");
    ASSERT_NE(playgif, nullptr);
    // "x" is no valid image id but passes: this check covers which arguments are given, and the id
    // itself is judged when the command runs.
    EXPECT_NO_THROW(check_command_arguments(*playgif, Value{{"image_id", "x"}}));
    EXPECT_THROW(check_command_arguments(*playgif, Value::object()), std::invalid_argument);
    // An argument the command doesn't take is refused just like a missing one.
    EXPECT_THROW(check_command_arguments(*device->find_command_entry("screen_on"), Value{{"image_id", "x"}}),
        std::invalid_argument);
}

TEST_F(VirtualScreenDeviceTest, a_deleted_picture_is_sent_without_url)
{
    std::string id = add_screen("Hall");
    std::string picture = add_image("images/gone.png");
    auto device = registered_device();
    // The picture must exist while it is played, since a missing one would be refused. Removing it
    // after screen_off leaves the screen holding an id with no record behind it.
    ASSERT_TRUE(core::run_sync(device->playgif(id, picture)));
    ASSERT_TRUE(core::run_sync(device->screen_off(id)));
    data::ImageFile::remove(picture);
    m_page->updates.clear();

    // The command still succeeds. Only the URL is lost, with a warning, while the id goes out
    // unchanged.
    EXPECT_TRUE(core::run_sync(device->screen_on(id)));
    EXPECT_TRUE(device_log()->contains("ImageFile " + picture + " not found"));
    ASSERT_EQ(m_page->updates.size(), 1u);
    EXPECT_TRUE(m_page->updates[0].is_on);
    EXPECT_EQ(m_page->updates[0].image_id, picture);
    EXPECT_EQ(m_page->updates[0].image_url, std::nullopt);
}

TEST_F(VirtualScreenDeviceTest, without_a_bus_commands_change_the_screen_silently)
{
    std::string id = add_screen("Hall");
    auto device = make_device<VirtualScreenDevice>();
    EXPECT_TRUE(core::run_sync(device->screen_toggle(id)));
    // Screens start switched on, so one toggle turns this one off even though no bus is set.
    EXPECT_FALSE(screen(device, id)->is_on);
    EXPECT_TRUE(m_page->updates.empty());
}

// A device built in place of another (a rebuild of the devices) shows what
// the other showed, screen by screen.
TEST_F(VirtualScreenDeviceTest, a_successor_takes_over_each_screens_power_and_picture)
{
    std::string playing = add_screen("Playing");
    std::string dark = add_screen("Dark");
    std::string gone = add_screen("Gone");
    std::string picture = add_image("images/red.gif");
    auto predecessor = registered_device();
    ASSERT_TRUE(core::run_sync(predecessor->playgif(playing, picture)));
    ASSERT_TRUE(core::run_sync(predecessor->playgif(gone, picture)));
    // This screen never played a picture, so its entry carries nullopt.
    ASSERT_TRUE(core::run_sync(predecessor->screen_off(dark)));
    const ScreensShowing before = predecessor->showing();
    EXPECT_EQ(before,
        (ScreensShowing{{playing, {true, picture}}, {dark, {false, std::nullopt}}, {gone, {true, picture}}}));

    // One screen disappears and another is added between the two devices, so the state handed over
    // doesn't match the stored screens in either direction.
    data::VirtualScreen::find(gone)->remove();
    std::string fresh = add_screen("Fresh");
    auto successor = registered_device();
    m_page->updates.clear();
    successor->take_over(before);

    // The page already shows what the predecessor showed: nothing is sent.
    EXPECT_TRUE(m_page->updates.empty());
    // The entry of the removed screen is dropped without bringing it back. The new screen isn't in
    // the handed-over state and keeps its starting values: on, without a picture.
    EXPECT_EQ(successor->showing(),
        (ScreensShowing{{playing, {true, picture}}, {dark, {false, std::nullopt}}, {fresh, {true, std::nullopt}}}));
    // From then on its updates carry the picture it took over.
    ASSERT_TRUE(core::run_sync(successor->screen_on(playing)));
    ASSERT_EQ(m_page->updates.size(), 1u);
    EXPECT_EQ(m_page->updates[0].image_url, data::ImageFile::find(picture)->url());
}

TEST(ResolveImageFile, without_logger_answers_quietly)
{
    // No database is needed for text that is not a UUID.
    auto resolved = resolve_image_file("not-a-uuid");
    // Malformed text gives an answer with both fields empty, not an exception.
    EXPECT_EQ(resolved.image_id, std::nullopt);
    EXPECT_EQ(resolved.url, std::nullopt);
}

} // namespace
} // namespace corvanta::devices
