/*
 * Drives the sticker designer's routes over real HTTP: the fixture serves the views on a loopback
 * listener, and the tests send requests through one helper and compare status and JSON body.
 * Stored state is checked apart from the reply, by a later GET or by asking the data records
 * directly, so a view that answers well but stores something else is caught. Stickers and projects
 * are separate records, tied together by the sticker_id of each placement in a project's
 * project_json. Tests that need a changed updated_at pause between the two saves.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "data/keypad_sticker_records.h"
#include "loopback_views_test.h"
#include "views/sticker_views.h"
#include "web/pages/page_renderer.h"

namespace corvanta::views {
namespace {

using testing::json;
using testing::Value;

const std::string STICKERS = "/keypad_stickers/stickers";
const std::string PROJECTS = "/keypad_stickers/projects";
const std::string UNKNOWN_ID = "5a1b2c3d-0000-4000-8000-00000000ffff";

// A request that got no response leaves status 0 and an empty body, so a status check on it fails.
struct Reply {
    int status = 0;
    std::string body;
    // Inside Reply the plain name json means this member, so the parser has to be named with its
    // namespace.
    Value json() const { return testing::json(body); }
};

// The designer's views on a real listener on 127.0.0.1.
class StickerViewsTest : public testing::LoopbackViewsTest {
protected:
    void SetUp() override
    {
        testing::LoopbackViewsTest::SetUp();
        serve(sticker_views(web::PageRenderer::shipped(testing::loopback_host_config(m_media, {}).settings)));
    }

    // Sends the body exactly as given, which lets tests post broken JSON. A GET drops the body,
    // and a method other than GET, POST, DELETE or PUT goes out as PATCH.
    Reply call(const std::string& method, const std::string& path, const std::string& body = "",
        const std::string& language = "en")
    {
        // The new variable hides the method of the same name even in its own initialiser, hence
        // this->.
        const httplib::Headers headers = this->headers(language);
        auto send = [&]() -> httplib::Result {
            if (method == "GET")
                return m_client->Get(path.c_str(), headers);
            if (method == "POST")
                return m_client->Post(path.c_str(), headers, body, "application/json");
            if (method == "DELETE")
                return m_client->Delete(path.c_str(), headers, body, "application/json");
            if (method == "PUT")
                return m_client->Put(path.c_str(), headers, body, "application/json");
            return m_client->Patch(path.c_str(), headers, body, "application/json");
        };
        const httplib::Result result = send();
        EXPECT_TRUE(result) << method << " " << path;
        // EXPECT_TRUE records the failure but carries on, and an empty result must not be
        // dereferenced below.
        if (!result)
            return {};
        return {result->status, result->body};
    }

    // A sticker created through the route; its record.
    Value create_sticker(const Value& body) { return create_sticker(body.dump()); }
    // Takes raw text so that a test can send JSON that Value cannot carry. The status is checked
    // with EXPECT_EQ because the ASSERT macros do not work in a function that returns a value.
    Value create_sticker(const std::string& body)
    {
        const Reply reply = call("POST", STICKERS, body);
        EXPECT_EQ(reply.status, 201) << reply.body;
        return reply.json()["data"]["sticker"];
    }
    Value create_project(const Value& body)
    {
        const Reply reply = call("POST", PROJECTS, body.dump());
        EXPECT_EQ(reply.status, 201) << reply.body;
        return reply.json()["data"]["project"];
    }
    // copies is a Value so that tests can put text, booleans and fractions there as well as whole
    // numbers.
    static Value placement(const std::string& id, const std::string& sticker_id, Value copies = 1)
    {
        return Value::object({{"id", id}, {"sticker_id", sticker_id}, {"copies", std::move(copies)}});
    }
    static Value sheet(std::vector<Value> placements)
    {
        // Starting from an array makes sheet({}) give an empty "stickers" list instead of null,
        // which is also the form the views return for an empty sheet.
        Value list = Value::array();
        for (auto& p : placements)
            list.push_back(std::move(p));
        return Value::object({{"stickers", std::move(list)}});
    }
    static Value error(const std::string& text) { return Value::object({{"success", false}, {"error", text}}); }

    std::string m_token = web::mint_csrf_token();
};

TEST_F(StickerViewsTest, sticker_refusals_store_nothing)
{
    // Saving the picture and removing it again leaves an id that is well formed but names no
    // record. That row therefore tests the lookup, while "not-a-uuid" and 7 test the shape.
    const auto picture = save_media<data::ImageFile>(testing::PICTURE_ID, "Gone", "png", "gone.png");
    data::ImageFile::remove(picture.id);
    struct Case {
        std::string method, path, body;
        int status;
        std::string error;
    };
    // A name that is missing, null, false, 0, an empty list or blank after trimming counts as no
    // name. The \xff row is a complete JSON object with a byte that is not valid UTF-8, and it
    // gets the same answer as text that does not parse.
    const std::vector<Case> cases{
        {"POST", STICKERS, "{}", 400, "Name is required"},
        {"POST", STICKERS, R"({"name": "   "})", 400, "Name is required"},
        {"POST", STICKERS, R"({"name": null})", 400, "Name is required"},
        {"POST", STICKERS, R"({"name": false})", 400, "Name is required"},
        {"POST", STICKERS, R"({"name": 0})", 400, "Name is required"},
        {"POST", STICKERS, R"({"name": []})", 400, "Name is required"},
        {"POST", STICKERS, R"(["name", "A"])", 400, "Name is required"}, // not an object: {}
        {"POST", STICKERS, R"("A")", 400, "Name is required"},
        {"POST", STICKERS, "", 400, "Invalid JSON body"},
        {"POST", STICKERS, "{", 400, "Invalid JSON body"},
        {"POST", STICKERS, "{\"name\": \"\xff\"}", 400, "Invalid JSON body"},
        {"POST", STICKERS, R"({"name": "A", "image_id": "not-a-uuid"})", 400, "Image not found"},
        {"POST", STICKERS, R"({"name": "A", "image_id": ")" + testing::PICTURE_ID + "\"}", 400, "Image not found"},
        {"POST", STICKERS, R"({"name": "A", "image_id": 7})", 400, "Image not found"},
        {"PUT", STICKERS, R"({"name": "A"})", 405, "Method not allowed"},
        {"DELETE", STICKERS, "", 405, "Method not allowed"},
    };
    for (const auto& c : cases) {
        const Reply reply = call(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.body;
        EXPECT_EQ(reply.json(), error(c.error)) << c.method << " " << c.body;
    }
    // One check after the loop covers the whole table: a sticker stored by a refused request would
    // still be there.
    EXPECT_TRUE(data::KeypadSticker::all().empty());

    // The messages follow the request's language.
    EXPECT_EQ(call("POST", STICKERS, "{}", "de").json(), error("Name ist erforderlich"));
    EXPECT_EQ(call("POST", STICKERS, R"({"name": "A", "image_id": "x"})", "de").json(), error("Bild nicht gefunden"));
}

TEST_F(StickerViewsTest, create_with_only_a_name_stores_the_defaults)
{
    const Value sticker = create_sticker(json(R"({"name": "  Hall light  "})"));
    // The id and the two timestamps differ from run to run, so they are left out here and only
    // their keys are checked below.
    const Value expected = json(R"({"name": "Hall light", "group": "", "width_mm": 11.0, "height_mm": 13.0,
        "corner_radius_mm": 1.0, "image_id": "", "image_name": "", "image_url": "", "bg_color": "#ffffff",
        "rounded_corners": true, "cut_border": true, "cut_border_width_mm": 0.25, "icon_inset_mm": 0.0,
        "icon_fit": "contain", "icon_offset_x": 0.0, "icon_offset_y": 0.0, "rotate_90": false})");
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(sticker[key], value) << key;
    std::vector<std::string> keys;
    for (const auto& [key, value] : sticker.items())
        keys.push_back(key);
    // This compares the order of the keys as well as their names, so an added, dropped or moved
    // field fails.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "group", "width_mm", "height_mm", "corner_radius_mm",
                        "image_id", "image_name", "image_url", "bg_color", "rounded_corners", "cut_border",
                        "cut_border_width_mm", "icon_inset_mm", "icon_fit", "icon_offset_x", "icon_offset_y",
                        "rotate_90", "created_at", "updated_at"}));
    // The fraction is optional, but when present it has six digits. The offset must be written
    // +00:00, not Z.
    EXPECT_TRUE(std::regex_match(sticker["created_at"].get<std::string>(),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")));

    // The stored record reads back the same.
    const Reply read = call("GET", STICKERS + "/" + sticker["id"].get<std::string>());
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.json(), Value::object({{"success", true}, {"data", {{"sticker", sticker}}}}));
}

// Each case adds one member to a body that is otherwise just a name. Numbers, also as text, are
// limited to the field's range and rounded to two places: width 3 becomes 5.0 and " 12.3456 "
// becomes 12.35. A value that is no number, NaN included, gives the default, while an infinity
// goes to the nearer limit. The radius 2.675 becomes 2.67 and not 2.68, because the closest double
// lies just below 2.675.
TEST_F(StickerViewsTest, create_normalises_each_field)
{
    save_media<data::ImageFile>(testing::PICTURE_ID, "Bulb", "png", "bulb.png");
    std::string upper = testing::PICTURE_ID;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The id without hyphens must still find the picture. Its two cases look at image_name and
    // image_url, which come from the record found.
    std::string bare = testing::PICTURE_ID;
    std::erase(bare, '-');

    struct Case {
        std::string given; // members added to {"name": "N"}
        std::string key;
        Value expected;
    };
    // Switches accept only a JSON true or false: "false" and 0 leave rounded_corners at its
    // default true, and 1 leaves rotate_90 at false. A colour may lack its # but needs valid hex
    // digits, and icon_fit is trimmed and lower-cased before it is compared with the known words.
    // A true given as a width counts as 1 and is then raised to 5.0.
    const std::vector<Case> cases{
        {R"("width_mm": 3)", "width_mm", 5.0},
        {R"("width_mm": 250)", "width_mm", 200.0},
        {R"("width_mm": " 12.3456 ")", "width_mm", 12.35},
        {R"("width_mm": true)", "width_mm", 5.0},
        {R"("width_mm": "wide")", "width_mm", 11.0},
        {R"("width_mm": "nan")", "width_mm", 11.0},
        {R"("width_mm": NaN)", "width_mm", 11.0},
        {R"("width_mm": "-inf")", "width_mm", 5.0},
        {R"("width_mm": Infinity)", "width_mm", 200.0},
        {R"("height_mm": " -Infinity ")", "height_mm", 5.0},
        {R"("height_mm": [12])", "height_mm", 13.0},
        {R"("height_mm": 2.675)", "height_mm", 5.0},
        {R"("corner_radius_mm": 2.675)", "corner_radius_mm", 2.67},
        {R"("corner_radius_mm": 99)", "corner_radius_mm", 50.0},
        {R"("cut_border_width_mm": 9)", "cut_border_width_mm", 5.0},
        {R"("cut_border_width_mm": null)", "cut_border_width_mm", 0.25},
        {R"("icon_inset_mm": -1)", "icon_inset_mm", 0.0},
        {R"("icon_inset_mm": "4.5")", "icon_inset_mm", 4.5},
        {R"("icon_offset_x": 1.5)", "icon_offset_x", 1.0},
        {R"("icon_offset_x": -2)", "icon_offset_x", -1.0},
        {R"("icon_offset_y": 0.333)", "icon_offset_y", 0.33},
        {R"("bg_color": "  #AbCdEf ")", "bg_color", "#abcdef"},
        {R"("bg_color": "abcdef")", "bg_color", "#abcdef"},
        {R"("bg_color": "fff")", "bg_color", "#ffffff"},
        {R"("bg_color": "#abcdeg")", "bg_color", "#ffffff"},
        {R"("bg_color": 123456)", "bg_color", "#ffffff"},
        {R"("icon_fit": "  COVER ")", "icon_fit", "cover"},
        {R"("icon_fit": "fill")", "icon_fit", "contain"},
        {R"("rounded_corners": "false")", "rounded_corners", true},
        {R"("rounded_corners": 0)", "rounded_corners", true},
        {R"("rounded_corners": false)", "rounded_corners", false},
        {R"("cut_border": false)", "cut_border", false},
        {R"("rotate_90": 1)", "rotate_90", false},
        {R"("rotate_90": true)", "rotate_90", true},
        {R"("group": "  Lights ")", "group", "Lights"},
        {R"("group": 12.5)", "group", "12.5"},
        {R"("group": null)", "group", ""},
        {R"("image_id": "")", "image_id", ""},
        {R"("image_id": null)", "image_id", ""},
        {R"("image_id": ")" + testing::PICTURE_ID + "\"", "image_id", testing::PICTURE_ID},
        {R"("image_id": ")" + upper + "\"", "image_id", testing::PICTURE_ID},
        {R"("image_id": ")" + bare + "\"", "image_name", "Bulb"},
        {R"("image_id": ")" + bare + "\"", "image_url", "/media/" + data::ImageFile::find(testing::PICTURE_ID)->file},
    };
    for (const auto& c : cases) {
        // Sent as written: NaN and Infinity do not survive a round through Value.
        const Value sticker = create_sticker(R"({"name": "N", )" + c.given + "}");
        EXPECT_EQ(sticker[c.key], c.expected) << c.given;
        // What was stored reads back the same.
        const Reply read = call("GET", STICKERS + "/" + sticker["id"].get<std::string>());
        EXPECT_EQ(read.json()["data"]["sticker"][c.key], c.expected) << c.given;
    }
}

// The limit is 100 characters, not bytes. In UTF-8 "ä" takes two bytes, so the 150 characters sent
// are 225 bytes and the 100 kept are 150 bytes. A cut after 100 bytes would keep only 67
// characters.
TEST_F(StickerViewsTest, names_and_groups_are_cut_by_characters)
{
    std::string long_text;
    for (int i = 0; i < 150; ++i)
        long_text += i % 2 ? "ä" : "b";
    const Value sticker
        = create_sticker(Value::object({{"name", long_text}, {"group", long_text}}));
    std::string first_hundred;
    for (int i = 0; i < 100; ++i)
        first_hundred += i % 2 ? "ä" : "b";
    EXPECT_EQ(sticker["name"], first_hundred);
    EXPECT_EQ(sticker["group"], first_hundred);
}

// A POST to a sticker's own path replaces the record and does not merge into it. Fields absent
// from the body go back to their defaults, so sending only a name also clears the group, colour,
// picture and rotation. Only the id and created_at carry over.
TEST_F(StickerViewsTest, replace_sets_every_field_from_the_body)
{
    save_media<data::ImageFile>(testing::PICTURE_ID, "Bulb", "png", "bulb.png");
    const Value before = create_sticker(json(R"({"name": "Old", "group": "G", "bg_color": "#112233", "rotate_90": true,
        "image_id": ")" + testing::PICTURE_ID + R"("})"));
    const std::string path = STICKERS + "/" + before["id"].get<std::string>();
    // Without the pause both saves could get the same timestamp, and the updated_at check at the
    // end would fail by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // A refused replace changes nothing.
    EXPECT_EQ(call("POST", path, R"({"name": ""})").json(), error("Name is required"));
    EXPECT_EQ(call("POST", path, R"({"name": "X", "image_id": "nope"})").status, 400);
    // The whole record is compared, updated_at included, so a refused replace must not even save
    // the old values again.
    EXPECT_EQ(call("GET", path).json()["data"]["sticker"], before);

    const Reply reply = call("POST", path, R"({"name": "New"})");
    EXPECT_EQ(reply.status, 200);
    const Value after = reply.json()["data"]["sticker"];
    EXPECT_EQ(after["id"], before["id"]);
    EXPECT_EQ(after["name"], "New");
    EXPECT_EQ(after["group"], "");
    EXPECT_EQ(after["bg_color"], "#ffffff");
    EXPECT_EQ(after["image_id"], "");
    EXPECT_EQ(after["rotate_90"], false);
    EXPECT_EQ(after["created_at"], before["created_at"]);
    EXPECT_NE(after["updated_at"], before["updated_at"]);
    EXPECT_EQ(call("GET", path).json()["data"]["sticker"], after);
}

// The lookup comes before the method check: PUT gives 404 for an unknown id but 405 for a stored
// one. Swapping the two steps would turn the PUT row with the unknown id into a 405.
TEST_F(StickerViewsTest, routes_on_an_id_look_the_id_up_first)
{
    const Value sticker = create_sticker(json(R"({"name": "A"})"));
    const Value project = create_project(json("{}"));
    struct Case {
        std::string method, path;
        int status;
    };
    // A single project has no GET route of its own, so a stored project's id gives 405 here,
    // whereas a single sticker can be read by GET. No row deletes or replaces a stored record,
    // which the counts at the end rely on.
    const std::vector<Case> cases{
        {"GET", STICKERS + "/" + UNKNOWN_ID, 404},
        {"POST", STICKERS + "/" + UNKNOWN_ID, 404},
        {"DELETE", STICKERS + "/" + UNKNOWN_ID, 404},
        {"PUT", STICKERS + "/" + UNKNOWN_ID, 404},
        {"PUT", STICKERS + "/" + sticker["id"].get<std::string>(), 405},
        {"PATCH", STICKERS + "/" + sticker["id"].get<std::string>(), 405},
        {"GET", PROJECTS + "/" + UNKNOWN_ID, 404},
        {"POST", PROJECTS + "/" + UNKNOWN_ID, 404},
        {"DELETE", PROJECTS + "/" + UNKNOWN_ID, 404},
        {"GET", PROJECTS + "/" + project["id"].get<std::string>(), 405},
        {"PUT", PROJECTS + "/" + project["id"].get<std::string>(), 405},
        {"PUT", PROJECTS, 405},
    };
    for (const auto& c : cases) {
        const Reply reply = call(c.method, c.path, "{}");
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        if (c.status == 405)
            EXPECT_EQ(reply.json(), error("Method not allowed")) << c.method << " " << c.path;
        else
            EXPECT_EQ(reply.body.find("\"success\""), std::string::npos) << "404 is the plain page";
    }
    EXPECT_EQ(data::KeypadSticker::all().size(), 1u);
    EXPECT_EQ(data::KeypadStickerProject::all().size(), 1u);
}

// Deleting a sticker must also remove each placement that refers to it, and save only the projects
// that had one. Three sheets show the cases: one with two doomed placements around a kept one, one
// left empty, and one that never used the sticker.
TEST_F(StickerViewsTest, deleting_a_sticker_takes_it_off_every_sheet)
{
    // The sticker's id is converted from Value to std::string here, since placement takes text.
    const std::string doomed = create_sticker(json(R"({"name": "Doomed"})"))["id"];
    const std::string kept = create_sticker(json(R"({"name": "Kept"})"))["id"];
    const Value twice = create_project(Value::object({{"name", "Twice"},
        {"project_json", sheet({placement("a", doomed), placement("b", kept), placement("c", doomed, 3)})}}));
    const Value once = create_project(
        Value::object({{"name", "Once"}, {"project_json", sheet({placement("d", doomed)})}}));
    const Value other = create_project(
        Value::object({{"name", "Other"}, {"project_json", sheet({placement("e", kept)})}}));
    // Gives the projects saved again by the delete a timestamp later than their first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const Reply reply = call("DELETE", STICKERS + "/" + doomed);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json(), Value::object({{"success", true}, {"data", {{"id", doomed}}}}));
    EXPECT_FALSE(data::KeypadSticker::exists(doomed));

    const Value projects = call("GET", PROJECTS).json()["data"]["projects"];
    ASSERT_EQ(projects.size(), 3u);
    // The two changed sheets were saved again and lead the list.
    EXPECT_EQ(projects[2], other);
    // The order of the two changed projects is left open, so each is matched by id to its state
    // before the delete.
    for (int i : {0, 1}) {
        const Value& changed = projects[i];
        const Value& before = changed["id"] == twice["id"] ? twice : once;
        EXPECT_NE(changed["updated_at"], before["updated_at"]);
        EXPECT_EQ(changed["created_at"], before["created_at"]);
        if (changed["id"] == twice["id"])
            EXPECT_EQ(changed["project_json"], sheet({placement("b", kept)}));
        else
            EXPECT_EQ(changed["project_json"], sheet({}));
    }
}

// Names and groups sort by byte value, so capitals come before small letters: "C" leads "a", and
// "Zed" leads "apple". A language-aware or case-blind sort would fail here.
TEST_F(StickerViewsTest, library_lists_stickers_by_name_and_groups_once)
{
    EXPECT_EQ(call("GET", STICKERS).json(),
        json(R"({"success": true, "data": {"stickers": [], "groups": []}})"));
    create_sticker(json(R"({"name": "b", "group": "Lights"})"));
    create_sticker(json(R"({"name": "a", "group": "Lights"})"));
    create_sticker(json(R"({"name": "C"})"));
    create_sticker(json(R"({"name": "d", "group": "apple"})"));
    create_sticker(json(R"({"name": "e", "group": "Zed"})"));
    const Value data = call("GET", STICKERS).json()["data"];
    // "Lights" is used twice but listed once, and the empty group of sticker "C" is not listed at
    // all.
    EXPECT_EQ(data["groups"], json(R"(["Lights", "Zed", "apple"])"));
    std::vector<std::string> names;
    for (const auto& sticker : data["stickers"])
        names.push_back(sticker["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b", "d", "e"}));
}

// Unlike a sticker, a project needs no name: an empty one is replaced by a title in the request's
// language. Given text keeps its outer spaces, a number becomes text, and the result is cut to 120
// characters.
TEST_F(StickerViewsTest, project_create_names_and_refusals)
{
    struct Case {
        std::string body, language;
        std::string name;
    };
    const std::string two_hundred(200, 'n');
    const std::vector<Case> cases{
        {"{}", "en", "Untitled sheet"},
        {"{}", "de", "Unbenannter Bogen"},
        {R"({"name": null})", "en", "Untitled sheet"},
        {R"({"name": false})", "en", "Untitled sheet"},
        {R"({"name": 0})", "en", "Untitled sheet"},
        {R"({"name": ""})", "en", "Untitled sheet"},
        {R"({"name": 12})", "en", "12"},
        {R"({"name": "  Spaced  "})", "en", "  Spaced  "},
        {R"({"name": ")" + two_hundred + "\"}", "en", std::string(120, 'n')},
        {R"([{"name": "list"}])", "en", "Untitled sheet"}, // not an object: {}
    };
    for (const auto& c : cases) {
        const Reply reply = call("POST", PROJECTS, c.body, c.language);
        EXPECT_EQ(reply.status, 201) << c.body;
        const Value project = reply.json()["data"]["project"];
        EXPECT_EQ(project["name"], c.name) << c.body;
        EXPECT_EQ(project["project_json"], sheet({})) << c.body;
    }
    // The cases above have stored projects, so the refusals are measured against the present count
    // instead of zero.
    const auto stored = data::KeypadStickerProject::all().size();
    // The empty body is refused as well: a project without settings has to be posted as {}.
    for (const std::string body : {"", "{", "[1,", "\"\xff\""}) {
        const Reply reply = call("POST", PROJECTS, body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.json(), error("Invalid JSON body")) << body;
    }
    EXPECT_EQ(data::KeypadStickerProject::all().size(), stored);
}

// Whatever a client sends as project_json, the reply holds only a "stickers" list whose entries
// have id, sticker_id and copies. Entries that are not objects or that name no stored sticker are
// dropped, and the rest keep their order. Content of the wrong type gives an empty sheet and still
// a 201, not an error.
TEST_F(StickerViewsTest, project_content_is_normalised_on_save)
{
    const std::string face = create_sticker(json(R"({"name": "Face"})"))["id"];
    std::string face_upper = face;
    for (auto& c : face_upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        std::string what;
        Value project_json;
        Value expected; // null: compare ids by shape instead
    };
    const std::string sixty(60, 'i');
    // Copies never drop below 0 or exceed the largest 64-bit integer. A number loses its fraction,
    // so 2.9 gives 2, but text must hold a whole number: " 4 " gives 4 while "2.5" falls back to
    // 1. Ids are cut to 40 characters and may repeat. A sticker_id must match exactly, so the
    // upper-case form is dropped, although a sticker's image_id accepts it. A sheet sent as JSON
    // text is not parsed.
    const std::vector<Case> cases{
        {"copies -3", sheet({placement("p", face, -3)}), sheet({placement("p", face, 0)})},
        {"copies 2.9", sheet({placement("p", face, 2.9)}), sheet({placement("p", face, 2)})},
        {"copies text 4", sheet({placement("p", face, " 4 ")}), sheet({placement("p", face, 4)})},
        {"copies text 2.5", sheet({placement("p", face, "2.5")}), sheet({placement("p", face, 1)})},
        {"copies true", sheet({placement("p", face, true)}), sheet({placement("p", face, 1)})},
        {"copies false", sheet({placement("p", face, false)}), sheet({placement("p", face, 0)})},
        {"copies beyond 64 bits", sheet({placement("p", face, "99999999999999999999999")}),
            sheet({placement("p", face, INT64_MAX)})},
        {"copies 1e30", sheet({placement("p", face, 1e30)}), sheet({placement("p", face, INT64_MAX)})},
        {"copies NaN text", sheet({placement("p", face, "nan")}), sheet({placement("p", face, 1)})},
        {"copies missing", json(R"({"stickers": [{"id": "p", "sticker_id": ")" + face + R"("}]})"),
            sheet({placement("p", face, 1)})},
        {"long id", sheet({placement(sixty, face)}), sheet({placement(std::string(40, 'i'), face)})},
        {"same id twice", sheet({placement("p", face), placement("p", face, 2)}),
            sheet({placement("p", face), placement("p", face, 2)})},
        {"unknown sticker", sheet({placement("p", UNKNOWN_ID), placement("q", face)}), sheet({placement("q", face)})},
        {"upper-case sticker id", sheet({placement("p", face_upper)}), sheet({})},
        {"extra keys", json(R"({"stickers": [{"id": "p", "sticker_id": ")" + face + R"(", "copies": 1, "x": 1}],
            "extra": true})"), sheet({placement("p", face)})},
        {"entry not an object", json(R"({"stickers": [1, "p", null]})"), sheet({})},
        {"stickers not a list", json(R"({"stickers": {"a": 1}})"), sheet({})},
        {"sheet as text", Value(sheet({placement("p", face)}).dump()), sheet({})},
    };
    for (const auto& c : cases) {
        const Value project = create_project(Value::object({{"project_json", c.project_json}}));
        EXPECT_EQ(project["project_json"], c.expected) << c.what;
    }

    // New ids for missing or empty ones: "s_" and 12 hex digits.
    const Value made = create_project(Value::object({{"project_json",
        json(R"({"stickers": [{"sticker_id": ")" + face + R"("}, {"id": "", "sticker_id": ")" + face + R"("},
            {"id": 5, "sticker_id": ")" + face + R"("}]})")}}));
    // Without this check the loop below would pass on an empty list.
    ASSERT_EQ(made["project_json"]["stickers"].size(), 3u);
    for (const auto& p : made["project_json"]["stickers"])
        EXPECT_TRUE(std::regex_match(p["id"].get<std::string>(), std::regex("s_[0-9a-f]{12}"))) << p;
}

// Replacing a project differs from creating one: a name that is not text keeps the stored name,
// and an empty name is accepted as it is. The placements always come from the body, so a body
// without project_json empties the sheet.
TEST_F(StickerViewsTest, project_replace_and_delete)
{
    const std::string face = create_sticker(json(R"({"name": "Face"})"))["id"];
    const Value first = create_project(Value::object({{"name", "First"}, {"project_json", sheet({placement("p", face)})}}));
    const Value second = create_project(Value::object({{"name", "Second"}}));
    const std::string path = PROJECTS + "/" + first["id"].get<std::string>();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    struct Case {
        std::string body;
        std::string name;
        Value content;
    };
    // The rows run in order on the same project, and the last one expects the name stored by the
    // row before it. That name is a space and 130 letters cut to 120 characters, which leaves the
    // space and 119 letters. The body [1] is no object, so it changes no name but still clears the
    // placements.
    const std::vector<Case> cases{
        {R"({"name": 42, "project_json": )" + sheet({placement("q", face, 2)}).dump() + "}", "First",
            sheet({placement("q", face, 2)})},
        {R"({"name": "Renamed"})", "Renamed", sheet({})}, // only a name: the placements go
        {R"({"name": ""})", "", sheet({})},
        {R"({"name": " )" + std::string(130, 'r') + "\"}", " " + std::string(119, 'r'), sheet({})},
        {R"([1])", " " + std::string(119, 'r'), sheet({})},
    };
    std::string last_update = first["updated_at"];
    for (const auto& c : cases) {
        const Reply reply = call("POST", path, c.body);
        EXPECT_EQ(reply.status, 200) << c.body;
        const Value project = reply.json()["data"]["project"];
        EXPECT_EQ(project["name"], c.name) << c.body;
        EXPECT_EQ(project["project_json"], c.content) << c.body;
        EXPECT_EQ(project["created_at"], first["created_at"]);
        EXPECT_NE(project["updated_at"], first["updated_at"]);
    }
    EXPECT_EQ(call("POST", path, "{").json(), error("Invalid JSON body"));

    // The replaced sheet now leads the list.
    const Value listed = call("GET", PROJECTS).json()["data"]["projects"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], first["id"]);
    EXPECT_EQ(listed[1], second);

    const Reply deleted = call("DELETE", path);
    EXPECT_EQ(deleted.json(), Value::object({{"success", true}, {"data", {{"id", first["id"]}}}}));
    EXPECT_EQ(call("GET", PROJECTS).json()["data"]["projects"], Value::array({second}));
    // The sticker that the project had placed earlier stays in the library.
    EXPECT_TRUE(data::KeypadSticker::exists(face));
    // The body is a valid one, so the 404 comes from the id that is now gone.
    EXPECT_EQ(call("POST", path, "{}").status, 404);
}

// The JSON block with element id `id` of the page, read back.
Value embedded(const std::string& html, const std::string& id)
{
    // The tag is matched as exact text, so the page must write its attributes in this order and
    // spacing.
    const std::string open = "<script type=\"application/json\" id=\"" + id + "\">";
    const auto start = html.find(open);
    if (start == std::string::npos)
        return Value("missing " + id);
    const auto from = start + open.size();
    // The block ends at the first closing tag, as in a browser, so a raw one inside the data would
    // cut the JSON short. Without a closing tag, substr simply runs to the end of the page.
    return json(html.substr(from, html.find("</script>", from) - from));
}

TEST_F(StickerViewsTest, designer_page_embeds_its_data)
{
    save_media<data::ImageFile>(testing::PICTURE_ID, "Zebra", "png", "zebra.png");
    save_media<data::ImageFile>("5a1b2c3d-0000-4000-8000-000000000009", "Apple", "png", "apple.png");
    // The name tries to close the script block early and add markup. The page has to escape it so
    // that the raw tag appears nowhere, yet the block must still read back to exactly this text.
    const Value sticker = create_sticker(json(R"({"name": "</script><b>x</b>", "group": "G&H"})"));
    const Value project = create_project(json(R"({"name": "Sheet"})"));

    const Reply page = call("GET", "/keypad_stickers");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.body.find("<b>x</b>"), std::string::npos);
    EXPECT_NE(page.body.find("js/keypad_stickers.js"), std::string::npos);

    EXPECT_EQ(embedded(page.body, "stickers-data"), Value::array({sticker}));
    EXPECT_EQ(embedded(page.body, "sticker-groups-data"), json(R"(["G&H"])"));
    EXPECT_EQ(embedded(page.body, "projects-data"), Value::array({project}));
    // The page also carries the content of a new sheet, in the same form a project created from {}
    // gets.
    EXPECT_EQ(embedded(page.body, "default-project-data"), sheet({}));
    const Value images = embedded(page.body, "image-files-data");
    ASSERT_EQ(images.size(), 2u);
    // "Apple" was saved second but comes first, so pictures are listed by name and not in the
    // order they were saved.
    EXPECT_EQ(images[0]["name"], "Apple");
    EXPECT_EQ(images[1]["id"], testing::PICTURE_ID);
    std::vector<std::string> keys;
    for (const auto& [key, value] : images[0].items())
        keys.push_back(key);
    // Pictures have their own set of keys here: "url" in place of the sticker's "image_url", and
    // no timestamps.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "url", "category", "tags", "catalog_filename"}));

    const Value colors = embedded(page.body, "color-groups-data");
    ASSERT_EQ(colors.size(), 9u);
    EXPECT_EQ(colors[0]["family"], "Reds");
    // The palette's exact colours stay open to change. Only the form is fixed: a name that is not
    // empty and a lower-case hex value of six digits after the #.
    for (const auto& family : colors)
        for (const auto& color : family["colors"]) {
            EXPECT_TRUE(color["name"].is_string() && !color["name"].get<std::string>().empty());
            EXPECT_TRUE(std::regex_match(color["hex"].get<std::string>(), std::regex("#[0-9a-f]{6}"))) << color;
        }

    // The page answers every method and is translated.
    const Reply german = call("POST", "/keypad_stickers", "", "de");
    EXPECT_EQ(german.status, 200);
    EXPECT_NE(german.body.find("Aufkleberbibliothek"), std::string::npos);
    // The quotes are part of the search, so the translated message must stand in the page as a
    // quoted string and not just as visible text.
    EXPECT_NE(german.body.find("\"Bogen gespeichert.\""), std::string::npos);
}

} // namespace
} // namespace corvanta::views
