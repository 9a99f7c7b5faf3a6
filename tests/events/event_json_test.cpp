/*
 * Pins the written forms of event records by comparing them with exact literal strings, so key
 * order, spacing, number format and the handling of null are all part of what is checked. An event
 * goes through to_json_mapping (null kept by default), to_json_text (null left out) or
 * to_log_text. The JSON output is then handed to EventAdapter::parse, and the parsed event is
 * written again to show that nothing was lost. Tables of cases carry most of the checks, and short
 * tests cover what does not fit a row, such as NaN and key presses. The tests share only two small
 * helpers and no state, so they can run in any order.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "events/event.h"
#include "util/json_text.h"

namespace corvanta::events {
namespace {

using util::Value;

std::string dump(const Value& value) { return util::dump_json(value, {.indent = std::nullopt, .compact = true}); }

// Gives a press a time, which the two-argument ButtonPress used elsewhere leaves null. The text
// need not match the output character for character: 03:02:01.25+02:00 is expected back as
// 03:02:01.250000+02:00, while a time with whole seconds gets no fraction. The offset is kept and
// not converted to UTC.
ButtonPress press_at(const char* type, const char* button, const char* iso)
{
    return ButtonPress(type, button, util::Timestamp::parse_iso(iso));
}

// Compares the two JSON forms side by side, in one direction only. Reading back is left to the
// tests further down.
TEST(EventJsonTest, mapping_forms_and_text_forms)
{
    // One event with its two expected forms. The strings are plain pointers, but the actual side
    // is a std::string, so the comparison is by content and not by address.
    struct Case {
        Event event;
        const char* mapping;      // full mapping, null kept
        const char* text;         // compact text form, null left out
    };
    // Null is treated differently by depth. An empty field of the event is dropped from the text
    // form, and so is one inside last_event: a press without a time loses its updated key. Null
    // inside the free-form value of a state change is data and stays, as in
    // {"b":null,"a":[1,2.0]}. An action result omits an unset skipped even in the full mapping.
    // Whole floats keep their fraction, so 50.0 and 2.0 must not turn into 50 and 2, while 366
    // stays an integer. A single-element list such as minute [0] stays a list.
    const Case cases[] = {
        {TimeEvent{},
            R"({"type":"time","year":"*","month":"*","day":"*","hour":"*","minute":"*","day_of_week":"*"})",
            R"({"type":"time","year":"*","month":"*","day":"*","hour":"*","minute":"*","day_of_week":"*"})"},
        {TimeEvent{.hour = {7, 8}, .minute = {0}},
            R"({"type":"time","year":"*","month":"*","day":"*","hour":[7,8],"minute":[0],"day_of_week":"*"})",
            R"({"type":"time","year":"*","month":"*","day":"*","hour":[7,8],"minute":[0],"day_of_week":"*"})"},
        {LightEvent{.device_id = "d", .item_id = "i", .is_on = true, .brightness = 50.0,
             .color_xy = ColorXY{{"x", 0.3}, {"y", 0.25}}, .color_temperature = 366},
            R"({"type":"light","device_id":"d","item_id":"i","is_on":true,"brightness":50.0,)"
            R"("color_xy":{"x":0.3,"y":0.25},"color_temperature":366,"color_temperature_valid":null,)"
            R"("effect":null,"dynamic_status":null})",
            R"({"type":"light","device_id":"d","item_id":"i","is_on":true,"brightness":50.0,)"
            R"("color_xy":{"x":0.3,"y":0.25},"color_temperature":366})"},
        {PlugEvent{.device_id = "d", .item_id = "p"},
            R"({"type":"plug","device_id":"d","item_id":"p","is_on":null,"brightness":null})",
            R"({"type":"plug","device_id":"d","item_id":"p"})"},
        {SwitchEvent{.device_id = "d", .item_id = "s"},
            R"({"type":"switch","device_id":"d","item_id":"s","last_event":null})",
            R"({"type":"switch","device_id":"d","item_id":"s"})"},
        {SwitchEvent{.device_id = "d", .item_id = "s", .last_event = ButtonPress("short_release", "b1")},
            R"({"type":"switch","device_id":"d","item_id":"s",)"
            R"("last_event":{"press_type":"short_release","button_id":"b1","updated":null}})",
            R"({"type":"switch","device_id":"d","item_id":"s",)"
            R"("last_event":{"press_type":"short_release","button_id":"b1"}})"},
        {SwitchEvent{.device_id = "d", .item_id = "s",
             .last_event = press_at("initial_press", "b2", "2026-05-04T03:02:01+00:00")},
            R"({"type":"switch","device_id":"d","item_id":"s","last_event":{"press_type":"initial_press",)"
            R"("button_id":"b2","updated":"2026-05-04T03:02:01+00:00"}})",
            R"({"type":"switch","device_id":"d","item_id":"s","last_event":{"press_type":"initial_press",)"
            R"("button_id":"b2","updated":"2026-05-04T03:02:01+00:00"}})"},
        {SensorEvent{.device_id = "a", .item_id = "m", .temperature = 21.5, .co2 = 600},
            R"({"type":"sensor","device_id":"a","item_id":"m","motion":null,"temperature":21.5,)"
            R"("light_level":null,"contact":null,"humidity":null,"co2":600,"pm25":null,"voc":null,"score":null})",
            R"({"type":"sensor","device_id":"a","item_id":"m","temperature":21.5,"co2":600})"},
        {KeyPressEvent{.key_code = 65, .key_name = "a"}, R"({"type":"key_press","key_code":65,"key_name":"a"})",
            R"({"type":"key_press","key_code":65,"key_name":"a"})"},
        {SettingsChangedEvent{}, R"({"type":"settings_changed","full_restart":false})",
            R"({"type":"settings_changed","full_restart":false})"},
        {SettingsChangedEvent{.full_restart = std::nullopt}, R"({"type":"settings_changed","full_restart":null})",
            R"({"type":"settings_changed"})"},
        {DevicesUpdatedEvent{}, R"({"type":"devices_updated"})", R"({"type":"devices_updated"})"},
        {VirtualScreenUpdatedEvent{.item_id = "v", .is_on = true, .image_url = "/media/ä.png"},
            R"({"type":"virtual_screen_updated","item_id":"v","is_on":true,"image_id":null,"image_url":"/media/\u00e4.png"})",
            R"({"type":"virtual_screen_updated","item_id":"v","is_on":true,"image_url":"/media/ä.png"})"},
        {RuleExecutedEvent{.rule_id = "r", .execution_id = "e", .success = true,
             .action_results = {{.index = 0, .success = true, .skipped = std::nullopt},
                 {.index = 1, .success = true, .skipped = true}},
             .execution_count = 4},
            R"({"type":"rule_executed","rule_id":"r","execution_id":"e","success":true,"action_results":)"
            R"([{"index":0,"success":true},{"index":1,"success":true,"skipped":true}],"execution_count":4})",
            R"({"type":"rule_executed","rule_id":"r","execution_id":"e","success":true,"action_results":)"
            R"([{"index":0,"success":true},{"index":1,"success":true,"skipped":true}],"execution_count":4})"},
        {StateChangedEvent{.state_id = "s"}, R"({"type":"state_changed","state_id":"s","value":null,"chain_depth":0})",
            R"({"type":"state_changed","state_id":"s","chain_depth":0})"},
        {StateChangedEvent{.state_id = "s", .value = util::parse_json(R"({"b": null, "a": [1, 2.0]})"), .chain_depth = 2},
            R"({"type":"state_changed","state_id":"s","value":{"b":null,"a":[1,2.0]},"chain_depth":2})",
            R"({"type":"state_changed","state_id":"s","value":{"b":null,"a":[1,2.0]},"chain_depth":2})"},
        {RoomPropertyChangedEvent{.room_id = "r", .property_key = "occupancy"},
            R"({"type":"room_property_changed","room_id":"r","property_key":"occupancy"})",
            R"({"type":"room_property_changed","room_id":"r","property_key":"occupancy"})"},
    };
    // The expectations are non-fatal, so one wrong row does not hide failures in later rows.
    for (const Case& c : cases) {
        EXPECT_EQ(dump(to_json_mapping(c.event)), c.mapping);
        EXPECT_EQ(to_json_text(c.event), c.text);
    }
}

// Compares written mappings instead of records, so a field that is lost or changed in parsing
// shows up as a difference in the JSON. The inputs mix set and unset fields to check that unset
// ones come back as null and do not pick up a value.
TEST(EventJsonTest, parsing_the_mapping_form_gives_back_the_same_fields)
{
    // Several values are picked for being easy to lose. False in color_temperature_valid, is_on
    // and success must not be mistaken for an absent field. The time ends in .000006, so dropping
    // the leading zeros of the fraction would change it. The state value is a list that mixes a
    // string, an object, null and a float, and its inner null has to survive the text form as
    // well.
    const Event events[] = {
        TimeEvent{.hour = {9}, .minute = {30}, .day_of_week = {6, 7}},
        LightEvent{.device_id = "d", .item_id = "i", .brightness = 12.5, .color_xy = ColorXY{{"x", 0.1}, {"y", 0.2}},
            .color_temperature_valid = false, .effect = "candle", .dynamic_status = "none"},
        SwitchEvent{.device_id = "d", .item_id = "s",
            .last_event = press_at("long_release", "b", "2026-01-02T03:04:05.000006+00:00")},
        SensorEvent{.device_id = "a", .item_id = "m", .motion = true, .light_level = 120.0, .voc = 80, .score = 91},
        KeyPressEvent{.key_code = 13, .key_name = "enter"},
        VirtualScreenUpdatedEvent{.item_id = "v", .is_on = false, .image_id = "img"},
        RuleExecutedEvent{.rule_id = "r", .execution_id = "e", .success = false,
            .action_results = {{.index = 0, .success = false, .skipped = std::nullopt}}, .execution_count = 1},
        StateChangedEvent{.state_id = "s", .value = util::parse_json(R"(["x", {"k": true}, null, 1.5])"),
            .chain_depth = 3},
    };
    for (const Event& event : events) {
        // The baseline for both round trips: the parsed event is written out again and must give
        // this same mapping.
        const Value mapping = to_json_mapping(event);
        const Event parsed = EventAdapter::parse(mapping);
        // The kind has to be recovered from the mapping's content, since parse receives nothing
        // else that names it.
        EXPECT_EQ(type_of(parsed), type_of(event));
        // Dumping both sides makes key order count, and a failure prints readable JSON.
        EXPECT_EQ(dump(to_json_mapping(parsed)), dump(mapping));
        // The text form without null parses back too.
        EXPECT_EQ(dump(to_json_mapping(EventAdapter::parse(util::parse_json(to_json_text(event))))), dump(mapping));
    }
}

// Every kind twice: with every field set, and with every optional field none.
// Pins the key order, the null handling of both mapping forms and the log text,
// and that each form reads back to the same record.
TEST(EventJsonTest, every_kind_with_all_fields_and_with_none)
{
    // A row needs only the first four members. The flag at the end has a default of true, so just
    // the row that cannot survive the text form passes false.
    struct Case {
        Event event;
        const char* mapping; // full mapping, null kept
        const char* text;    // compact text form, null left out
        const char* log;     // log text
        // False where a none left out of the text reads back as the field's default.
        bool text_reads_back = true;
    };
    // Rows for one kind usually come in pairs, filled and empty, so a new field on an event means
    // editing the expected strings of its rows. The log text has its own notation: True, False and
    // None, strings in single quotes, and double quotes when the string holds a single quote, as
    // in value="it's". Unlike the text form it shows unset fields as None. An empty ButtonPress is
    // not the same as no press: it is written as {} in the text form and must read back as a press
    // with three nulls, not as a null last_event. An empty action result stays {} in all forms.
    const Case cases[] = {
        {TimeEvent{.year = {2026, 2027}, .month = {1}, .day = {31}, .hour = {0, 23}, .minute = {59},
             .day_of_week = {7}},
            R"({"type":"time","year":[2026,2027],"month":[1],"day":[31],"hour":[0,23],"minute":[59],)"
            R"("day_of_week":[7]})",
            R"({"type":"time","year":[2026,2027],"month":[1],"day":[31],"hour":[0,23],"minute":[59],)"
            R"("day_of_week":[7]})",
            "type=time year=[2026, 2027] month=[1] day=[31] hour=[0, 23] minute=[59] day_of_week=[7]"},
        {LightEvent{.device_id = "d", .item_id = "i", .is_on = false, .brightness = 99.5,
             .color_xy = ColorXY{{"x", 0.3127}, {"y", 0.329}}, .color_temperature = 153,
             .color_temperature_valid = true, .effect = "candle", .dynamic_status = "dynamic_palette"},
            R"({"type":"light","device_id":"d","item_id":"i","is_on":false,"brightness":99.5,)"
            R"("color_xy":{"x":0.3127,"y":0.329},"color_temperature":153,"color_temperature_valid":true,)"
            R"("effect":"candle","dynamic_status":"dynamic_palette"})",
            R"({"type":"light","device_id":"d","item_id":"i","is_on":false,"brightness":99.5,)"
            R"("color_xy":{"x":0.3127,"y":0.329},"color_temperature":153,"color_temperature_valid":true,)"
            R"("effect":"candle","dynamic_status":"dynamic_palette"})",
            "type=light device_id='d' item_id='i' is_on=False brightness=99.5 color_xy={'x': 0.3127, 'y': 0.329} "
            "color_temperature=153 color_temperature_valid=True effect='candle' dynamic_status='dynamic_palette'"},
        {LightEvent{.device_id = "d", .item_id = "i"},
            R"({"type":"light","device_id":"d","item_id":"i","is_on":null,"brightness":null,"color_xy":null,)"
            R"("color_temperature":null,"color_temperature_valid":null,"effect":null,"dynamic_status":null})",
            R"({"type":"light","device_id":"d","item_id":"i"})",
            "type=light device_id='d' item_id='i' is_on=None brightness=None color_xy=None color_temperature=None "
            "color_temperature_valid=None effect=None dynamic_status=None"},
        {PlugEvent{.device_id = "d", .item_id = "p", .is_on = true, .brightness = 0.0},
            R"({"type":"plug","device_id":"d","item_id":"p","is_on":true,"brightness":0.0})",
            R"({"type":"plug","device_id":"d","item_id":"p","is_on":true,"brightness":0.0})",
            "type=plug device_id='d' item_id='p' is_on=True brightness=0.0"},
        {SwitchEvent{.device_id = "d", .item_id = "s",
             .last_event = press_at("initial_press", "b2", "2026-05-04T03:02:01.25+02:00")},
            R"({"type":"switch","device_id":"d","item_id":"s","last_event":{"press_type":"initial_press",)"
            R"("button_id":"b2","updated":"2026-05-04T03:02:01.250000+02:00"}})",
            R"({"type":"switch","device_id":"d","item_id":"s","last_event":{"press_type":"initial_press",)"
            R"("button_id":"b2","updated":"2026-05-04T03:02:01.250000+02:00"}})",
            "type=switch device_id='d' item_id='s' last_event={'press_type': 'initial_press', 'button_id': 'b2', "
            "'updated': '2026-05-04T03:02:01.250000+02:00'}"},
        {SwitchEvent{.device_id = "d", .item_id = "s", .last_event = ButtonPress()},
            R"({"type":"switch","device_id":"d","item_id":"s",)"
            R"("last_event":{"press_type":null,"button_id":null,"updated":null}})",
            R"({"type":"switch","device_id":"d","item_id":"s","last_event":{}})",
            "type=switch device_id='d' item_id='s' "
            "last_event={'press_type': None, 'button_id': None, 'updated': None}"},
        {SensorEvent{.device_id = "a", .item_id = "m", .motion = false, .temperature = -3.25, .light_level = 0.5,
             .contact = true, .humidity = 45.0, .co2 = 800, .pm25 = 12, .voc = 300, .score = 87},
            R"({"type":"sensor","device_id":"a","item_id":"m","motion":false,"temperature":-3.25,"light_level":0.5,)"
            R"("contact":true,"humidity":45.0,"co2":800,"pm25":12,"voc":300,"score":87})",
            R"({"type":"sensor","device_id":"a","item_id":"m","motion":false,"temperature":-3.25,"light_level":0.5,)"
            R"("contact":true,"humidity":45.0,"co2":800,"pm25":12,"voc":300,"score":87})",
            "type=sensor device_id='a' item_id='m' motion=False temperature=-3.25 light_level=0.5 contact=True "
            "humidity=45.0 co2=800 pm25=12 voc=300 score=87"},
        {SensorEvent{.device_id = "a", .item_id = "m"},
            R"({"type":"sensor","device_id":"a","item_id":"m","motion":null,"temperature":null,"light_level":null,)"
            R"("contact":null,"humidity":null,"co2":null,"pm25":null,"voc":null,"score":null})",
            R"({"type":"sensor","device_id":"a","item_id":"m"})",
            "type=sensor device_id='a' item_id='m' motion=None temperature=None light_level=None contact=None "
            "humidity=None co2=None pm25=None voc=None score=None"},
        {KeyPressEvent{.key_code = 65, .key_name = "a"}, R"({"type":"key_press","key_code":65,"key_name":"a"})",
            R"({"type":"key_press","key_code":65,"key_name":"a"})", "type=key_press"},
        {KeyPressEvent{}, R"({"type":"key_press","key_code":null,"key_name":null})", R"({"type":"key_press"})",
            "type=key_press"},
        {SettingsChangedEvent{.full_restart = true}, R"({"type":"settings_changed","full_restart":true})",
            R"({"type":"settings_changed","full_restart":true})", "type=settings_changed full_restart=True"},
        {SettingsChangedEvent{.full_restart = std::nullopt}, R"({"type":"settings_changed","full_restart":null})",
            R"({"type":"settings_changed"})", "type=settings_changed full_restart=None", false},
        {DevicesUpdatedEvent{}, R"({"type":"devices_updated"})", R"({"type":"devices_updated"})",
            "type=devices_updated"},
        {VirtualScreenUpdatedEvent{.item_id = "v", .is_on = true, .image_id = "img", .image_url = "/media/a b.png"},
            R"({"type":"virtual_screen_updated","item_id":"v","is_on":true,"image_id":"img",)"
            R"("image_url":"/media/a b.png"})",
            R"({"type":"virtual_screen_updated","item_id":"v","is_on":true,"image_id":"img",)"
            R"("image_url":"/media/a b.png"})",
            "type=virtual_screen_updated item_id='v' is_on=True image_id='img' image_url='/media/a b.png'"},
        {VirtualScreenUpdatedEvent{.item_id = "v"},
            R"({"type":"virtual_screen_updated","item_id":"v","is_on":false,"image_id":null,"image_url":null})",
            R"({"type":"virtual_screen_updated","item_id":"v","is_on":false})",
            "type=virtual_screen_updated item_id='v' is_on=False image_id=None image_url=None"},
        {RuleExecutedEvent{.rule_id = "r", .execution_id = "e", .success = false,
             .action_results = {{.index = 0, .success = false, .skipped = false}, {}}, .execution_count = 12},
            R"({"type":"rule_executed","rule_id":"r","execution_id":"e","success":false,"action_results":)"
            R"([{"index":0,"success":false,"skipped":false},{}],"execution_count":12})",
            R"({"type":"rule_executed","rule_id":"r","execution_id":"e","success":false,"action_results":)"
            R"([{"index":0,"success":false,"skipped":false},{}],"execution_count":12})",
            "type=rule_executed rule_id='r' execution_id='e' success=False "
            "action_results=[{'index': 0, 'success': False, 'skipped': False}, {}] execution_count=12"},
        {RuleExecutedEvent{}, R"({"type":"rule_executed","rule_id":"","execution_id":"","success":false,)"
                              R"("action_results":[],"execution_count":0})",
            R"({"type":"rule_executed","rule_id":"","execution_id":"","success":false,)"
            R"("action_results":[],"execution_count":0})",
            "type=rule_executed rule_id='' execution_id='' success=False action_results=[] execution_count=0"},
        {StateChangedEvent{.state_id = "s", .value = util::parse_json(R"({"on": true, "n": null})"), .chain_depth = 5},
            R"({"type":"state_changed","state_id":"s","value":{"on":true,"n":null},"chain_depth":5})",
            R"({"type":"state_changed","state_id":"s","value":{"on":true,"n":null},"chain_depth":5})",
            "type=state_changed state_id='s' value={'on': True, 'n': None} chain_depth=5"},
        {StateChangedEvent{.state_id = "s", .value = "it's"},
            R"({"type":"state_changed","state_id":"s","value":"it's","chain_depth":0})",
            R"({"type":"state_changed","state_id":"s","value":"it's","chain_depth":0})",
            R"(type=state_changed state_id='s' value="it's" chain_depth=0)"},
        {StateChangedEvent{.state_id = "s"},
            R"({"type":"state_changed","state_id":"s","value":null,"chain_depth":0})",
            R"({"type":"state_changed","state_id":"s","chain_depth":0})",
            "type=state_changed state_id='s' value=None chain_depth=0"},
        {RoomPropertyChangedEvent{.room_id = "r", .property_key = "co2"},
            R"({"type":"room_property_changed","room_id":"r","property_key":"co2"})",
            R"({"type":"room_property_changed","room_id":"r","property_key":"co2"})",
            "type=room_property_changed room_id='r' property_key='co2'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dump(to_json_mapping(c.event)), c.mapping);
        // Passing true drops null from the mapping, which then has to dump to the same characters
        // as the text form. This holds because the rows of this table are pure ASCII; a row with ä
        // would differ here, since dump escapes it and to_json_text does not.
        EXPECT_EQ(dump(to_json_mapping(c.event, true)), c.text);
        EXPECT_EQ(to_json_text(c.event), c.text);
        EXPECT_EQ(to_log_text(c.event), c.log);
        // The forms read back to a record with the same mapping and text.
        std::vector<Value> written{to_json_mapping(c.event)};
        // The full mapping is read back for each row, but the text only where leaving out null
        // loses nothing. For settings_changed with full_restart none, the text is just the type,
        // and parsing it yields false instead of none, so the checks below would fail.
        if (c.text_reads_back)
            written.push_back(util::parse_json(to_json_text(c.event)));
        // Both forms must lead to the same record, so they are held to the same expected strings.
        for (const Value& form : written) {
            const Event parsed = EventAdapter::parse(form);
            // Compared with the literal from the table and not with a fresh dump of the input, so
            // an error made alike in writing and reading cannot cancel out.
            EXPECT_EQ(dump(to_json_mapping(parsed)), c.mapping);
            EXPECT_EQ(to_json_text(parsed), c.text);
            // Checks the records themselves, beyond their written forms. EXPECT_TRUE reports only
            // that the condition was false, so the mapping is added to the message to tell which
            // row failed.
            EXPECT_TRUE(parsed == c.event) << c.mapping;
        }
    }
}

// JSON has no literal for NaN. The temperature is set, so its key stays and its value becomes
// null, while fields that hold nothing, such as motion, disappear. Whether a key is left out
// depends on the field being empty, not on its output being null.
TEST(EventJsonTest, text_form_writes_numbers_json_cannot_hold_as_null)
{
    // Kept out of the table above because NaN does not compare equal to itself, which rules out
    // the record comparison made there.
    Event event = SensorEvent{.device_id = "a", .item_id = "m", .temperature = std::nan("")};
    EXPECT_EQ(to_json_text(event), R"({"type":"sensor","device_id":"a","item_id":"m","temperature":null})");
}

// Spells out the one-way case that the table marks with false. Code that must preserve none for
// full_restart has to store the full mapping, where the null is explicit.
TEST(EventJsonTest, none_left_out_of_the_text_reads_back_as_the_default)
{
    // The result holds only the type, because full_restart is the one other field and it is empty.
    const std::string text = to_json_text(SettingsChangedEvent{.full_restart = std::nullopt});
    const Event saved = EventAdapter::parse(util::parse_json(text));
    // Parsing fills the missing key with the default false, and since false is a real value the
    // second text does contain it. Writing, reading and writing again therefore does not give the
    // first text back.
    EXPECT_EQ(to_json_text(saved), R"({"type":"settings_changed","full_restart":false})");
}

// Pairs follow the field order with one space between them, starting with the type.
TEST(EventLogTextTest, name_value_pairs_in_field_order)
{
    // A kind without fields leaves the type alone, with no trailing space.
    EXPECT_EQ(to_log_text(DevicesUpdatedEvent{}), "type=devices_updated");
    // The unset brightness appears as None, where the JSON text would drop it.
    EXPECT_EQ(to_log_text(PlugEvent{.device_id = "d", .item_id = "p", .is_on = true}),
        "type=plug device_id='d' item_id='p' is_on=True brightness=None");
    // An untouched time field is the string '*' and is quoted, while a field given as a list
    // prints its numbers in brackets without quotes.
    EXPECT_EQ(to_log_text(TimeEvent{.hour = {7}}),
        "type=time year='*' month='*' day='*' hour=[7] minute='*' day_of_week='*'");
    // A state value can be of any JSON type, so a number is logged without quotes, unlike the
    // string value in the table above.
    EXPECT_EQ(to_log_text(StateChangedEvent{.state_id = "s", .value = 2.5}),
        "type=state_changed state_id='s' value=2.5 chain_depth=0");
}

// Logging the key would let typed text be pieced together from the log. Only the log form holds it
// back: both JSON forms still carry key_code and key_name, so they should not be written to a log
// in its place.
TEST(EventLogTextTest, key_presses_are_logged_without_their_keys)
{
    // The values are chosen so that a search can find them. A bare "p" as the name would also
    // match the letter in type=key_press, while "secret" and "80" occur nowhere in the expected
    // line.
    const std::string text = to_log_text(KeyPressEvent{.key_code = 80, .key_name = "secret-p"});
    EXPECT_EQ(text, "type=key_press");
    // The exact comparison above already covers this. The two searches state the rule itself, so
    // it stays checked if the expected line is later changed to hold more.
    EXPECT_EQ(text.find("80"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

} // namespace
} // namespace corvanta::events
