/*
 * Checks how the JSON of a rule is searched for the things it refers to: devices, states, sounds,
 * pictures and room properties. The walker tests build rules in memory or pass JSON text through
 * refs_of to collect_refs, so they need no database. The RuleUsageTest tests save records and
 * rules through the ViewsTest fixture first and then ask for missing references, list annotations,
 * usages and names. Most expected results are vectors, so the order of the entries is checked as
 * strictly as their content.
 */
#include <gtest/gtest.h>

#include "data/room_records.h"
#include "util/unicode.h"
#include "util/uuid.h"
#include "views/rule_refs.h"
#include "views_fixture.h"

namespace corvanta::views {
namespace {

using testing::json;
using testing::Value;

// Both ids contain hex letters, so upper-casing them gives a different text for the same UUID. The
// tests on letter case depend on that.
const std::string U = "0b7e4a52-9a1c-4f3e-8d2b-5c6a7e8f9012";
const std::string V = "1c8f5b63-ab2d-4a4f-9e3c-6d7b8f9a0123";

// The arguments stand in the order in which the walker visits the parts: events, conditions,
// actions. With the default outputs the call asks for the references alone.
std::vector<RuleRef> refs_of(const std::string& events, const std::string& conditions, const std::string& actions,
    const RefOutputs& outputs = {})
{
    return collect_refs(json(events), json(conditions), json(actions), outputs);
}

TEST(RuleRefWalker, lists_each_reference_once_in_the_order_first_met)
{
    // A case gives the three parts as JSON text; `what` is printed on failure to tell which row
    // broke.
    struct Case {
        const char* what;
        std::string events, conditions, actions;
        std::vector<RuleRef> expected;
    };
    // A state id must have the form of a UUID to count, but it is returned in the spelling of the
    // rule. In the audio row the list U, U, 7, "", V gives U and V. The key order row writes the
    // conditions first in the JSON and still expects the image from the parameters first, so the
    // order comes from the walker and not from the text. Ids under parameters count for pictures
    // alone: the state_id placed there yields nothing.
    const std::vector<Case> cases{
        {"empty rule", "[]", "[]", "[]", {}},
        {"trigger and action on one device",
            R"([{"type": "light", "device_id": "bridge-1", "item_id": "light-7"}])", "[]",
            R"([{"type": "device_action", "device_id": "bridge-1", "item_id": "light-7", "method": "on"}])",
            {{"device", "bridge-1"}}},
        {"state id that is no UUID", "[]", "[]", R"([{"type": "set_state", "state_id": "kitchen"}])", {}},
        {"upper-case state id kept as written", "[]", "[]",
            R"([{"type": "set_state", "state_id": ")" + util::to_upper(U) + R"("}])",
            {{"state", util::to_upper(U)}}},
        {"audio files deduplicated, numbers and empty texts ignored", "[]", "[]",
            R"([{"type": "audio", "file_ids": [")" + U + R"(", ")" + U + R"(", 7, "", ")" + V + R"("]}])",
            {{"audio", U}, {"audio", V}}},
        {"image from image_id and path once; parameters not walked", "[]", "[]",
            R"([{"type": "device_action", "parameters": {"image_id": ")" + U + R"(", "path": ")" + U
                + R"(", "state_id": ")" + V + R"("}}])",
            {{"image", U}}},
        {"a file name under path is no reference", "[]", "[]",
            R"([{"type": "device_action", "parameters": {"path": "pic.png"}}])", {}},
        {"file_ids outside an audio node", "[]", "[]", R"([{"type": "notification", "file_ids": [")" + U + R"("]}])",
            {}},
        {"state met first in an action's own conditions", "[]", "[]",
            R"([{"type": "device_action", "conditions": [[{"type": "state", "state_id": ")" + U
                + R"("}]]}, {"type": "set_state", "state_id": ")" + U + R"("}])",
            {{"state", U}}},
        {"key order of one node: parameters, its conditions, its device", "[]", "[]",
            R"([{"conditions": [[{"type": "state", "state_id": ")" + V
                + R"("}]], "type": "device_action", "device_id": "d1", "parameters": {"image_id": ")" + U + R"("}}])",
            {{"image", U}, {"state", V}, {"device", "d1"}}},
        {"events before conditions before actions",
            R"([{"type": "state_changed", "state_id": ")" + U + R"("}])",
            R"([[{"type": "device", "device_id": "d2"}]])",
            R"([{"type": "set_state", "state_id": ")" + U + R"("}, {"type": "audio", "file_ids": [")" + V + R"("]}])",
            {{"state", U}, {"device", "d2"}, {"audio", V}}},
        {"malformed values passed over", R"({"type": 3})", R"("text")",
            R"([null, 1, {"type": "audio", "file_ids": {"a": 1}}, {"device_id": ""}])", {}},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run shows all the rows that fail.
    for (const auto& c : cases)
        EXPECT_EQ(refs_of(c.events, c.conditions, c.actions), c.expected) << c.what;
}

