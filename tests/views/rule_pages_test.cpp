// The rule pages and the rule row actions on a real listener on 127.0.0.1:
// the list page with its annotations and states, the editor page with the
// stored rule embedded safely, and the copy, toggle and delete replies.
#include <chrono>

#include <gtest/gtest.h>
#include <httplib.h>

#include "data/app_settings.h"
#include "data/database.h"
#include "data/room_records.h"
#include "loopback_views_test.h"
#include "util/unicode.h"
#include "util/uuid.h"
#include "views/rule_pages.h"

namespace corvanta::views {
namespace {

using testing::json;
using testing::Value;

// A well-formed id that no test here stores. It stands for an absent rule in paths and for an
// absent room in a condition, so the lookup itself has to fail, not the parsing of the id.
const std::string MISSING_ID = "0badc0de-0000-4000-8000-00000000dead";

// Needed for characters of several bytes, which the std::string fill constructor cannot repeat. A
// count of zero or less gives an empty string.
std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

bool has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

// Serves the rule pages afresh for each test and offers helpers that store rules and states
// directly, past the views. Requests then go through get and post, and tests compare the reply
// with what the data classes read back.
class RulePagesTest : public testing::LoopbackViewsTest {
protected:
    void SetUp() override
    {
        testing::LoopbackViewsTest::SetUp();
        serve(rule_page_views());
    }

    // The body is empty because the row actions take what they need from the path. The headers
    // bring the token as well as the language.
    httplib::Result post(const std::string& path, const std::string& language = "en")
    {
        return m_client->Post(path, headers(language), "", "text/plain");
    }
    httplib::Result get(const std::string& path, const std::string& language = "en")
    {
        return m_client->Get(path, headers(language));
    }

    // A room whose temperature is backed by a state of group "Rooms only".
    static data::State room_temperature_state()
    {
        data::Room room;
        room.name = "Kitchen";
        room.save();
        data::State state = save_state(testing::STATE_ID, "Kitchen temperature", "float", Value(21.5));
        state.group = "Rooms only";
        state.save();
        // This row is what ties the state to the room. The tests on groups and on the list page
        // expect a state tied this way to be left out, so without it "Rooms only" would count as
        // an ordinary group. Room and state are saved first because the link stores both ids.
        data::RoomPropertyState link;
        link.room_id = room.id;
        link.property_key = "temperature";
        link.state_id = state.id;
        link.save();
        return state;
    }

