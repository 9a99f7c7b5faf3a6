// The states group: each page call checks and converts the page's arguments,
// makes one call on the state manager and turns its refusals into the reply
// codes the states page shows its messages for.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "core/logger.h"
#include "data/room_records.h"
#include "states/state_manager.h"
#include "ui/page_services.h"
#include "util/unicode.h"

namespace corvanta::ui {

namespace {

// Flattens a state into the record the page reads. It reads the state only, so a reply built from
// it shows the state as the manager returned it.
Value state_to_dict(const states::State& state)
{
    Value record = Value::object();
    record["id"] = state.id;
    record["name"] = state.name;
    record["state_type"] = std::string(states::to_string(state.state_type));
    record["value"] = state.value;
    record["default_value"] = state.default_value;
    record["group"] = state.group;
    record["readonly"] = state.readonly;
    // The test is for presence, not for the number: a bound of 0 goes out as 0, and only a missing
    // one as null. The key is there either way.
    record["min_value"] = state.min_value ? Value(*state.min_value) : Value();
    record["max_value"] = state.max_value ? Value(*state.max_value) : Value();
    return record;
}

// The state must not be null; it is dereferenced without a test. set_state_value therefore tests
// its own lookup before it gets here.
Value state_reply(const states::StatePtr& state)
{
    return Value{{"success", true}, {"state", state_to_dict(*state)}};
}

// A refusal that carries a code and no text, unlike the replies with a ready "error" text.
Value code_reply(const char* code)
{
    return Value{{"success", false}, {"error_code", code}};
}

// Texts as given; other values in their text form.
std::string text_of(const Value& value)
{
    return value.is_string() ? value.get<std::string>() : util::to_str(value);
}

// A blank id is not refused here; it goes on to the manager's lookup as empty text.
std::string id_of(const Value& state_id) { return util::strip(text_of(state_id)); }

// The trimmed name, or none when the page gave no usable one.
std::optional<std::string> name_of(const Value& name)
{
    // Decided on the value itself, before text_of gives a value that counts as false a text form
    // that could pass for a name.
    if (!util::truthy(name))
        return std::nullopt;
    auto trimmed = util::strip(text_of(name));
    // Text of blanks only, such as "  ", gets past the first test and is caught here.
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

// Null and blank text both come out as the empty group name, so the manager sees one form for
// them.
std::string group_of(const Value& group) { return group.is_null() ? std::string() : util::strip(text_of(group)); }

// A bound: none for null and blank text, else an integer; anything that does
// not read as one is a ValueError.
std::optional<std::int64_t> optional_int(const Value& value)
{
    if (value.is_null())
        return std::nullopt;
    // Caught before to_int, which would otherwise be asked to read a number from blanks.
    if (value.is_string() && util::strip(value.get<std::string>()).empty())
        return std::nullopt;
    try {
        return util::to_int(value);
    } catch (const util::ValueTypeError& error) {
        // Changed into the error type that run() answers with a code; its general handler logs the
        // failure and replies with the raw text instead.
        throw util::ValueError(error.what());
    }
}

// The comparison is exact, case included, so callers that accept any case lower the word first.
bool is_one_of(const std::string& word, std::initializer_list<const char*> words)
{
    for (const char* candidate : words)
        if (word == candidate)
            return true;
    return false;
}

// The page's value in the form the state's type holds.
Value coerce_state_value(states::StateType type, const Value& value)
{
    switch (type) {
    case states::StateType::BOOL:
        // Words are matched before truthiness is asked, since "false" is non-empty text. " Off "
        // becomes "off" and gives false; "maybe" is in neither list and goes on to the truthiness
        // test below.
        if (value.is_string()) {
            const auto word = util::to_lower(util::strip(value.get<std::string>()));
            if (is_one_of(word, {"false", "0", "off", "no"}))
                return false;
            if (is_one_of(word, {"true", "1", "on", "yes"}))
                return true;
        }
        return util::truthy(value);
    case states::StateType::INT:
        return util::to_int(value);
    case states::StateType::FLOAT:
        return util::to_float(value);
    case states::StateType::STR:
        break;
    }
    // Reached for text states. Null becomes the empty text here rather than the text form of null.
    return value.is_null() ? Value("") : Value(text_of(value));
}

// Each call that changes a state does its conversions and its manager call inside run(), so a bad
// argument and a refusal by the manager are turned into replies in the same place. list_states
// works outside run(), so what it throws reaches the caller.
class StateManagerCalls final : public StateCalls {
public:
    explicit StateManagerCalls(std::shared_ptr<states::StateManager> manager)
        : m_manager(std::move(manager))
        , m_logger(core::get_logger("app"))
    {
    }

    Value list_states() override
    {
        // The ids are gathered once, so the loop over the states needs one set lookup per state
        // instead of a walk through the links. Two links to the same state count once.
        std::unordered_set<std::string> room_state_ids;
        for (const auto& link : data::RoomPropertyState::all())
            room_state_ids.insert(link.state_id);
        Value list = Value::array();
        for (const auto& state : m_manager->list_states()) {
            auto record = state_to_dict(*state);
            record["room"] = room_state_ids.contains(state->id);
            list.push_back(std::move(record));
        }
        return list;
    }

    Value create_state(const Value& name, const Value& state_type, const Value& default_value, const Value& group,
        const Value& min_value, const Value& max_value) override
    {
        return run([&]() -> Value {
            const auto trimmed = name_of(name);
            if (!trimmed)
                return code_reply("state_name_required");
            // Tested before parse_state_type sees the word. The match is exact, so "INT" is
            // refused, and so is "float", although coerce_state_value can convert for states of
            // that type.
            if (!state_type.is_string() || !is_one_of(state_type.get<std::string>(), {"bool", "int", "str"}))
                return Value{{"success", false}, {"error", "Type must be bool, int, or str"}};
            // A clash is answered here because run() has no code for it, and because the reply has
            // to carry the name.
            if (m_manager->get_state_by_name(*trimmed))
                return name_exists(*trimmed);
            return state_reply(m_manager->create_state(*trimmed,
                states::parse_state_type(state_type.get<std::string>()), default_value, group_of(group), false,
                optional_int(min_value), optional_int(max_value)));
        });
    }

    Value rename_state(const Value& state_id, const Value& name) override
    {
        return run([&]() -> Value {
            const auto trimmed = name_of(name);
            if (!trimmed)
                return code_reply("state_name_required");
            const auto id = id_of(state_id);
            // The state's own name is no clash: if "a1" is already called "Lamp" and is renamed to
            // "Lamp", the holder's id equals "a1" and the call goes on.
            if (const auto holder = m_manager->get_state_by_name(*trimmed); holder && holder->id != id)
                return name_exists(*trimmed);
            return state_reply(m_manager->rename_state(id, *trimmed));
        });
    }

    Value update_state_default(const Value& state_id, const Value& default_value) override
    {
        // The default goes to the manager as the page gave it, without the conversion
        // set_state_value does.
        return run([&] { return state_reply(m_manager->update_default(id_of(state_id), default_value)); });
    }

    Value set_state_bounds(const Value& state_id, const Value& min_value, const Value& max_value) override
    {
        return run([&] {
            // Both bounds are read before the manager is called, so an unreadable maximum stops
            // the call with the minimum still unchanged.
            const auto low = optional_int(min_value);
            const auto high = optional_int(max_value);
            return state_reply(m_manager->set_bounds(id_of(state_id), low, high));
        });
    }

    Value set_state_group(const Value& state_id, const Value& group) override
    {
        return run([&] { return state_reply(m_manager->set_group(id_of(state_id), group_of(group))); });
    }

    Value reset_state(const Value& state_id) override
    {
        return run([&] { return state_reply(m_manager->reset_state(id_of(state_id))); });
    }

    Value set_state_value(const Value& state_id, const Value& value) override
    {
        return run([&]() -> Value {
            const auto id = id_of(state_id);
            // The state is looked up first because its type decides how the value is converted.
            const auto state = m_manager->get_state(id);
            if (!state)
                return code_reply("state_not_found");
            return state_reply(m_manager->set_value(id, coerce_state_value(state->state_type, value)));
        });
    }

    Value increment_state(const Value& state_id, const Value& amount) override
    {
        return run([&] { return state_reply(m_manager->increment(id_of(state_id), util::to_int(amount))); });
    }

    Value delete_state(const Value& state_id) override
    {
        // The reply has no "state" record, as there is none left to describe.
        return run([&] {
            m_manager->delete_state(id_of(state_id));
            return Value{{"success", true}};
        });
    }

private:
    static Value name_exists(const std::string& name)
    {
        // "params" holds the trimmed name, the form that was compared, for use in the page's
        // message.
        return Value{{"success", false}, {"error_code", "state_name_exists"}, {"params", {{"name", name}}}};
    }

    // Runs one operation; an invalid value becomes its code, any other failure
    // its message.
    Value run(const std::function<Value()>& operation)
    {
        // Handlers are tried in order, so the one for ValueError has to stay above the general
        // one.
        try {
            return operation();
        } catch (const util::ValueError& error) {
            const std::string message = error.what();
            // The code is picked by words in the manager's message, so the wording there is part
            // of the contract: rewording "read-only" or the bounds sentence changes which code the
            // page gets.
            if (message.find("read-only") != std::string::npos)
                return code_reply("state_readonly");
            if (message.find("Minimum cannot be greater than maximum") != std::string::npos)
                return code_reply("state_bounds_invalid");
            return code_reply("state_not_found");
        } catch (const std::exception& error) {
            m_logger->error("State operation failed: {}", error.what());
            return Value{{"success", false}, {"error", error.what()}};
        }
    }

    std::shared_ptr<states::StateManager> m_manager;
    std::shared_ptr<spdlog::logger> m_logger;
};

} // namespace

std::shared_ptr<StateCalls> state_calls(std::shared_ptr<states::StateManager> manager)
{
    return std::make_shared<StateManagerCalls>(std::move(manager));
}

} // namespace corvanta::ui
