// The virtual-screen group through the page: screens stored in a real
// database, their live state in a real virtual-screen device, and their
// viewer windows on a fake window host.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/async_loop.h"
#include "data/media_records.h"
#include "data/room_records.h"
#include "data/rule_record.h"
#include "data/virtual_screen_record.h"
#include "devices/device_item.h"
#include "devices/virtual_screen_device.h"
#include "ui/page_group_fixture.h"
#include "support/log_capture.h"
#include "ui/page_api.h"
#include "ui/viewer_windows.h"
#include "util/json_text.h"
#include "util/unicode.h"

namespace corvanta::ui {
namespace {

using corvanta::testing::LogCapture;
using platform::WindowId;

using testing::UI_ORIGIN;
using testing::UNKNOWN_ID;

// The whole answer for an id that no screen has, with code and text, since replies are compared as
// complete values.
Value not_found() { return Value{{"success", false}, {"error_code", "not_found"}, {"error", "Virtual screen not found"}}; }
// A refusal that has a text but no code.
Value error(const std::string& text) { return Value{{"success", false}, {"error", text}}; }

// Runs the page calls against stored screens, a real device and a fake window host. The base class
// supplies the bus, registry, viewers, host and main window; this class adds the device and
// registers it. Tests change things through the page and then compare the reply with the row, the
// device's item and the windows.
class VirtualScreenGroupTest : public testing::PageGroupTest {
protected:
    void SetUp() override
    {
        // Must run first, because the bus, the registry and the viewers used below belong to the
        // base class.
        PageGroupTest::SetUp();
        m_device = devices::make_device<devices::VirtualScreenDevice>();
        m_device->set_event_bus(&m_bus);
        (*m_registry)[devices::VirtualScreenDevice::DEVICE_ID] = m_device;
        PageServices services;
        // The calls get a lookup and not the device itself. That lets a test take the device away
        // after set-up and see how the calls manage without it.
        services.virtual_screens = virtual_screen_calls(device_lookup(), m_viewers);
        open_page_api(std::move(services));
        app_log().clear();
    }

    static LogCapture& app_log()
    {
        // One capture serves the whole process, which is why SetUp() clears it for each test.
        static auto capture = LogCapture::attach("app");
        return *capture;
    }

    // Creates a screen through the page and returns its id. While the device is registered, this
    // gives both a stored row and an item on the device.
    std::string create(const std::string& name)
    {
        const auto reply = call("create_virtual_screen", {name});
        EXPECT_EQ(reply["success"], true) << reply.dump();
        return reply["screen"]["id"].get<std::string>();
    }

    // Saves a rule with the given actions and returns its id. Its event comes from a keypad, so
    // the actions are the one place where it can refer to a virtual screen.
    static std::string add_rule(const std::string& name, const Value& actions)
    {
        data::Rule rule;
        rule.name = name;
        rule.events = Value::array({Value{{"device_id", "keypad"}, {"item_id", "k1"}}});
        rule.actions = actions;
        rule.save();
        return rule.id;
    }

    // The host also lists the main window. It is taken out of a copy of that list, so what is left
    // are the viewers.
    std::vector<WindowId> viewer_windows() const
    {
        auto open = m_host->windows();
        std::erase(open, m_main);
        return open;
    }

    // Empties the whole registry, so the lookup finds no device. The object itself lives on
    // through m_device.
    void remove_device() { m_registry->clear(); }