    // Makes a small rule with one time event and no actions. Pass a creation time when a test
    // depends on the order of rules; otherwise created_at is empty when save is called.
    static data::Rule stored_rule(const std::string& name, const std::string& group = {}, bool enabled = true,
        std::optional<util::Timestamp> created = std::nullopt)
    {
        data::Rule rule;
        rule.name = name;
        rule.group = group;
        rule.is_enabled = enabled;
        rule.events = json(R"([{"type": "time"}])");
        rule.actions = json("[]");
        rule.created_at = created;
        rule.save();
        return rule;
    }

};

TEST_F(RulePagesTest, row_actions_check_method_then_rule)
{
    const data::Rule rule = stored_rule("Porch light");
    struct Case {
        std::string what;
        std::string method;
        std::string path;
        int status;
        std::string body; // empty: not a JSON reply
    };
    // The second row proves the order of the checks: method and rule are both wrong, and the
    // answer is 405, not 404. The rows with an upper-case or unhyphenated id spell the stored
    // rule's id differently and still get 404, but not as JSON, unlike a well-formed id of no
    // rule.
    const std::vector<Case> cases{
        {"GET on delete", "GET", "/rules/" + rule.id + "/delete", 405,
            R"({"success": false, "error": "Method not allowed"})"},
        {"GET on copy of no rule", "GET", "/rules/" + MISSING_ID + "/copy", 405,
            R"({"success": false, "error": "Method not allowed"})"},
        {"toggle of no rule", "POST", "/rules/" + MISSING_ID + "/toggle", 404,
            R"({"success": false, "error": "Not found"})"},
        {"delete of no rule", "POST", "/rules/" + MISSING_ID + "/delete", 404,
            R"({"success": false, "error": "Not found"})"},
        {"upper-case id", "POST", "/rules/" + util::to_upper(rule.id) + "/toggle", 404, ""},
        {"unhyphenated id", "POST", "/rules/" + util::Uuid::parse(rule.id).hex() + "/copy", 404, ""},
        {"edit of no rule", "GET", "/rules/" + MISSING_ID + "/edit", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = c.method == "GET" ? get(c.path) : post(c.path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        // An empty body in the table means that only the status and the absence of a JSON content
        // type are checked, not that the reply is empty.
        if (c.body.empty()) {
            EXPECT_NE(reply->get_header_value("Content-Type"), "application/json");
        } else {
            EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
            EXPECT_EQ(reply->body, c.body);
        }
    }
    // No request above may have had an effect. A copy made for the unhyphenated id would raise the
    // count to 2, and a toggle done for the upper-case id would have switched the rule off.
    EXPECT_EQ(data::Rule::all().size(), 1u);
    EXPECT_TRUE(data::Rule::find(rule.id)->is_enabled);
}

TEST_F(RulePagesTest, toggle_flips_the_stored_switch_and_answers_it)
{
    data::Rule rule = stored_rule("Porch light");
    // A count other than zero, so that the last check can tell whether toggling resets or
    // overwrites the rest of the rule.
    rule.execution_count = 7;
    rule.save();
    // The rule starts enabled, so three toggles give false, true, false. Going both ways shows
    // that the view flips the stored value and does not just switch off.
    for (const bool expected : {false, true, false}) {
        const auto reply = post("/rules/" + rule.id + "/toggle");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, std::string(R"({"success": true, "is_enabled": )") + (expected ? "true" : "false") + "}");
        EXPECT_EQ(data::Rule::find(rule.id)->is_enabled, expected);
    }
    EXPECT_EQ(data::Rule::find(rule.id)->execution_count, 7);
}

TEST_F(RulePagesTest, delete_removes_the_rule_and_answers_its_id)
{
    // A second rule shows that the delete is limited to the id in the path.
    const data::Rule kept = stored_rule("Kept");
    const data::Rule gone = stored_rule("Gone");
    const auto reply = post("/rules/" + gone.id + "/delete");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"success": true, "rule_id": ")" + gone.id + "\"}");
    EXPECT_FALSE(data::Rule::exists(gone.id));
    EXPECT_TRUE(data::Rule::exists(kept.id));
}

TEST_F(RulePagesTest, copy_keeps_what_the_rule_does_and_starts_its_counters_afresh)
{
    // Nearly every field gets a value of its own, so that one forgotten by the copy shows up as a
    // difference. The counter and the last run are set for the opposite reason: the copy must not
    // take them over.
    data::Rule source;
    source.name = "Porch light";
    source.description = "At dusk";
    source.group = "Outside";
    source.is_enabled = false;
    source.rule_version = "0.0.1";
    source.events = json(R"([{"type": "state_changed", "state_id": ")" + testing::STATE_ID + R"("}])");
    source.actions = json(R"([{"type": "audio", "file_ids": [], "conditions": []}])");
    source.conditions = json(R"([[{"type": "delay", "seconds": 0}]])");
    source.execution_count = 12;
    source.last_executed = util::Timestamp::from_civil({2025, 1, 2, 3, 4, 5, 0, 0});
    source.save();

    const auto reply = post("/rules/" + source.id + "/copy");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    const Value body = util::parse_json(reply->body);
    EXPECT_EQ(body["success"], true);
    // The new id is known only from the reply, so the copy is looked up by it and then compared
    // field by field with the source.
    const std::string copy_id = body["rule_id"].get<std::string>();
    EXPECT_NE(copy_id, source.id);
    const auto copy = data::Rule::find(copy_id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name, "Porch light - Copy (1)");
    EXPECT_EQ(copy->description, source.description);
    EXPECT_EQ(copy->group, source.group);
    EXPECT_FALSE(copy->is_enabled);
    EXPECT_EQ(copy->rule_version, "0.0.1");
    EXPECT_EQ(copy->events, source.events);
    EXPECT_EQ(copy->actions, source.actions);
    EXPECT_EQ(copy->conditions, source.conditions);
    EXPECT_EQ(copy->execution_count, 0);
    EXPECT_FALSE(copy->last_executed);
    // With the newest rule first, the copy leads the list, so it ranks as created after its
    // source.
    EXPECT_EQ(data::Rule::all(data::Rule::Order::CreatedNewestFirst).front().id, copy_id);
}

TEST_F(RulePagesTest, copy_names_drop_english_suffixes_and_take_the_first_free_number)
{
    // The limit is 100 characters. " - Copy (1)" takes 11, so a full-width name keeps 89 of its
    // own; with a two-digit number the suffix takes 12 and 88 are left.
    const std::string hundred(100, 'x');
    struct Case {
        std::string what;
        std::vector<std::string> stored; // other rules present besides the source
        std::string source;
        std::string expected;
    };
    // Suffixes are stripped before numbering: "Porch light - Copy (2) - Copy (7)" shrinks to
    // "Porch light", and as number 1 is taken by the stored rule, the result is number 2. The
    // digit in the "Lamp" row is a non-ASCII decimal digit, U+0663, and is stripped as well. In
    // the last row, 50 + 39 + 11 makes 100 characters but 139 bytes, so a cut by bytes would
    // shorten the name too much.
    const std::vector<Case> cases{
        {"plain", {}, "Porch light", "Porch light - Copy (1)"},
        {"copy of a copy", {}, "Porch light - Copy (1)", "Porch light - Copy (2)"},
        {"chained suffixes", {"Porch light - Copy (1)"}, "Porch light - Copy (2) - Copy (7)",
            "Porch light - Copy (2)"},
        {"lower-case suffix is no suffix", {}, "Porch light - copy (1)", "Porch light - copy (1) - Copy (1)"},
        {"other decimal digits", {}, "Lamp - Copy (\xd9\xa3)", "Lamp - Copy (1)"},
        {"white space around", {}, "  Lamp \t", "Lamp - Copy (1)"},
        {"only white space", {}, "   ", "Rule - Copy (1)"},
        {"empty", {"Rule - Copy (1)"}, "", "Rule - Copy (2)"},
        {"full width", {}, hundred, std::string(89, 'x') + " - Copy (1)"},
        {"full width, two digits",
            {std::string(89, 'x') + " - Copy (1)", std::string(89, 'x') + " - Copy (2)",
                std::string(89, 'x') + " - Copy (3)", std::string(89, 'x') + " - Copy (4)",
                std::string(89, 'x') + " - Copy (5)", std::string(89, 'x') + " - Copy (6)",
                std::string(89, 'x') + " - Copy (7)", std::string(89, 'x') + " - Copy (8)",
                std::string(89, 'x') + " - Copy (9)"},
            hundred, std::string(88, 'x') + " - Copy (10)"},
        {"characters, not bytes", {}, std::string(50, 'x') + repeat("\xc3\xa4", 50),
            std::string(50, 'x') + repeat("\xc3\xa4", 39) + " - Copy (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must start with no rules, because names left by an earlier one would occupy
        // numbers and shift the expected result.
        data::connection().exec("DELETE FROM baseapp_rule");
        // The source is stored too, so its own name counts as taken. That is why copying "Porch
        // light - Copy (1)" gives number 2 with no other rule present.
        stored_rule(c.source);
        for (const auto& name : c.stored)
            stored_rule(name);
        EXPECT_EQ(copy_rule_name(c.source), c.expected);
        // Counted in code points, as the limit is; the byte length may be larger.
        EXPECT_LE(util::code_point_count(copy_rule_name(c.source)), 100u);
    }
}

TEST_F(RulePagesTest, copy_name_carries_the_suffix_of_the_request_language)
{
    // The name has no suffix yet, so the first copy shows just which word the request language
    // adds.
    const data::Rule source = stored_rule("Licht");
    const auto reply = post("/rules/" + source.id + "/copy", "de");
    ASSERT_TRUE(reply);
    const auto first = data::Rule::find(util::parse_json(reply->body)["rule_id"].get<std::string>());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "Licht - Kopie (1)");
    // Only the English suffix is recognised, so a copy of the copy appends again.
    const auto again = post("/rules/" + first->id + "/copy", "de");
    ASSERT_TRUE(again);
    EXPECT_EQ(data::Rule::find(util::parse_json(again->body)["rule_id"].get<std::string>())->name,
        "Licht - Kopie (1) - Kopie (1)");
}

TEST_F(RulePagesTest, group_names_are_distinct_sorted_and_leave_out_room_states)
{
    stored_rule("a", "lights");
    stored_rule("b", "Lights");
    stored_rule("c", "");
    stored_rule("d", "lights");
    stored_rule("e", " x");
    // Sorted by character code: the space is 32, L is 76 and l is 108. The two "lights" rules
    // merge, "Lights" stays separate because case matters, and the empty group is dropped.
    EXPECT_EQ(rule_group_names(), (std::vector<std::string>{" x", "Lights", "lights"}));

    // Stored only for its effect: its group "Rooms only" must not appear among the state groups
    // below.
    const data::State room_state = room_temperature_state();
    data::State shared = save_state("5a1b2c3d-0000-4000-8000-0000000000a1", "Mode", "str", Value("day"));
    shared.group = "Home";
    shared.save();
    save_state("5a1b2c3d-0000-4000-8000-0000000000a2", "Flag", "bool", Value(false));
    EXPECT_EQ(state_group_names(), (std::vector<std::string>{"Home"}));
}

TEST_F(RulePagesTest, list_page_shows_rules_newest_first_with_their_missing_references)
{
    const data::State room_state = room_temperature_state();
    const data::State mode = save_state("5a1b2c3d-0000-4000-8000-0000000000a1", "Mode", "str", Value("day"));

    // Both creation times are fixed, a month apart, so the order of the rows does not hang on how
    // fast the two saves follow each other.
    data::Rule older = stored_rule("Older <b>rule</b>", "Evening", true, util::Timestamp::from_civil({2025, 1, 1, 0, 0, 0, 0, 0}));
    data::Rule newer = stored_rule("Newer", "", false, util::Timestamp::from_civil({2025, 2, 1, 0, 0, 0, 0, 0}));
    // The state id is written in upper case on purpose. The page must still match it to the stored
    // state, print it in its stored spelling and not report it as missing.
    newer.events = json(R"([{"type": "key_press", "key_code": 1, "key_name": "a"},
        {"type": "state_changed", "state_id": ")" + util::to_upper(mode.id) + R"("}])");
    // No audio file with this id is stored in the test, so the row has to carry the missing audio
    // badge.
    newer.actions = json(R"([{"type": "audio", "file_ids": [")" + testing::SOUND_ID + R"("], "conditions": []}])");
    // The room does not exist, which calls for the missing room badge, while the reference itself
    // is still listed as room id and property key.
    newer.conditions = json(R"([[{"type": "room_property", "room_id": ")" + MISSING_ID
        + R"(", "property_key": "humidity", "value": 1, "operator": ">"}]])");
    newer.save();

    // Each entry gives a language, the texts that must appear and those that must not. The absent
    // texts matter as much: no empty group badge for the ungrouped rule, no last run for rules
    // that never ran, and no room state offered by name or group, although its id is on the page
    // with its property key.
    for (const auto& [language, shown, absent] : std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>>{
             {"en",
                 {"<title>Rules · Tarnwick Corvanta</title>", "id=\"rule-count\">2</span>", "Older &lt;b&gt;rule&lt;/b&gt;",
                     "data-kind=\"audio\">Missing audio</span>", "data-kind=\"room\">Missing room</span>",
                     "data-uses=\"keyboard\"", "data-uses=\"audio\"", "data-state-ids=\"" + mode.id + "\"",
                     "data-room-properties=\"" + MISSING_ID + ":humidity\"", "<span class=\"state-name\">Mode</span>",
                     "data-state-id=\"" + room_state.id + "\" data-key=\"temperature\"",
                     "/rules/" + newer.id + "/toggle", "/static/js/rule_list.js",
                     "<span class=\"badge rule-group\">Evening</span>"},
                 {"Older <b>rule", "data-kind=\"state\"", "<span class=\"badge rule-group\"></span>", "Last run", "<option value=\"Rooms only\">",
                     "<span class=\"state-name\">Kitchen temperature</span>"}},
             {"de", {"data-kind=\"audio\">Audio fehlt</span>", "data-kind=\"room\">Raum fehlt</span>"}, {}},
         }) {
        SCOPED_TRACE(language);
        const auto reply = get("/rules", language);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200);
        for (const auto& text : shown)
            EXPECT_TRUE(has(reply->body, text)) << text;
        for (const auto& text : absent)
            EXPECT_FALSE(has(reply->body, text)) << text;
        // The second marker has no closing quote because the rest of that name contains markup and
        // appears escaped.
        EXPECT_LT(reply->body.find("data-rule-name=\"Newer\""), reply->body.find("data-rule-name=\"Older"));
    }

    // The states the script starts from, room states left out.
    const auto page = get("/rules")->body;
    const std::string open = "<script type=\"application/json\" id=\"states-data\">";
    const auto begin = page.find(open) + open.size();
    // Takes the text between the opening tag and the next closing tag and parses it as the page's
    // script would. Two states are stored, but only the one without a room may be in it.
    const Value states = util::parse_json(page.substr(begin, page.find("</script>", begin) - begin));
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["id"], mode.id);
    EXPECT_EQ(states[0]["value"], "day");
}