TEST(RuleRefWalker, fills_only_the_outputs_it_is_given)
{
    // The same sensor item "x" and the same room property appear here and again in the conditions,
    // which lets the test see that duplicates are dropped across the parts.
    const std::string events = R"([{"type": "sensor", "device_id": "awair", "item_id": "x"},
        {"type": "room_property_changed", "room_id": "r1", "property_key": "temperature"},
        {"type": "key_press", "key_code": 4}])";
    const std::string conditions = R"([[{"type": "room_property", "room_id": "r1", "property_key": "temperature"},
        {"type": "room_property", "room_id": "r1", "property_key": ""},
        {"type": "device", "device_id": "awair", "item_id": "x"}]])";
    const std::string actions = R"([{"type": "device_action", "device_id": "d",
        "conditions": [[{"type": "state", "state_id": "s"}]]}])";

    // With no outputs given, the two devices are all that remains: room properties are not
    // RuleRefs, and the state id "s" is dropped because it is no UUID.
    EXPECT_EQ(refs_of(events, conditions, actions), (std::vector<RuleRef>{{"device", "awair"}, {"device", "d"}}));

    // The vector starts with an entry of its own to show that the walker appends to what the
    // caller passes and does not clear it.
    std::vector<std::string> awair{"kept"};
    std::vector<RoomPropertyRef> rooms;
    std::set<std::string> event_types, action_types;
    // The outputs are passed by address and filled during the call; the returned references were
    // checked above and are ignored here.
    refs_of(events, conditions, actions,
        {.awair_out = &awair, .room_prop_out = &rooms, .event_types = &event_types, .action_types = &action_types});
    EXPECT_EQ(awair, (std::vector<std::string>{"kept", "x"}));
    // The pair r1 and temperature occurs in an event and in a condition but is listed once, and
    // the condition with an empty property_key adds nothing.
    EXPECT_EQ(rooms, (std::vector<RoomPropertyRef>{{"r1", "temperature"}}));
    EXPECT_EQ(event_types, (std::set<std::string>{"sensor", "room_property_changed", "key_press"}));
    // "state" is the type of a condition nested inside an action, so the set gathers types from
    // the whole action tree. The types of the rule's own conditions, room_property and device, go
    // into neither set.
    EXPECT_EQ(action_types, (std::set<std::string>{"device_action", "state"}));
}

