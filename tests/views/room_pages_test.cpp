/*
 * Fetches the room, screen and phone pages over HTTP and searches the returned HTML for ids,
 * titles and escaped names. Tests store rooms and screens directly through the data classes, then
 * request a page and compare it with what was stored. The fixture serves the general pages and the
 * room pages from one merged view map, built from the same settings. A single fetch helper covers
 * GET and POST, so a test can loop over methods and expect the same answer.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "data/room_records.h"
#include "data/virtual_screen_record.h"
#include "loopback_views_test.h"
#include "views/room_pages.h"
#include "web/pages/page_views.h"
#include "web/web_host.h"

namespace corvanta::views {
namespace {

using testing::json;
using testing::Value;

// The room, screen and phone pages on a real listener on 127.0.0.1, beside
// the shipped pages (so the layout's links resolve as in the program).
class RoomPagesTest : public testing::LoopbackViewsTest {
protected:
    // The base set-up runs before anything else because the settings are built from m_media, which
    // it provides. The merged map is moved into serve and must not be used afterwards.
    void SetUp() override
    {
        testing::LoopbackViewsTest::SetUp();
        const web::ProjectSettings settings = testing::loopback_host_config(m_media, {}).settings;
        web::ViewMap views = web::page_views(settings);
        views.merge(room_page_views(settings));
        serve(std::move(views));
    }

    // GET, or POST with the forgery token (every view answers any method alike).
    httplib::Result fetch(const std::string& method, const std::string& path, const std::string& language = "en")
    {
        // Only the POST sends the fixture's full headers; a GET needs no token and names just the
        // language.
        if (method == "POST")
            return m_client->Post(path, headers(language), "", "text/plain");
        return m_client->Get(path, {{"Accept-Language", language}});
    }

    // Callers need the returned room for its id, which is how they find it again on the page.
    static data::Room save_room(const std::string& name, std::int64_t sort_order)
    {
        data::Room room;
        room.name = name;
        room.sort_order = sort_order;
        room.save();
        return room;
    }

    // The room ids in the order the rooms page lists them.
    std::vector<std::string> listed_room_ids(const std::string& body)
    {
        std::vector<std::string> ids;
        const std::string marker = "data-room-id=\"";
        // Each id runs from the end of the marker to the next quote. With the 14-character marker
        // at 40 and the id ab12, start is 54, the quote is at 58, and four characters are taken.
        // The search resumes at 41, so the same marker is not found twice.
        for (auto at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
            const auto start = at + marker.size();
            ids.push_back(body.substr(start, body.find('"', start) - start));
        }
        return ids;
    }

};

TEST_F(RoomPagesTest, rooms_page_lists_rooms_by_sort_order_then_name_by_character_code)
{
    struct Case {
        std::string label;
        std::vector<std::pair<std::string, std::int64_t>> rooms; // saved in this order
        std::vector<std::string> expected_names;
    };
    // In the second case all sort orders are 3, so the names decide by character code: B is 66, O
    // is 79 and k is 107. In the third, the orders 1, 5 and 9 overrule the alphabet. Neither list
    // is saved in its expected order, so insertion order cannot pass by luck.
    const std::vector<Case> cases{
        {"no rooms", {}, {}},
        {"same sort order goes by name, upper case first", {{"kitchen", 3}, {"Office", 3}, {"Bath", 3}},
            {"Bath", "Office", "kitchen"}},
        {"lower sort order first whatever the name", {{"Attic", 9}, {"Zoo", 1}, {"Cellar", 5}},
            {"Zoo", "Cellar", "Attic"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one database, so rooms of the previous case must go first, or they would
        // appear in this one's list.
        for (const auto& room : data::Room::all())
            data::Room::remove(room.id);
        // The page is read by id, and this map turns ids back into names. An id that this case did
        // not save makes at() throw, which fails the test.
        std::map<std::string, std::string> name_of;
        for (const auto& [name, order] : c.rooms) {
            const auto room = save_room(name, order);
            name_of[room.id] = name;
        }
        const auto reply = fetch("GET", "/rooms");
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200);
        std::vector<std::string> names;
        for (const auto& id : listed_room_ids(reply->body))
            names.push_back(name_of.at(id));
        EXPECT_EQ(names, c.expected_names);
        // Compares two truth values: the note must be there when no room is stored and must be
        // missing otherwise.
        EXPECT_EQ(reply->body.find("<p class=\"empty\">No rooms yet</p>") != std::string::npos, c.rooms.empty());
    }
}

TEST_F(RoomPagesTest, stored_names_are_escaped_on_the_pages)
{
    save_room("<b>Den</b> & \"hall\"", 0);
    data::VirtualScreen screen;
    screen.name = "<script>alert(1)</script>";
    screen.save();
    for (const std::string& path : {std::string("/rooms"), "/virtual_screens/" + screen.id + "/view"}) {
        SCOPED_TRACE(path);
        const auto reply = fetch("GET", path);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body.find("<b>Den"), std::string::npos);
        EXPECT_EQ(reply->body.find("<script>alert"), std::string::npos);
    }
    // The checks above would also pass if the name were left out altogether, so this one demands
    // its escaped form, quotes and ampersand included.
    EXPECT_NE(fetch("GET", "/rooms")->body.find("&lt;b&gt;Den&lt;/b&gt; &amp; &quot;hall&quot;"), std::string::npos);
}

TEST_F(RoomPagesTest, every_page_answers_any_method_in_the_request_language)
{
    struct Case {
        std::string path, marker, german_title;
    };
    // Titles are matched only from the opening tag to the end of the German word, so whatever
    // follows in the title does not matter.
    const std::vector<Case> cases{
        {"/rooms", "id=\"room-create\"", "<title>Räume"},
        {"/virtual_screens", "id=\"screen-list\"", "<title>Virtuelle Bildschirme"},
        {"/mobile_devices", "id=\"phone-list\"", "<title>Mobilgeräte"},
    };
    for (const auto& c : cases) {
        for (const std::string method : {"GET", "POST"}) {
            SCOPED_TRACE(method + " " + c.path);
            const auto reply = fetch(method, c.path, "de");
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 200);
            EXPECT_NE(reply->body.find(c.marker), std::string::npos);
            EXPECT_NE(reply->body.find(c.german_title), std::string::npos);
            // The page's own link in the navigation is marked.
            EXPECT_NE(reply->body.find("aria-current=\"page\""), std::string::npos);
        }
    }
}

TEST_F(RoomPagesTest, viewer_shows_a_stored_screen_and_404s_for_any_other_key)
{
    data::VirtualScreen screen;
    screen.name = "Hall screen";
    screen.save();
    // Saved and then removed, so its id is well formed and was once valid but no longer names a
    // screen.
    data::VirtualScreen gone;
    gone.name = "Gone";
    gone.save();
    gone.remove();

    const auto reply = fetch("GET", "/virtual_screens/" + screen.id + "/view");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("data-screen-id=\"" + screen.id + "\""), std::string::npos);
    EXPECT_NE(reply->body.find("<title>Hall screen"), std::string::npos);
    // The viewer fills its window: no navigation of the layout.
    EXPECT_EQ(reply->body.find("main-nav"), std::string::npos);

    std::string upper = screen.id;
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char can hold.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string bare = screen.id;
    bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
    // The upper-case and unhyphenated keys spell the id of a screen that does exist. A lookup that
    // normalised ids would show it, so they prove that only the stored spelling matches.
    for (const std::string& key : {gone.id, upper, bare, std::string("not-a-uuid")}) {
        for (const std::string method : {"GET", "POST"}) {
            SCOPED_TRACE(method + " " + key);
            const auto missing = fetch(method, "/virtual_screens/" + key + "/view");
            ASSERT_TRUE(missing);
            EXPECT_EQ(missing->status, 404);
            EXPECT_EQ(missing->body.find("Hall screen"), std::string::npos);
        }
    }
}

TEST_F(RoomPagesTest, devtools_workspace_probe_gets_an_empty_object)
{
    for (const std::string method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        const auto reply = fetch(method, "/.well-known/appspecific/com.chrome.devtools.json");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        // Parsed before comparing, so white space in the reply is of no account.
        EXPECT_EQ(json(reply->body), Value::object());
    }
}

} // namespace
} // namespace corvanta::views