TEST_F(RulePagesTest, list_rows_carry_the_last_run_instant_and_the_device_items_and_commands_for_the_script)
{
    data::Rule rule = stored_rule("Ran");
    // 14:48:44.519576 at UTC+1 is 13:48 UTC.
    rule.last_executed = util::Timestamp::from_civil({2026, 12, 17, 14, 48, 44, 519576, 0}, std::chrono::hours(1));
    rule.actions = json(R"([{"type": "device_action", "device_id": "hue", "item_id": "light-1", "method": "turn_on_light"}])");
    rule.save();
    // A rule without runs or device actions, which supplies the rows with empty lists that are
    // checked below.
    stored_rule("Never ran");

    const auto reply = get("/rules");
    ASSERT_TRUE(reply);
    const std::string& page = reply->body;
    // The cast drops the part below a millisecond: 519576 microseconds become 519 milliseconds.
    // The expected number is derived from the stored instant, so the UTC+1 offset is already taken
    // out.
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        rule.last_executed->instant().time_since_epoch()).count();
    EXPECT_TRUE(has(page, "data-epoch-ms=\"" + std::to_string(ms) + "\">2026-12-17 13:48 UTC</span>")) << page;
    EXPECT_FALSE(has(page, "519576"));
    // The list is JSON inside an HTML attribute, so its quotes have to appear as entities. One
    // device action yields a pair of device and item here, and the same pair plus the method in
    // the commands below.
    EXPECT_TRUE(has(page, "data-device-items=\"[[&quot;hue&quot;,&quot;light-1&quot;]]\"")) << page;
    EXPECT_TRUE(has(page, "data-device-items=\"[]\""));
    EXPECT_TRUE(has(page, "data-device-commands=\"[[&quot;hue&quot;,&quot;light-1&quot;,&quot;turn_on_light&quot;]]\""))
        << page;
    EXPECT_TRUE(has(page, "data-device-commands=\"[]\""));
}

