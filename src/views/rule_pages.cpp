/*
 * Serves the rule list, the rule editor and the row actions that delete, copy and toggle a rule.
 * The page views read records from the database, turn them into template values and render them;
 * some data goes out twice, once as template values and once as JSON text for scripts. The row
 * actions share one wrapper that checks the request, loads the rule and hands it to a small
 * lambda, whose returned object becomes the JSON answer. Copying also searches for a free name
 * before it saves.
 */
#include "views/rule_pages.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "data/room_records.h"
#include "data/rule_record.h"
#include "data/state_record.h"
#include "rooms/room_state_list.h"
#include "util/json_text.h"
#include "util/message_id.h"
#include "util/unicode.h"
#include "util/uuid.h"
#include "views/json_embed.h"
#include "views/rule_refs.h"
#include "web/api_response.h"
#include "web/error_pages.h"
#include "web/i18n/translator.h"
#include "web/pages/page_renderer.h"
#include "web/project_settings.h"

namespace corvanta::views {

namespace {

using util::Value;
using web::TemplateValue;

// Counted in code points, not bytes: copy_rule_name measures the suffix with code_point_count
// before it shares out this width.
constexpr std::size_t NAME_WIDTH = 100;
constexpr std::string_view COPY_SUFFIX_ID = N_(" - Copy (%(n)s)");

// Built per request, because the language comes from the request. Both the list annotations and
// the names of copies are translated through it.
web::i18n::Translator translator_for(const web::Request& request)
{
    return web::i18n::shipped_catalogues().translator(request.language_code);
}

// Removes one " - Copy (<decimal digits>)" from the end of `text`; false when
// it does not end with one. Digits are any Unicode decimal digits.
bool strip_copy_suffix(std::string& text)
{
    constexpr std::string_view HEAD = " - Copy (";
    if (text.empty() || text.back() != ')')
        return false;
    // The last head is the one that counts: in "Lamp - Copy (1) - Copy (2)" only " - Copy (2)" is
    // examined, and the earlier suffix is left for the next call.
    const std::size_t open = text.rfind(HEAD);
    if (open == std::string::npos)
        return false;
    // The text between the head and the closing parenthesis. For "Lamp - Copy (12)" open is 4 and
    // the head is 9 bytes, so 2 bytes are taken from offset 13. The length can't wrap below zero:
    // the head ends in "(" and the text in ")", so the head always stops before the last byte.
    const std::string_view digits = std::string_view(text).substr(open + HEAD.size(),
        text.size() - 1 - (open + HEAD.size()));
    // " - Copy ()" has no number and counts as part of the name.
    if (digits.empty())
        return false;
    // next_code_point moves pos past the character it reads, which is why the loop has no
    // increment. One character that is no decimal digit, as in " - Copy (2b)", keeps the whole
    // suffix in the name.
    for (std::size_t pos = 0; pos < digits.size();) {
        const std::int32_t code_point = util::next_code_point(digits, pos);
        if (code_point < 0 || u_charType(code_point) != U_DECIMAL_DIGIT_NUMBER)
            return false;
    }
    // Reached only after all checks have passed, so a false result leaves the caller's text
    // unchanged.
    text.erase(open);
    return true;
}

// Takes the set by value so that the empty name, which stands for no group, can be erased without
// touching the caller's set.
std::vector<std::string> sorted_distinct(std::set<std::string> groups)
{
    groups.erase(std::string());
    // std::set<std::string> orders by byte, which for UTF-8 is code point order.
    return {groups.begin(), groups.end()};
}

// Gives one spelling to ids that differ only in how the UUID is written, so they compare equal.
// Text that doesn't parse as a UUID passes through instead of being dropped.
std::string canonical_or_as_written(const std::string& id)
{
    const auto uuid = util::Uuid::try_parse(id);
    return uuid ? uuid->str() : id;
}

// A JSON value for the templates: texts as they are, other scalars in their
// JSON form, lists and objects member by member.
TemplateValue template_value_of(const Value& value)
{
    // The order of the tests matters: texts, booleans, lists, objects and null are taken out
    // first, so what reaches dump_json at the end is a number. It goes to the template as text, 21
    // as "21".
    if (value.is_string())
        return TemplateValue(value.get<std::string>());
    if (value.is_boolean())
        return TemplateValue(value.get<bool>());
    if (value.is_array()) {
        TemplateValue::List items;
        for (const auto& item : value)
            items.push_back(template_value_of(item));
        return TemplateValue(std::move(items));
    }
    if (value.is_object()) {
        TemplateValue object = TemplateValue::object();
        for (const auto& [key, member] : value.items())
            object.set(key, template_value_of(member));
        return object;
    }
    if (value.is_null())
        return TemplateValue();
    return TemplateValue(util::dump_json(value));
}

TemplateValue text_list(const std::vector<std::string>& texts)
{
    TemplateValue::List items;
    for (const auto& text : texts)
        items.emplace_back(text);
    return TemplateValue(std::move(items));
}

// An absent value becomes JSON null, so the key is still present and scripts can read it without
// testing for it first.
Value optional_json(const std::optional<Value>& value) { return value ? *value : Value(nullptr); }
Value optional_json(const std::optional<std::int64_t>& value) { return value ? Value(*value) : Value(nullptr); }

// A stored state as the states panel reads it.
Value state_json(const data::State& state, bool room)
{
    // Shared by the JSON for the page script and by state_template, so a key added here shows up
    // in both.
    Value out = Value::object();
    out["id"] = state.id;
    out["name"] = state.name;
    out["state_type"] = state.state_type;
    out["value"] = optional_json(state.value);
    out["default_value"] = optional_json(state.default_value);
    out["group"] = state.group;
    out["readonly"] = state.readonly;
    out["min_value"] = optional_json(state.min_value);
    out["max_value"] = optional_json(state.max_value);
    out["room"] = room;
    return out;
}

TemplateValue state_template(const data::State& state)
{
    // Starts from the same members as the script's JSON, with the room flag false, and adds forms
    // that a template can't derive itself.
    TemplateValue out = template_value_of(state_json(state, false));
    // value_text is for display and is empty when the state has no value; value_json keeps the
    // JSON form, so a missing value reads "null" there and a text keeps its quotes.
    out.set("value_text", state.value ? util::to_str(*state.value) : std::string());
    out.set("value_json", util::dump_json(optional_json(state.value)));
    // One bound is enough, and a bound of 0 counts, since presence is tested and not the number.
    out.set("has_bounds", state.min_value.has_value() || state.max_value.has_value());
    return out;
}

TemplateValue rule_row(const data::Rule& rule, const std::set<std::string>& room_ids, const data::Translate& translate)
{
    // The annotations carry no state ids, so the references are collected a second time below just
    // to pick those out.
    const RuleListAnnotations notes = enrich_rule_for_list(rule, room_ids, translate);
    std::vector<std::string> state_ids;
    for (const auto& ref : collect_refs(rule))
        if (ref.kind == "state") {
            // collect_refs drops duplicates by their text as written, so two spellings of one UUID
            // can both arrive here. Comparing canonical forms merges them, and the vector keeps
            // the order of first use.
            std::string id = canonical_or_as_written(ref.id);
            if (std::find(state_ids.begin(), state_ids.end(), id) == state_ids.end())
                state_ids.push_back(std::move(id));
        }

    TemplateValue row = TemplateValue::object();
    row.set("id", rule.id);
    row.set("name", rule.name);
    // Empty texts are left out: a section over an empty text would still show.
    if (!rule.description.empty())
        row.set("description", rule.description);
    if (!rule.group.empty())
        row.set("group", rule.group);
    row.set("is_enabled", rule.is_enabled);
    row.set("execution_count", std::to_string(rule.execution_count));
    if (rule.last_executed) {
        // The page shows the instant in the reader's time zone and language;
        // the text is what remains without the page script.
        const util::Timestamp utc = rule.last_executed->to_utc();
        const util::CivilFields f = utc.civil();
        row.set("last_executed", fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", f.year, f.month, f.day, f.hour, f.minute));
        // Milliseconds since the epoch, as text, taken from the same UTC instant as the readable
        // form above. A rule that has never run gets neither key.
        row.set("last_executed_ms",
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(utc.instant().time_since_epoch()).count()));
    }
    Value device_items = Value::array();
    for (const auto& ref : device_item_refs(rule))
        device_items.push_back(Value::array({ref.device_id, ref.item_id}));
    // The pairs are written as nested arrays, for example [["dev","item"]], and a rule without any
    // gives [] and not a missing key.
    row.set("device_items_json", util::dump_json(device_items, {.compact = true}));
    Value device_commands = Value::array();
    for (const auto& ref : device_command_refs(rule))
        device_commands.push_back(Value::array({ref.device_id, ref.item_id, ref.method}));
    row.set("device_commands_json", util::dump_json(device_commands, {.compact = true}));
    row.set("device_ref_ids", text_list(notes.device_ref_ids));
    row.set("awair_sensor_item_ids", text_list(notes.awair_sensor_item_ids));
    row.set("uses_keyboard", notes.uses_keyboard);
    row.set("uses_audio", notes.uses_audio);
    row.set("room_property_refs_csv", notes.room_property_refs_csv);
    TemplateValue::List issues;
    for (const auto& issue : notes.missing_issues) {
        TemplateValue entry = TemplateValue::object();
        entry.set("kind", issue.kind);
        entry.set("label", issue.label);
        issues.push_back(std::move(entry));
    }
    // Must be set before the next line, which moves the list away.
    row.set("has_missing_issues", !issues.empty());
    row.set("missing_issues", TemplateValue(std::move(issues)));
    // Ids are joined with commas and no spaces; a rule that uses no state gives an empty text.
    std::string csv;
    for (const auto& id : state_ids)
        csv += (csv.empty() ? "" : ",") + id;
    row.set("state_ref_ids_csv", csv);
    return row;
}

TemplateValue rooms_template(const std::vector<rooms::RoomWithStates>& rooms)
{
    TemplateValue::List out;
    for (const auto& entry : rooms) {
        TemplateValue room = TemplateValue::object();
        room.set("id", entry.room.id);
        room.set("name", entry.room.name);
        TemplateValue::List cards;
        for (const auto& card : entry.property_state_cards) {
            TemplateValue item = TemplateValue::object();
            item.set("key", card.key);
            item.set("state", state_template(card.state));
            item.set("unit", card.unit);
            cards.push_back(std::move(item));
        }
        // Asked before the cards are moved out on the next line. A room with no cards but with an
        // occupancy state still counts as having something to show.
        room.set("has_cards", !cards.empty() || entry.occupancy_state_obj.has_value());
        room.set("property_state_cards", TemplateValue(std::move(cards)));
        // Left out entirely when the room has no occupancy state, so the template can test for the
        // key.
        if (entry.occupancy_state_obj)
            room.set("occupancy_state_obj", state_template(*entry.occupancy_state_obj));
        out.push_back(std::move(room));
    }
    return TemplateValue(std::move(out));
}

// The states the panel lists: every state but those of room properties, by name.
std::vector<data::State> user_states(const std::set<std::string>& room_state_ids)
{
    std::vector<data::State> states;
    for (auto& state : data::State::all())
        if (!room_state_ids.contains(state.id))
            states.push_back(std::move(state));
    // Names are compared byte by byte, so capitals sort before small letters. States with equal
    // names come in no particular order.
    std::sort(states.begin(), states.end(), [](const data::State& a, const data::State& b) { return a.name < b.name; });
    return states;
}

web::Response rule_list(web::Request& request, const web::PageRenderer& renderer)
{
    const auto translator = translator_for(request);
    const data::Translate translate = translator.function();

    // All room ids are loaded once here and passed to each row, so checking a rule for missing
    // rooms needs no query per rule.
    std::set<std::string> room_ids;
    for (const auto& room : data::Room::all())
        room_ids.insert(room.id);
    TemplateValue::List rows;
    for (const auto& rule : data::Rule::all(data::Rule::Order::CreatedNewestFirst))
        rows.push_back(rule_row(rule, room_ids, translate));

    // States that back a room property are kept out of the plain list, since rooms_with_states
    // shows them under their room.
    const std::set<std::string> room_state_ids = all_room_state_ids();
    const std::vector<data::State> states = user_states(room_state_ids);
    TemplateValue::List state_rows;
    Value states_json = Value::array();
    std::set<std::string> groups;
    // One pass fills the template rows, the script's JSON and the group names, so all three
    // describe the same states in the same order of reading.
    for (const auto& state : states) {
        state_rows.push_back(state_template(state));
        states_json.push_back(state_json(state, false));
        groups.insert(state.group);
    }

    TemplateValue context = TemplateValue::object();
    // The count is taken before the rows are moved into the context on the next line; the other
    // way round it could read 0.
    context.set("rule_count", std::to_string(rows.size()));
    context.set("rules", TemplateValue(std::move(rows)));
    context.set("states", TemplateValue(std::move(state_rows)));
    // safe_html marks the text as not to be escaped again, which would break the JSON. That is
    // right only because script_safe_json has prepared it for a script element; don't pass plain
    // dump_json output here.
    context.set("states_json", TemplateValue::safe_html(script_safe_json(states_json)));
    context.set("rooms_with_states", rooms_template(rooms::rooms_for_state_list()));
    context.set("state_groups", text_list(sorted_distinct(std::move(groups))));
    return renderer.render(request, "rule_list.html", N_("Rules"), std::move(context));
}

// A null rule means the form for a new one: both rule_data keys are then absent and the title
// changes, while the template stays the same. The rule is only read during the call.
web::Response rule_editor(web::Request& request, const web::PageRenderer& renderer, const data::Rule* rule)
{
    TemplateValue context = TemplateValue::object();
    if (rule) {
        // Both forms come from this one object, so the template and the page script start from the
        // same data.
        const Value data = rule_editor_data(*rule);
        context.set("rule_data", template_value_of(data));
        context.set("rule_data_json", TemplateValue::safe_html(script_safe_json(data)));
    }
    context.set("rule_groups", text_list(rule_group_names()));
    return renderer.render(request, "create_rule.html", rule ? N_("Edit rule") : N_("Create rule"), std::move(context));
}

// Gives failures the same "success" key as the successful answers, so a script can test one member
// whatever the status.
web::Response row_error(int status, std::string_view error)
{
    return web::json_response(Value{{"success", false}, {"error", std::string(error)}}, status);
}

// The checks every row action makes before it runs: POST, then a stored rule.
template <class Action>
web::Response row_action(web::Request& request, Action action)
{
    // The method is checked before the lookup, so a GET for an unknown rule answers 405 and not
    // 404, and no request other than POST reaches the database or the action.
    if (request.method != "POST")
        return row_error(405, "Method not allowed");
    // The rule lives in this function; the action gets it by reference, may change it, and must
    // build its answer before returning.
    std::optional<data::Rule> rule = data::Rule::find(request.param_uuid("rule_id").str());
    if (!rule)
        return row_error(404, "Not found");
    return web::json_response(action(*rule));
}

} // namespace

std::string copy_rule_name(std::string_view name, const data::Translate& translate)
{
    std::string base = util::strip(name);
    // Repeats until nothing more comes off, so "Lamp - Copy (1) - Copy (2)" becomes "Lamp" and
    // copies of copies don't pile up suffixes.
    while (strip_copy_suffix(base)) {
    }
    base = util::first_chars(base, NAME_WIDTH);
    if (base.empty())
        base = "Rule";
    // Only the new suffix is translated. strip_copy_suffix knows the English wording alone, so a
    // suffix in another language stays part of the base name.
    const std::string suffix_format = data::translate_text(translate, COPY_SUFFIX_ID);
    for (std::uint64_t n = 1;; ++n) {
        std::string suffix = suffix_format;
        // Replaces the placeholder by hand; 5 is the length of "%(n)s". Each round starts from the
        // untouched format, so the number of the round before isn't left in it.
        if (const std::size_t at = suffix.find("%(n)s"); at != std::string::npos)
            suffix.replace(at, 5, std::to_string(n));
        const std::size_t suffix_length = util::code_point_count(suffix);
        // The base gives way to the suffix, never the reverse. " - Copy (1)" has 11 characters,
        // which leaves 89 for the base; at n = 10 the suffix has 12 and 88 remain. The test keeps
        // the unsigned subtraction from wrapping when a translated suffix fills the whole width.
        const std::size_t keep = suffix_length < NAME_WIDTH ? NAME_WIDTH - suffix_length : 0;
        std::string candidate = util::first_chars(base, keep) + suffix;
        // The full candidate is checked, after shortening, because two long names may become equal
        // only once they are cut.
        if (!data::Rule::name_exists(candidate))
            return candidate;
    }
}

std::vector<std::string> rule_group_names()
{
    std::set<std::string> groups;
    for (const auto& rule : data::Rule::all())
        groups.insert(rule.group);
    return sorted_distinct(std::move(groups));
}

std::vector<std::string> state_group_names()
{
    std::set<std::string> groups;
    // Uses the same filter as the rule list, so the groups offered elsewhere match those of the
    // listed states.
    for (const auto& state : user_states(all_room_state_ids()))
        groups.insert(state.group);
    return sorted_distinct(std::move(groups));
}

Value rule_editor_data(const data::Rule& rule)
{
    Value data = Value::object();
    data["id"] = rule.id;
    data["name"] = rule.name;
    data["description"] = rule.description;
    data["group"] = rule.group;
    data["is_enabled"] = rule.is_enabled;
    // Events and actions may be absent in a stored rule and then become null; conditions is always
    // present and is copied as it is.
    data["events"] = optional_json(rule.events);
    data["actions"] = optional_json(rule.actions);
    data["conditions"] = rule.conditions;
    return data;
}

web::ViewMap rule_page_views(std::shared_ptr<const web::PageRenderer> renderer)
{
    if (!renderer)
        renderer = web::PageRenderer::shipped(web::ProjectSettings::from_environment());
    web::ViewMap views;
    // Each page view holds its own shared_ptr, so the renderer lives as long as the view map or
    // any copy of a view.
    views["rule_list"] = [renderer](web::Request& request) { return rule_list(request, *renderer); };
    views["create_rule"] = [renderer](web::Request& request) { return rule_editor(request, *renderer, nullptr); };
    views["edit_rule"] = [renderer](web::Request& request) {
        const std::optional<data::Rule> rule = data::Rule::find(request.param_uuid("rule_id").str());
        if (!rule)
            return web::error_page(404);
        return rule_editor(request, *renderer, &*rule);
    };
    views["delete_rule"] = [](web::Request& request) {
        return row_action(request, [](data::Rule& rule) {
            // Copied before the removal, so the answer doesn't depend on what remove() leaves in
            // the record.
            const std::string id = rule.id;
            rule.remove();
            return Value{{"success", true}, {"rule_id", id}};
        });
    };
    views["copy_rule"] = [](web::Request& request) {
        return row_action(request, [&request](data::Rule& source) {
            // Starts from a fresh record and takes over the definition field by field. The id,
            // execution_count and last_executed are not carried over, so a new field of Rule has
            // to be added here if copies should keep it.
            data::Rule copy;
            copy.name = copy_rule_name(source.name, translator_for(request).function());
            copy.description = source.description;
            copy.group = source.group;
            copy.is_enabled = source.is_enabled;
            copy.rule_version = source.rule_version;
            copy.events = source.events;
            copy.actions = source.actions;
            copy.conditions = source.conditions;
            copy.save();
            // The answer names the copy, not the source, and is built after save() so that it
            // reports the id of the saved record.
            return Value{{"success", true}, {"rule_id", copy.id}};
        });
    };
    views["toggle_rule"] = [](web::Request& request) {
        return row_action(request, [](data::Rule& rule) {
            rule.is_enabled = !rule.is_enabled;
            // Names the one field to write, so a toggle doesn't write back the rest of the rule as
            // it was loaded.
            rule.save({"is_enabled"});
            return Value{{"success", true}, {"is_enabled", rule.is_enabled}};
        });
    };
    return views;
}

} // namespace corvanta::views