TEST(RuleRefWalker, uuid_test_accepts_the_lenient_forms_only)
{
    // These are the 32 digits of U without its dashes. The refused texts are made from them: 31
    // digits, 33 digits, and 32 characters of which the first is no hex digit.
    const std::string hex = "0b7e4a529a1c4f3e8d2b5c6a7e8f9012";
    // The cases hold JSON values and not strings, because is_uuid must also answer false for a
    // number and for null instead of throwing.
    const std::vector<std::pair<Value, bool>> cases{
        {U, true},
        {util::to_upper(U), true},
        {hex, true},
        {"{" + U + "}", true},
        {"urn:uuid:" + U, true},
        {"", false},
        {hex.substr(1), false},
        {hex + "0", false},
        {"g" + hex.substr(1), false},
        {12345, false},
        {Value(), false},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(is_uuid(value), expected) << value.dump();
}

// The tests that save records use this fixture; the walker tests above and below do without it
// because they touch no storage.
class RuleUsageTest : public testing::ViewsTest {};

TEST_F(RuleUsageTest, missing_references_compare_ids_as_uuids)
{
    save_media<data::AudioFile>(testing::SOUND_ID, "Bell", "RIFF", "bell.wav");
    save_state(testing::STATE_ID, "Mode", "str", Value("day"));
    // Nothing is saved under this id for any kind, so a reference to it must be reported.
    const std::string gone = "9f000000-0000-4000-8000-000000000009";
    std::string bare = testing::SOUND_ID;
    std::erase(bare, '-');

    // The saved sound is named in upper case and without dashes, and the saved state in braces.
    // All three must be found, which a plain text comparison with the stored ids would not
    // achieve.
    const std::vector<RuleRef> refs{
        {"device", "d1"},
        {"audio", util::to_upper(testing::SOUND_ID)},
        {"audio", gone},
        {"audio", bare},
        {"state", "{" + testing::STATE_ID + "}"},
        {"image", gone},
        {"state", gone},
    };
    // The missing entries keep the order of the input, and the same id is reported once for each
    // kind. The device is left out, since this check does not cover devices.
    EXPECT_EQ(missing_db_refs(refs), (std::vector<RuleRef>{{"audio", gone}, {"image", gone}, {"state", gone}}));
    EXPECT_TRUE(missing_db_refs({{"device", "d1"}}).empty());
    EXPECT_TRUE(missing_db_refs({}).empty());
}

TEST_F(RuleUsageTest, rule_list_annotations)
{
    data::Room room;
    room.name = "Hall";
    room.save();
    // No sound, state or room is saved under these three ids, so the rule below refers to records
    // that do not exist.
    const std::string gone_sound = "9f000000-0000-4000-8000-000000000001";
    const std::string gone_state = "9f000000-0000-4000-8000-000000000002";
    const std::string gone_room = "9f000000-0000-4000-8000-000000000003";
    // save_rule takes the actions before the conditions, unlike refs_of above. The sound is named
    // twice in different letter case, the saved room once in upper case and once as stored, and
    // the conditions name two unknown rooms.
    const auto rule = save_rule("Everything",
        json(R"([{"type": "key_press", "key_code": 1, "key_name": "a"},
            {"type": "room_property_changed", "room_id": ")" + util::to_upper(room.id) + R"(", "property_key": "temperature"},
            {"type": "room_property_changed", "room_id": ")" + room.id + R"(", "property_key": "humidity"}])"),
        json(R"([{"type": "audio", "file_ids": [")" + gone_sound + R"(", ")" + util::to_upper(gone_sound) + R"("]},
            {"type": "set_state", "state_id": ")" + gone_state + R"("},
            {"type": "device_action", "device_id": "awair", "item_id": "m1"},
            {"type": "device_action", "device_id": "awair", "item_id": "m2"}])"),
        json(R"([[{"type": "room_property", "room_id": ")" + gone_room + R"(", "property_key": "co2"},
            {"type": "room_property", "room_id": "9f000000-0000-4000-8000-00000000000a", "property_key": "co2"}]])"));

    // Wrapping the text in angle brackets makes it visible in the expected issues that the message
    // went through the translator.
    const auto translate = [](std::string_view id) { return "<" + std::string(id) + ">"; };
    // The set holds the known rooms. The upper-case spelling of the saved room raises no issue
    // below, so the lookup does not depend on letter case.
    const auto notes = enrich_rule_for_list(rule, {room.id}, translate);
    EXPECT_EQ(notes.device_ref_ids, (std::vector<std::string>{"awair"}));
    EXPECT_EQ(notes.awair_sensor_item_ids, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_TRUE(notes.uses_keyboard);
    EXPECT_TRUE(notes.uses_audio);
    // The pairs come in walking order, events before conditions, with the room ids spelled as in
    // the rule and a comma between pairs but none at the end.
    EXPECT_EQ(notes.room_property_refs_csv, util::to_upper(room.id) + ":temperature," + room.id + ":humidity,"
            + gone_room + ":co2,9f000000-0000-4000-8000-00000000000a:co2");
    // The two spellings of the lost sound give two audio entries, whereas the two unknown rooms
    // give a single room entry.
    EXPECT_EQ(notes.missing_issues, (std::vector<IssueEntry>{{"audio", "<Missing audio>"},
                                        {"audio", "<Missing audio>"}, {"state", "<Missing state>"},
                                        {"room", "<Missing room>"}}));

    // An audio action with an empty file list still sets uses_audio, so the flag follows the type
    // of the action and not the files it names.
    const auto quiet = save_rule("Quiet", json(R"([{"type": "time"}])"),
        json(R"([{"type": "audio", "file_ids": []}, {"type": "notification"}])"));
    // The translator may be left out when the caller has none to give.
    const auto plain = enrich_rule_for_list(quiet, {});
    EXPECT_FALSE(plain.uses_keyboard);
    EXPECT_TRUE(plain.uses_audio);
    EXPECT_EQ(plain.room_property_refs_csv, "");
    EXPECT_TRUE(plain.missing_issues.empty());
    // The text comparison fixes the key order, and it shows that empty lists are written as []
    // rather than omitted.
    EXPECT_EQ(plain.to_json().dump(), R"({"device_ref_ids":[],"awair_sensor_item_ids":[],"uses_keyboard":false,)"
                                      R"("uses_audio":true,"room_property_refs_csv":"","missing_issues":[]})");
}