    // Shared with the registry. Tests use it to drive the device directly and to look at its
    // items.
    std::shared_ptr<devices::VirtualScreenDevice> m_device;
};

TEST_F(VirtualScreenGroupTest, create_answers_the_screen_record_and_orders_after_the_last)
{
    const auto reply = call("create_virtual_screen", {"  Hall  "});
    ASSERT_EQ(reply["success"], true) << reply.dump();
    const auto id = reply["screen"]["id"].get<std::string>();
    // Compared as text and not as a value, which pins the order of the keys too. A new screen
    // starts on, connected and without a picture, and its name is trimmed.
    EXPECT_EQ(util::dump_json(reply["screen"]),
        R"({"id": ")" + id + R"(", "name": "Hall", "is_on": true, "is_connected": true, "image_id": null, "image_url": null})");
    EXPECT_EQ(data::VirtualScreen::find(id)->sort_order, 0);
    // The device learned of the new screen.
    EXPECT_TRUE(m_device->get_item(id));

    // Moving the only screen to 5 leaves a gap. The next one must get 6, one more than the
    // highest; counting the rows would give 1.
    auto later = data::VirtualScreen::find(id).value();
    later.sort_order = 5;
    later.save();
    EXPECT_EQ(data::VirtualScreen::find(create("Attic"))->sort_order, 6);
}

TEST_F(VirtualScreenGroupTest, create_and_rename_refuse_blank_and_taken_names)
{
    const auto kitchen = create("Kitchen");
    const auto hall = create("Hall");
    struct Case {
        const char* what;
        std::string method;
        std::vector<Value> args;
        Value expected;
    };
    // The name is checked before the id is looked up, so a blank name with an unknown id answers
    // "Name is required". Names clash regardless of letter case, and the text quotes the name as
    // typed, without its outer blanks.
    const std::vector<Case> cases{
        {"blank name", "create_virtual_screen", {"   "}, error("Name is required")},
        {"no name", "create_virtual_screen", {nullptr}, error("Name is required")},
        {"name taken in other letter case", "create_virtual_screen", {" kitchen "},
            Value{{"success", false}, {"error_code", "name_exists"},
                {"error", "A virtual screen named \"kitchen\" already exists"}}},
        {"blank name before an unknown id", "rename_virtual_screen", {UNKNOWN_ID, " "}, error("Name is required")},
        {"unknown id", "rename_virtual_screen", {UNKNOWN_ID, "Den"}, not_found()},
        {"another screen's name", "rename_virtual_screen", {hall, "KITCHEN"},
            Value{{"success", false}, {"error_code", "name_exists"},
                {"error", "A virtual screen named \"KITCHEN\" already exists"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.method, c.args), c.expected) << c.what;
    // The refused calls neither added a row nor renamed one.
    EXPECT_EQ(data::VirtualScreen::all().size(), 2u);
    EXPECT_EQ(data::VirtualScreen::find(hall)->name, "Hall");
    EXPECT_EQ(data::VirtualScreen::find(kitchen)->name, "Kitchen");
}

TEST_F(VirtualScreenGroupTest, rename_stores_the_trimmed_name_and_renames_the_item)
{
    const auto hall = create("Hall");
    struct Case {
        Value id;
        std::string name;
        std::string stored;
    };
    // The second row continues from the first: the screen is called "Den" by then, and "DEN" must
    // not clash with the screen's own name. Its id also comes with blanks around it, which are
    // trimmed.
    const std::vector<Case> cases{
        {hall, "  Den ", "Den"},
        {"  " + hall + " ", "DEN", "DEN"}, // its own name in other letter case
    };
    for (const auto& c : cases) {
        const auto reply = call("rename_virtual_screen", {c.id, c.name});
        EXPECT_EQ(reply["success"], true) << reply.dump();
        EXPECT_EQ(reply["screen"]["id"], hall);
        EXPECT_EQ(reply["screen"]["name"], c.stored);
        EXPECT_EQ(data::VirtualScreen::find(hall)->name, c.stored);
        // The device keeps its own copy of the name in its item, so the new name has to arrive
        // there as well as in the row.
        EXPECT_EQ(m_device->get_item(hall)->name, c.stored);
    }
}

TEST_F(VirtualScreenGroupTest, ids_that_are_no_uuid_fail_the_call)
{
    const auto hall = create("Hall");
    struct Case {
        std::string method;
        std::vector<Value> args;
    };
    // These ids can't be read as a UUID, so the call itself fails instead of answering not_found.
    // Blank text fails the same way when asking for the state or deleting.
    const std::vector<Case> cases{
        {"get_virtual_screen_state", {"not-an-id"}},
        {"get_virtual_screen_state", {"  "}},
        {"rename_virtual_screen", {"not-an-id", "Den"}},
        {"delete_virtual_screen", {"not-an-id"}},
        {"delete_virtual_screen", {""}},
        {"open_virtual_screen_viewer", {"not-an-id"}},
    };
    // Just the presence of a failure text is checked; its wording is left open.
    for (const auto& c : cases)
        EXPECT_FALSE(failure(c.method, c.args).empty()) << c.method;
    // Opening a viewer differs: a blank or null id gets a normal answer with an error text, and
    // only other malformed text fails the call. Leaving full screen answers a bare success false
    // even for a malformed id.
    EXPECT_EQ(call("open_virtual_screen_viewer", {"  "}), error("Invalid screen id"));
    EXPECT_EQ(call("open_virtual_screen_viewer", {nullptr}), error("Invalid screen id"));
    EXPECT_EQ(call("exit_virtual_screen_fullscreen", {"not-an-id"}), (Value{{"success", false}}));
    EXPECT_EQ(data::VirtualScreen::find(hall)->name, "Hall");
}

TEST_F(VirtualScreenGroupTest, state_follows_the_device_item)
{
    const auto hall = create("Hall");
    const auto attic = create("Attic");
    data::ImageFile picture;
    picture.name = "pic";
    picture.file = "images/shown.png";
    picture.save();
    // The two screens get different states, Attic a picture and Hall switched off, so a mix-up
    // between them would show in the list. run_sync waits for the device's asynchronous call to
    // finish.
    ASSERT_TRUE(core::run_sync(m_device->playgif(attic, picture.id)));
    ASSERT_TRUE(core::run_sync(m_device->screen_off(hall)));

    const auto list = call("list_virtual_screens", {});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], hall); // sort order, not name
    EXPECT_EQ(list[0]["is_on"], false);
    EXPECT_TRUE(list[0]["image_id"].is_null());
    EXPECT_EQ(list[1]["is_on"], true);
    EXPECT_EQ(list[1]["image_id"], picture.id);
    // The address is the stored file path with "/media/" in front.
    EXPECT_EQ(list[1]["image_url"], "/media/images/shown.png");

    // The id is trimmed, line break included. The single answer must be the same record that the
    // list gives for this screen.
    const auto state = call("get_virtual_screen_state", {" " + attic + "\n"});
    EXPECT_EQ(state["success"], true);
    EXPECT_EQ(state["screen"], list[1]);
    EXPECT_EQ(call("get_virtual_screen_state", {UNKNOWN_ID}), not_found());

    // A picture whose file is gone: no address.
    picture.file = "";
    picture.save();
    // The address is worked out from the stored picture on each call, so the saved change shows at
    // once, without telling the device.
    EXPECT_TRUE(call("list_virtual_screens", {})[1]["image_url"].is_null());
}

TEST_F(VirtualScreenGroupTest, without_the_device_screens_read_as_on_and_rows_still_change)
{
    const auto hall = create("Hall");
    // Hall is switched off before the device goes away. Reading as on afterwards therefore shows
    // the default and not a remembered state.
    ASSERT_TRUE(core::run_sync(m_device->screen_off(hall)));
    remove_device();
    EXPECT_EQ(call("list_virtual_screens", {}),
        Value::array({Value{{"id", hall}, {"name", "Hall"}, {"is_on", true}, {"is_connected", true},
            {"image_id", nullptr}, {"image_url", nullptr}}}));
    // Power needs the device, so it answers false. The row edits below need just the database and
    // still succeed.
    EXPECT_EQ(call("set_virtual_screen_power", {hall, true}), false);
    EXPECT_EQ(call("rename_virtual_screen", {hall, "Den"})["success"], true);
    EXPECT_EQ(call("create_virtual_screen", {"Attic"})["success"], true);
    EXPECT_EQ(call("delete_virtual_screen", {hall})["success"], true);
    // Hall and Attic were created and Hall was deleted, which leaves one row.
    EXPECT_EQ(data::VirtualScreen::all().size(), 1u);
}

TEST_F(VirtualScreenGroupTest, power_goes_to_the_device_with_the_id_as_given)
{
    const auto hall = create("Hall");
    // Here answer is the reply to the call, and is_on is Hall's state after it, whichever id was
    // addressed.
    struct Case {
        Value id;
        Value on;
        bool answer;
        bool is_on;
    };
    // The power value is read by truthiness: 1 switches on and empty text switches off. The last
    // three rows ask for on while Hall is off, so a call that wrongly reached Hall would show.
    const std::vector<Case> cases{
        {hall, false, true, false},
        {hall, 1, true, true},
        {hall, "", true, false},
        {" " + hall, true, false, false}, // not trimmed: no such item
        {UNKNOWN_ID, true, false, false},
        {nullptr, true, false, false},
    };
    for (const auto& c : cases) {
        // This method replies with a bare true or false, not with a success object.
        EXPECT_EQ(call("set_virtual_screen_power", {c.id, c.on}), c.answer) << c.id.dump() << c.on.dump();
        EXPECT_EQ(call("get_virtual_screen_state", {hall})["screen"]["is_on"], c.is_on) << c.id.dump();
    }
}

TEST_F(VirtualScreenGroupTest, delete_refuses_a_screen_that_rules_use_unless_forced)
{
    const auto hall = create("Hall");
    const auto attic = create("Attic");
    // The action that names Hall. It is used directly in one rule and nested in another, and is
    // compared again after the delete.
    const Value on_hall = Value::array({Value{{"type", "device"}, {"device_id", "virtual_screen"}, {"item_id", hall},
        {"command", "screen_on"}}});
    const auto morning = add_rule("Morning", on_hall);
    // The same action two levels down, inside a group whose steps are lists of actions. The search
    // for uses has to go into groups to find it.
    const auto evening = add_rule("Evening",
        Value::array({Value{{"type", "group"}, {"steps", Value::array({Value::array({on_hall[0]})})}}}));
    const auto other_screen
        = add_rule("Other screen", Value::array({Value{{"device_id", "virtual_screen"}, {"item_id", attic}}}));
    // Holds Hall's id but for another device. It must not count as a use, so device and item have
    // to match together.
    add_rule("Other device", Value::array({Value{{"device_id", "pixoo"}, {"item_id", hall}}}));
    data::Room room;
    room.name = "Kitchen";
    room.save();
    data::RoomMembership::place(room.id, "virtual_screen", hall, 0);
    data::RoomMembership::place(room.id, "virtual_screen", attic, 1);

    EXPECT_EQ(call("delete_virtual_screen", {UNKNOWN_ID}), not_found());
    // Evening comes before Morning although it was saved later, so the rules are listed by name.
    // Each is given by id and name, and the two rules that don't use Hall are absent.
    EXPECT_EQ(call("delete_virtual_screen", {hall}),
        (Value{{"success", false}, {"error_code", "in_use"},
            {"rules", Value::array({Value{{"id", evening}, {"name", "Evening"}}, Value{{"id", morning}, {"name", "Morning"}}})},
            {"error", "This virtual screen is used in one or more rules"}}));
    // The refusal comes before anything is removed: the row and its place in the room are both
    // still there.
    EXPECT_TRUE(data::VirtualScreen::exists(hall));
    EXPECT_TRUE(data::RoomMembership::find_for_item("virtual_screen", hall));

    // Opened just so that the forced delete below has a viewer to close.
    EXPECT_EQ(call("open_virtual_screen_viewer", {hall}), (Value{{"success", true}}));
    ASSERT_EQ(viewer_windows().size(), 1u);
    // The forced delete is made on the service itself, with force as the second argument. It goes
    // ahead although the two rules still use the screen.
    ASSERT_TRUE(m_api->services().virtual_screens->delete_virtual_screen(hall, true)["success"]);
    EXPECT_FALSE(data::VirtualScreen::exists(hall));
    // Hall's place in the room goes with it, while Attic's place in the same room stays.
    EXPECT_FALSE(data::RoomMembership::find_for_item("virtual_screen", hall));
    EXPECT_TRUE(data::RoomMembership::find_for_item("virtual_screen", attic));
    EXPECT_EQ(data::Rule::find(morning)->actions, on_hall); // rules keep their references
    EXPECT_FALSE(m_device->get_item(hall));
    // Its viewer closed with it.
    EXPECT_TRUE(viewer_windows().empty());
    EXPECT_FALSE(m_viewers->viewer(hall));

    // Attic is refused because of one rule, whose action has no type. Device and item are enough
    // to count as a use.
    EXPECT_EQ(call("delete_virtual_screen", {attic}), (Value{{"success", false}, {"error_code", "in_use"},
        {"rules", Value::array({Value{{"id", other_screen}, {"name", "Other screen"}}})},
        {"error", "This virtual screen is used in one or more rules"}}));
}

TEST_F(VirtualScreenGroupTest, a_viewer_opens_once_per_screen_on_the_viewer_page)
{
    const auto hall = create("Hall");
    // The blanks around the id are trimmed, so they must not end up in the address checked below.
    EXPECT_EQ(call("open_virtual_screen_viewer", {" " + hall + " "}), (Value{{"success", true}}));
    ASSERT_EQ(viewer_windows().size(), 1u);
    const auto viewer = viewer_windows()[0];
    // The settings the window was created with: the title is the screen's name and the page
    // address holds its id.
    const auto setup = m_host->setup(viewer).value();
    EXPECT_EQ(setup.title, "Hall");
    EXPECT_EQ(setup.url, std::string(UI_ORIGIN) + "//virtual_screens/" + hall + "/view");
    EXPECT_EQ(setup.width, 1280);
    EXPECT_EQ(setup.height, 720);

    // Again, also by the id in capitals: the same window comes to the front.
    EXPECT_EQ(call("open_virtual_screen_viewer", {util::to_upper(hall)}), (Value{{"success", true}}));
    // No second window was made. The existing one is first restored, in case it is minimized, and
    // then shown.
    EXPECT_EQ(viewer_windows(), std::vector<WindowId>{viewer});
    EXPECT_EQ(m_host->actions(viewer), (std::vector<std::string>{"restore", "show"}));

    // An unknown screen is refused before a window is created, so the count stays at one.
    EXPECT_EQ(call("open_virtual_screen_viewer", {UNKNOWN_ID}), not_found());
    EXPECT_EQ(viewer_windows().size(), 1u);
}

TEST_F(VirtualScreenGroupTest, a_viewer_whose_window_is_gone_gives_way_to_a_new_one)
{
    const auto hall = create("Hall");
    call("open_virtual_screen_viewer", {hall});
    // at() throws when no window is open, which fails the test instead of reading past the end.
    const auto first = viewer_windows().at(0);

    // Closed by the user: forgotten at once.
    m_host->destroy(first);
    // The news of the closing has already removed the entry, so the next call opens a new window
    // instead of trying to raise the old one.
    EXPECT_FALSE(m_viewers->viewer(hall));
    call("open_virtual_screen_viewer", {hall});
    const auto second = viewer_windows().at(0);
    EXPECT_NE(second, first);

    // Gone while the news is still on its way: bringing it up fails, so a
    // new window opens, and the late news of the old one changes nothing.
    m_host->forget(second);
    EXPECT_EQ(call("open_virtual_screen_viewer", {hall}), (Value{{"success", true}}));
    const auto third = viewer_windows().at(0);
    EXPECT_NE(third, second);
    // The news names the second window, while Hall's entry already holds the third. The entry has
    // to be matched by window; clearing it by screen would lose track of the open viewer.
    m_api->window_closed(second);
    EXPECT_EQ(m_viewers->viewer(hall), third);
}

TEST_F(VirtualScreenGroupTest, maximizing_a_viewer_makes_it_full_screen_until_the_page_leaves_it)
{
    const auto hall = create("Hall");
    EXPECT_EQ(call("exit_virtual_screen_fullscreen", {hall}), (Value{{"success", false}})); // no viewer
    call("open_virtual_screen_viewer", {hall});
    const auto viewer = viewer_windows().at(0);
    // The viewer is open but not in full screen, so there is nothing to leave and the host isn't
    // asked to do anything.
    EXPECT_EQ(call("exit_virtual_screen_fullscreen", {hall}), (Value{{"success", false}})); // windowed

    m_host->maximize(viewer);
    m_host->maximize(viewer); // in full screen already: ignored
    m_host->maximize(m_main); // the main window is no viewer
    // The window is restored before it goes to full screen. The second maximize adds nothing;
    // handled again, it would have doubled the list.
    EXPECT_EQ(m_host->actions(viewer), (std::vector<std::string>{"restore", "fullscreen on"}));
    EXPECT_TRUE(m_host->actions(m_main).empty());
    EXPECT_TRUE(m_viewers->is_fullscreen(hall));

    EXPECT_EQ(call("exit_virtual_screen_fullscreen", {" " + hall}), (Value{{"success", true}}));
    // Leaving full screen switches it off first and then restores, so the window ends up at its
    // normal size and not maximized.
    EXPECT_EQ(m_host->actions(viewer),
        (std::vector<std::string>{"restore", "fullscreen on", "fullscreen off", "restore"}));
    // The first exit cleared the mark, so a repeated one finds nothing to leave.
    EXPECT_EQ(call("exit_virtual_screen_fullscreen", {hall}), (Value{{"success", false}}));

    // Closing forgets the full screen too.
    m_host->maximize(viewer);
    m_host->destroy(viewer);
    // A mark left behind would make a later viewer of the same screen count as full screen from
    // the start.
    EXPECT_FALSE(m_viewers->is_fullscreen(hall));
    EXPECT_EQ(call("exit_virtual_screen_fullscreen", {hall}), (Value{{"success", false}}));
}

TEST_F(VirtualScreenGroupTest, window_failures_are_logged_and_answered)
{
    const auto hall = create("Hall");
    call("open_virtual_screen_viewer", {hall});
    const auto viewer = viewer_windows().at(0);
    m_host->maximize(viewer);
    // The host drops the window without sending news, so the viewer still counts as open and in
    // full screen, and the next request to the host fails.
    m_host->forget(viewer);
    EXPECT_EQ(call("exit_virtual_screen_fullscreen", {hall}), (Value{{"success", false}}));
    EXPECT_TRUE(app_log().contains("Virtual screen viewer exit fullscreen failed: window"));
    EXPECT_TRUE(m_viewers->is_fullscreen(hall)); // stays counted until the window's news

    // The news is delivered by hand here, since forget() sends none. It clears the old entry, so
    // the next call opens a new window.
    m_api->window_closed(viewer);
    call("open_virtual_screen_viewer", {hall});
    const auto next = viewer_windows().at(0);
    m_host->forget(next);
    // The maximize still arrives for a window the host no longer knows, and switching to full
    // screen fails. The screen must then not be marked: the mark stands for a switch that worked.
    m_host->maximize(next);
    // The earlier line has "exit" in the middle, so it can't satisfy this search.
    EXPECT_TRUE(app_log().contains("Virtual screen viewer fullscreen failed: window"));
    EXPECT_FALSE(m_viewers->is_fullscreen(hall));

    m_host->fail_create_window("no display");
    const auto other = create("Attic");
    // An error while creating the window fails the whole call with the host's own text, and no
    // viewer may stay registered for a window that never existed.
    EXPECT_EQ(failure("open_virtual_screen_viewer", {other}), "no display");
    EXPECT_FALSE(m_viewers->viewer(other));
}

TEST_F(VirtualScreenGroupTest, screen_updates_reach_the_main_window_and_the_viewers)
{
    const auto hall = create("Hall");
    call("open_virtual_screen_viewer", {hall});
    const auto viewer = viewer_windows().at(0);
    // Both pages finish loading before the power changes, so the scripts counted below can run in
    // them.
    m_host->finish_load(m_main);
    m_host->finish_load(viewer);

    call("set_virtual_screen_power", {hall, false});
    for (const auto window : {m_main, viewer}) {
        const auto scripts = m_host->scripts(window);
        // Exactly one script for one change. The creation of Hall and the opening of the viewer
        // must not have left any there.
        ASSERT_EQ(scripts.size(), 1u) << window;
        EXPECT_NE(scripts[0].find(hall), std::string::npos);
    }
    // A closed viewer gets nothing more.
    m_host->destroy(viewer);
    call("set_virtual_screen_power", {hall, true});
    // The host keeps the scripts of a window, so two means one for off and one for on.
    EXPECT_EQ(m_host->scripts(m_main).size(), 2u);
}

} // namespace
} // namespace corvanta::ui