TEST_F(RulePagesTest, empty_list_page)
{
    const auto reply = get("/rules");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(has(reply->body, "id=\"rule-count\">0</span>"));
    // With no states the block still holds an empty array, so a script that parses it gets valid
    // JSON.
    EXPECT_TRUE(has(reply->body, "id=\"states-data\">[]</script>"));
}

TEST_F(RulePagesTest, editor_pages_embed_the_rule_so_no_text_can_end_its_script_block)
{
    // Saved before the rule of group "Alpha", so the option order checked below comes from sorting
    // and not from the order of saving.
    stored_rule("Other", "Zeta");
    data::Rule rule;
    rule.name = "</script><script>alert(1)</script> Küche";
    rule.description = "a & b";
    rule.group = "Alpha";
    rule.is_enabled = false;
    // An HTML comment opener can change where a browser ends a script block, so it needs escaping
    // just like the closing tag in the name.
    rule.events = json(R"([{"type": "time", "note": "<!--"}])");
    rule.actions = json("[]");
    rule.save();

    const auto created = get("/rules/create");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 200);
    EXPECT_TRUE(has(created->body, "<option value=\"Alpha\"></option><option value=\"Zeta\"></option>"));
    // A new rule has nothing to embed, so the create page must come without the data block.
    EXPECT_FALSE(has(created->body, "id=\"rule-data\""));

    const auto edit = get("/rules/" + rule.id + "/edit");
    ASSERT_TRUE(edit);
    ASSERT_EQ(edit->status, 200);
    const std::string expected = R"({"id": ")" + rule.id
        + R"(", "name": "\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e K\u00fcche", )"
          R"("description": "a \u0026 b", "group": "Alpha", "is_enabled": false, )"
          R"("events": [{"type": "time", "note": "\u003c!--"}], "actions": [], "conditions": []})";
    EXPECT_TRUE(has(edit->body, "<script type=\"application/json\" id=\"rule-data\">" + expected + "</script>"))
        << edit->body;
    EXPECT_FALSE(has(edit->body, "</script><script>alert(1)"));
    // Parsing undoes the escapes, so this shows that they change only the spelling: the editor's
    // script gets the same values that rule_editor_data builds from the stored rule.
    EXPECT_EQ(util::parse_json(expected), rule_editor_data(*data::Rule::find(rule.id)));
}

} // namespace
} // namespace corvanta::views