TEST_F(RuleUsageTest, rules_using_a_record_or_a_device_item)
{
    const std::string screen = "7d000000-0000-4000-8000-000000000001";
    // The rules are saved in the order b, a, c, so the expected order a, b shows that the result
    // is sorted by name.
    save_rule("b uses upper", json(R"([{"type": "time"}])"),
        json(R"([{"type": "set_state", "state_id": ")" + util::to_upper(U) + R"("}])"));
    // This rule holds the device item in two actions and must still be listed once.
    save_rule("a uses in parameters", json(R"([{"type": "time"}])"),
        json(R"([{"type": "device_action", "device_id": "virtual_screen", "item_id": ")" + screen
            + R"(", "parameters": {"image_id": ")" + U + R"("}},
            {"type": "device_action", "device_id": "virtual_screen", "item_id": ")" + screen + R"("}])"));
    // Device id and item id both occur in this rule, but in different objects, so it does not use
    // the item.
    save_rule("c split", json(R"([{"type": "light", "device_id": "virtual_screen", "item_id": "x"}])"),
        json(R"([{"type": "notification", "item_id": ")" + screen + R"("}])"));

    const auto names = [](const std::vector<UsageEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries)
            out.push_back(entry.name);
        return out;
    };
    EXPECT_EQ(names(rules_using(U)), (std::vector<std::string>{"a uses in parameters", "b uses upper"}));
    EXPECT_EQ(names(rules_using_device_item("virtual_screen", screen)),
        (std::vector<std::string>{"a uses in parameters"}));
    // The search goes down through objects and lists, but both ids must sit side by side in the
    // same object. In the next line they are one level apart, which gives false.
    EXPECT_TRUE(json_has_device_item(json(R"({"x": [{"device_id": "d", "item_id": "i"}]})"), "d", "i"));
    EXPECT_FALSE(json_has_device_item(json(R"({"device_id": "d", "x": {"item_id": "i"}})"), "d", "i"));
}

