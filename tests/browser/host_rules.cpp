// What the rule list page needs of the browser host: the rule pages and the
// rules-pack views, and a real state manager behind the states group of the
// page API (its changes reach the page as forwarded events). Imports hand
// their new states to that manager, as in the running hub.
//
// Ops:
//   {"op": "rules_seed", "states": [{"name", "type", "default", "group",
//        "min", "max"}], "room": {"name", "key", "value"},
//        "rules": [{"name", "group", "enabled", "events", "actions", "conditions",
//        "last_run" (milliseconds since 1970, UTC)}]}
//     stores the states (through the manager), a room whose reading is backed
//     by a read-only state (once), then the rules; in rule JSON the text
//     "@state:<name>" stands for that state's id. Answers {"states": {name: id},
//     "rules": {name: id}}.
//   {"op": "rules_stored"}  the stored rules and states, each by name.
// Every fixture removes the rules and the user's states.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "browser/host_extension.h"
#include "browser/host_states.h"
#include "data/room_records.h"
#include "data/rule_record.h"
#include "data/state_record.h"
#include "states/state_manager.h"
#include "ui/page_services.h"
#include "util/json_text.h"
#include "util/timestamp.h"
#include "views/pack_views.h"
#include "views/rule_pages.h"
#include "views/rules_pack.h"

namespace corvanta::browser_host {
namespace {

using util::Value;

// Never destroyed: the event bus it publishes on ends with main.
std::shared_ptr<states::StateManager>& manager()
{
    static auto* instance = new std::shared_ptr<states::StateManager>();
    return *instance;
}

std::optional<std::int64_t> optional_int(const Value& request, const char* key)
{
    return request.contains(key) && !request[key].is_null() ? std::optional(request[key].get<std::int64_t>())
                                                            : std::nullopt;
}

void reset()
{
    for (const auto& rule : data::Rule::all())
        rule.remove();
    for (const auto& state : manager()->list_states())
        if (!state->readonly)
            manager()->delete_state(state->id);
}

// The id of the room's read-only reading state, made on first use.
std::string room_state(const Value& room)
{
    for (const auto& link : data::RoomPropertyState::all())
        return link.state_id;
    data::Room record;
    record.name = room.value("name", "Kitchen");
    record.save();
    const auto state = manager()->create_state(record.name + " " + room.value("key", "temperature"),
        states::StateType::FLOAT, room.value("value", Value(21.5)), "", true);
    data::RoomPropertyState link;
    link.room_id = record.id;
    link.property_key = room.value("key", "temperature");
    link.state_id = state->id;
    link.save();
    return state->id;
}

Value seed(const Value& request)
{
    Value ids{{"states", Value::object()}, {"rules", Value::object()}};
    for (const auto& entry : request.value("states", Value::array())) {
        const auto state = manager()->create_state(entry.at("name").get<std::string>(),
            states::parse_state_type(entry.value("type", "int")), entry.value("default", Value(0)),
            entry.value("group", ""), false, optional_int(entry, "min"), optional_int(entry, "max"));
        ids["states"][state->name] = state->id;
    }
    if (request.contains("room"))
        ids["room_state"] = room_state(request["room"]);
    for (const auto& entry : request.value("rules", Value::array())) {
        std::string text = util::dump_json(entry);
        for (const auto& [name, id] : ids["states"].items())
            for (std::size_t at = text.find("@state:" + name); at != std::string::npos;
                 at = text.find("@state:" + name, at))
                text.replace(at, 7 + name.size(), id.get<std::string>());
        const Value rule_json = util::parse_json(text);
        data::Rule rule;
        rule.name = rule_json.at("name").get<std::string>();
        rule.group = rule_json.value("group", "");
        rule.is_enabled = rule_json.value("enabled", true);
        rule.events = rule_json.value("events", Value::parse(R"([{"type": "time"}])"));
        rule.actions = rule_json.value("actions", Value::array());
        rule.conditions = rule_json.value("conditions", Value::array());
        if (const auto last_run = rule_json.find("last_run"); last_run != rule_json.end() && last_run->is_number())
            rule.last_executed = util::Timestamp(util::SysMicros(std::chrono::milliseconds(last_run->get<std::int64_t>())),
                std::chrono::seconds(0));
        rule.save();
        ids["rules"][rule.name] = rule.id;
    }
    return ids;
}

Value stored()
{
    Value out{{"rules", Value::object()}, {"states", Value::object()}};
    for (const auto& rule : data::Rule::all(data::Rule::Order::Name))
        out["rules"][rule.name] = Value{{"id", rule.id}, {"enabled", rule.is_enabled}, {"group", rule.group}};
    for (const auto& state : data::State::all())
        out["states"][state.name] = Value{{"id", state.id}, {"type", state.state_type},
            {"value", state.value ? *state.value : Value()}, {"default", state.default_value ? *state.default_value : Value()},
            {"group", state.group}, {"min", state.min_value ? Value(*state.min_value) : Value()},
            {"max", state.max_value ? Value(*state.max_value) : Value()}};
    return out;
}

const bool registered = register_host_extension({
    .name = "rules",
    .setup =
        [](HostEnv& env) {
            manager() = host_state_manager(env.bus);
            env.services.states = ui::state_calls(manager());
            views::register_pack_runtime([] { return std::optional(views::PackRuntime{manager(), nullptr}); });
            env.views.merge(views::rule_page_views());
            env.views.merge(views::pack_views());
        },
    .started = {},
    .fixture = [](const Value&) { reset(); },
    .op = [](const std::string& op, const Value& request) -> std::optional<std::string> {
        if (op == "rules_seed")
            return util::dump_json(seed(request));
        if (op == "rules_stored")
            return util::dump_json(stored());
        return std::nullopt;
    },
});

} // namespace
} // namespace corvanta::browser_host