TEST(RuleRefWalker, device_items_stand_in_one_object_and_come_once_in_the_order_first_met)
{
    // The rule is filled in memory and not saved, since device_item_refs reads nothing but its
    // three parts.
    data::Rule rule;
    // An empty or absent item_id gives no reference, so of these three events the first alone
    // counts.
    rule.events = json(R"([{"type": "light", "device_id": "hue", "item_id": "light-1"},
        {"type": "switch", "device_id": "hue", "item_id": ""},
        {"type": "time", "device_id": "hue"}])");
    rule.conditions = json(R"([[{"type": "device", "device_id": "awair", "item_id": "awair-1", "attribute": "co2"},
        {"type": "device", "device_id": 7, "item_id": "light-2"}]])");
    // Here the walk does enter the parameters, down to the nested target, in contrast to the state
    // ids in collect_refs. light-1 was met in the events and is not listed again.
    rule.actions = json(R"([{"type": "device_action", "device_id": "hue", "item_id": "light-1", "method": "turn_on_light",
            "conditions": [[{"type": "device", "device_id": "virtual_screen", "item_id": "s-1"}]]},
        {"type": "device_action", "device_id": "divoom", "item_id": "pix-1",
            "parameters": {"target": {"device_id": "hue", "item_id": "plug-1"}}}])");
    // Conditions nested in the first action come before the second action, and an object's own
    // pair comes before those nested in it: pix-1, then plug-1.
    EXPECT_EQ(device_item_refs(rule), (std::vector<DeviceItemRef>{{"hue", "light-1"}, {"awair", "awair-1"},
                                          {"virtual_screen", "s-1"}, {"divoom", "pix-1"}, {"hue", "plug-1"}}));

    // A new rule whose parts were not set must give an empty list and not an error.
    data::Rule empty;
    EXPECT_TRUE(device_item_refs(empty).empty());
}

TEST(RuleRefWalker, device_commands_are_those_of_the_device_actions_each_once)
{
    data::Rule rule;
    // The event carries a complete device, item and method, yet it adds no command because events
    // are not searched for commands.
    rule.events = json(R"([{"type": "light", "device_id": "hue", "item_id": "light-1", "method": "turn_on_light"}])");
    // Of the six actions two commands remain. An empty method, a type other than device_action, a
    // repeated triple and a device_id that is a number each drop one.
    rule.actions = json(R"([{"type": "device_action", "device_id": "hue", "item_id": "light-1", "method": "turn_on_light"},
        {"type": "device_action", "device_id": "hue", "item_id": "light-1", "method": ""},
        {"type": "notification", "device_id": "hue", "item_id": "light-1", "method": "turn_off_light"},
        {"type": "device_action", "device_id": "divoom", "item_id": "pix-1", "method": "playgif"},
        {"type": "device_action", "device_id": "hue", "item_id": "light-1", "method": "turn_on_light"},
        {"type": "device_action", "device_id": 7, "item_id": "light-2", "method": "toggle"}])");
    EXPECT_EQ(device_command_refs(rule),
        (std::vector<DeviceCommandRef>{{"hue", "light-1", "turn_on_light"}, {"divoom", "pix-1", "playgif"}}));
    EXPECT_TRUE(device_command_refs(data::Rule{}).empty());
}

TEST_F(RuleUsageTest, resource_names_and_room_states)
{
    save_media<data::AudioFile>(testing::SOUND_ID, "Bell", "RIFF", "bell.wav");
    save_state(testing::STATE_ID, "Temp", "float", Value(20.5));
    EXPECT_EQ(resource_name("audio", testing::SOUND_ID), "Bell");
    EXPECT_EQ(resource_name("state", util::to_upper(testing::STATE_ID)), "Temp");
    // The id belongs to a saved sound, so asking for a picture with it finds nothing: the kind
    // decides where the lookup goes.
    EXPECT_EQ(resource_name("image", testing::SOUND_ID), std::nullopt);
    // An unknown kind gives no name without the id being parsed, whereas a known kind with a
    // malformed id throws, as the next line checks.
    EXPECT_EQ(resource_name("sticker", "not even a uuid"), std::nullopt);
    EXPECT_THROW(resource_name("audio", "nope"), util::UuidError);

    // A state is already saved at this point, but it counts as a room state only once a link joins
    // it to a room property.
    EXPECT_TRUE(all_room_state_ids().empty());
    data::Room room;
    room.name = "Hall";
    room.save();
    data::RoomPropertyState link;
    link.room_id = room.id;
    link.property_key = "temperature";
    link.state_id = testing::STATE_ID;
    link.save();
    EXPECT_EQ(all_room_state_ids(), (std::set<std::string>{testing::STATE_ID}));
}

} // namespace
} // namespace corvanta::views
