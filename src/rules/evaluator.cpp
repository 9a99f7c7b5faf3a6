/*
 * Turns live readings into left-hand operands and tests them against the values stored in
 * conditions. evaluate_conditions walks the groups, waits out delays in place and sends the other
 * conditions through evaluate_single_condition, which fetches an operand and ends in
 * compare_values; time conditions reach the same comparison field by field. A reading that cannot
 * be had becomes a null Value instead of an error, so the comparison rules alone settle what an
 * absent device, state or event field means. The only member state is the set of sources,
 * completed by the constructor and merely read afterwards.
 */
#include "rules/evaluator.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/worker_threads.h"
#include "devices/device.h"
#include "devices/device_item.h"
#include "devices/device_manager.h"
#include "events/event.h"
#include "rooms/room_properties.h"
#include "states/state_manager.h"
#include "util/unicode.h"

namespace corvanta::rules {

namespace asio = boost::asio;
using util::Value;

namespace {

class LoopDelayTimer final : public DelayTimer {
public:
    asio::awaitable<void> wait(std::chrono::microseconds duration) override
    {
        // The timer lives in this coroutine's frame, so waits that overlap on the shared object
        // each have their own expiry.
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(duration);
        co_await timer.async_wait(asio::use_awaitable);
    }
};

bool is_text(const Operand& operand)
{
    const auto* value = std::get_if<Value>(&operand);
    return value && value->is_string();
}

bool is_none(const Operand& operand)
{
    const auto* value = std::get_if<Value>(&operand);
    return value && value->is_null();
}

// A button press compared with anything but none fails as a missing field of
// the other side would.
bool press_equals(const events::ButtonPress&, const Value& right)
{
    // The right side is a Value and can never hold a press, so the outcome is false or a throw.
    // Under NOT_EQUALS the caller inverts the false, and a press compared with none passes.
    if (right.is_null())
        return false;
    throw util::ValueTypeError(fmt::format("'{}' object has no attribute 'press_type'", util::type_name(right)));
}

bool ordered(const Operand& left, ConditionOperator op, const Value& right)
{
    // Anything other than GREATER_THAN is taken as LESS_THAN here; compare_values calls this for
    // those two operators only.
    const char* symbol = op == ConditionOperator::GREATER_THAN ? ">" : "<";
    if (std::holds_alternative<events::ButtonPress>(left)) {
        throw util::ValueTypeError(fmt::format(
            "'{}' not supported between instances of 'ButtonPress' and '{}'", symbol, util::type_name(right)));
    }
    // Operand has two alternatives and the press has thrown above, so this get finds a Value.
    const Value& value = std::get<Value>(left);
    return op == ConditionOperator::GREATER_THAN ? util::greater(value, right) : util::less(value, right);
}

// One step of an event path into a value: a mapping by key; anything else has
// no fields to step into.
Value step_into(const Value& value, std::string_view segment)
{
    if (!value.is_object())
        return nullptr;
    auto found = value.find(std::string(segment));
    return found == value.end() ? Value(nullptr) : *found;
}

} // namespace

DelayTimer& loop_delay_timer()
{
    // The object is never destroyed, so an evaluator holding its address can still use it while
    // other statics are being torn down.
    static auto* timer = new LoopDelayTimer();
    return *timer;
}

Value parse_condition_value(const Value& value)
{
    if (!value.is_string())
        return value;
    const auto& text = value.get_ref<const std::string&>();
    // The trimmed, lower-cased copy serves only the two boolean words: " True " gives true. The
    // number parse below receives the text as written.
    const std::string word = util::to_lower(util::strip(text));
    if (word == "true")
        return true;
    if (word == "false")
        return false;

    double number = 0.0;
    try {
        number = util::parse_float(text);
    } catch (const util::ValueError&) {
        return value;
    }
    // NaN differs from itself, so without this check it would satisfy the fraction test below and
    // come back as a number equal to nothing.
    if (std::isnan(number))
        return value;
    if (std::isinf(number))
        throw OverflowError("cannot convert float infinity to integer");
    // "21.5" leaves here as 21.5, while "21.0" equals its truncation and goes on to become the
    // integer 21.
    if (number != std::trunc(number))
        return number;
    // Whole numbers beyond 64 bits stay decimals: they compare by the same value.
    constexpr double LIMIT = 9223372036854775808.0; // 2^63
    // The range is half open because -2^63 fits a signed 64-bit integer and 2^63 does not; casting
    // a double outside it is undefined behaviour.
    if (number >= -LIMIT && number < LIMIT)
        return static_cast<std::int64_t>(number);
    return number;
}

bool compare_values(const Operand& left, ConditionOperator op, const Value& right_value)
{
    // Two texts compare as written: a text state "21" equals the value "21".
    const Value right = is_text(left) && right_value.is_string() ? right_value : parse_condition_value(right_value);
    // Tested before the operator is looked at, so "*" passes even for NOT_EQUALS, for a none on
    // the left and for a button press that would otherwise throw.
    if (right.is_string() && right.get_ref<const std::string&>() == "*")
        return true;

    switch (op) {
    case ConditionOperator::EQUALS:
    case ConditionOperator::NOT_EQUALS: {
        bool equal = std::holds_alternative<events::ButtonPress>(left)
            ? press_equals(std::get<events::ButtonPress>(left), right)
            : util::loose_equal(std::get<Value>(left), right);
        return op == ConditionOperator::EQUALS ? equal : !equal;
    }
    case ConditionOperator::GREATER_THAN:
    case ConditionOperator::LESS_THAN:
        // This must come before ordered, which throws for a press whatever the right side is. With
        // it, a press or a number ordered against none simply fails.
        if (is_none(left) || right.is_null())
            return false;
        return ordered(left, op, right);
    }
    return false;
}

Operand event_value(const events::Event* event, std::string_view path)
{
    if (!event)
        return Value(nullptr);
    // "color_xy.x" splits into "color_xy" and "x". Without a dot, find returns npos and substr(0,
    // npos) takes the whole path as the first step.
    const auto dot = path.find('.');
    const std::string_view first = path.substr(0, dot);
    // The npos case needs its own branch: npos + 1 wraps to 0, and the rest would then be the
    // whole path again.
    const std::string_view rest = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);

    // A bare "type" has an empty rest, skips this branch and is looked up in the event's JSON
    // mapping like other fields.
    if (first == "type" && !rest.empty()) {
        // The kind is an enumeration member: its name and its value text.
        const std::string_view value = events::to_string(events::type_of(*event));
        if (rest == "value")
            return Value(std::string(value));
        if (rest == "name")
            return Value(util::to_upper(value));
        return Value(nullptr);
    }
    // The press is handed over as a record, not as JSON, so that compare_values applies its press
    // rules. A longer path such as "last_event.press_type" goes on to the mapping and yields a
    // plain value.
    if (const auto* change = std::get_if<events::SwitchEvent>(event); change && first == "last_event" && rest.empty()) {
        if (change->last_event)
            return *change->last_event;
        return Value(nullptr);
    }

    try {
        const Value mapping = events::to_json_mapping(*event);
        Value current = step_into(mapping, first);
        if (rest.empty())
            return current;
        std::size_t start = 0;
        for (;;) {
            const auto next = rest.find('.', start);
            // On the last segment next is npos, and substr clamps the huge count to the end of the
            // text. For a rest of "a.b" the steps are "a" from 0, then "b" from 2. Once a step is
            // missing, the remaining ones step into null and stay null.
            current = step_into(current, rest.substr(start, next - start));
            if (next == std::string_view::npos)
                return current;
            start = next + 1;
        }
    } catch (const std::exception&) {
        return Value(nullptr);
    }
}

ConditionEvaluator::ConditionEvaluator(Sources sources)
    : m_sources(std::move(sources))
{
    // The clock, timer and look-up get defaults here and are used later without a check. The two
    // managers may stay null, so each method that reads one must test it first.
    if (!m_sources.clock)
        m_sources.clock = &core::SystemClock::instance();
    if (!m_sources.delay_timer)
        m_sources.delay_timer = &loop_delay_timer();
    if (!m_sources.room_state_lookup)
        m_sources.room_state_lookup = rooms::resolve_room_property_state_id;
}

// Groups are tried lazily and in order, so with the groups [delay 5 s, A] and [B], B is read only
// after the wait and only if A failed. The event handle is a by-value parameter and stays in the
// coroutine frame across suspensions, while the conditions are held by reference.
asio::awaitable<bool> ConditionEvaluator::evaluate_conditions(events::EventPtr event, const ConditionGroups& conditions)
{
    for (const ConditionGroup& group : conditions) {
        bool passed = true;
        for (const Condition& condition : group) {
            if (const auto* delay = std::get_if<DelayCondition>(&condition)) {
                // Rounding to the nearest microsecond turns 1.5 s into 1500000; plain truncation
                // could lose one when the product lands just under a whole number.
                co_await m_sources.delay_timer->wait(
                    std::chrono::microseconds(std::llround(delay->seconds() * 1'000'000.0)));
                continue;
            }
            if (!co_await evaluate_single_condition(condition, event.get())) {
                passed = false;
                break;
            }
        }
        // The flag is still true for a group that is empty or holds only delays.
        if (passed)
            co_return true;
    }
    // No groups at all pass; an empty group passed above.
    co_return conditions.empty();
}

asio::awaitable<bool> ConditionEvaluator::evaluate_single_condition(const Condition& condition, const events::Event* event)
{
    if (const auto* c = std::get_if<DeviceCondition>(&condition))
        co_return compare_values(device_item_value(c->device_id(), c->item_id(), c->attribute()), c->operator_(), c->value());
    if (const auto* c = std::get_if<EventCondition>(&condition))
        co_return compare_values(event_value(event, c->event_path()), c->operator_(), c->value());
    if (const auto* c = std::get_if<TimeCondition>(&condition))
        co_return evaluate_time_condition(*c);
    if (const auto* c = std::get_if<StateCondition>(&condition))
        co_return compare_values(state_value(c->state_id()), c->operator_(), c->value());
    if (const auto* c = std::get_if<RoomPropertyCondition>(&condition)) {
        Value left = co_await room_property_value(*c);
        co_return compare_values(left, c->operator_(), c->value());
    }
    throw std::invalid_argument(fmt::format("Unknown condition type: {}", to_string(type_of(condition))));
}

Value ConditionEvaluator::device_item_value(const std::string& device_id, const std::string& item_id,
    const std::string& attribute) const
{
    if (!m_sources.device_manager)
        return nullptr;
    auto device = m_sources.device_manager->get_device(device_id);
    if (!device)
        return nullptr;
    auto item = device->get_item(item_id);
    if (!item)
        return nullptr;
    // A field the item does not have gives the same null as a missing device or item, so callers
    // cannot tell these cases apart.
    return item->get_field(attribute).value_or(Value(nullptr));
}

Value ConditionEvaluator::state_value(std::string_view state_id) const
{
    if (!m_sources.state_manager)
        return nullptr;
    auto state = m_sources.state_manager->get_state(state_id);
    return state ? state->value : Value(nullptr);
}

asio::awaitable<Value> ConditionEvaluator::room_property_value(const RoomPropertyCondition& condition)
{
    if (!m_sources.state_manager)
        co_return nullptr;
    // The look-up reads the database: it runs on the database worker, never on the loop.
    // (The work is a named local: g++ 12 mishandles lambda temporaries inside a co_await expression.)
    std::optional<std::string> state_id;
    // The worker gets its own copies of the room id and key, but writes the answer through a
    // reference to state_id. That local sits in the suspended coroutine's frame and is read only
    // after the await has resumed.
    std::function<void()> look_up = [&state_id, lookup = m_sources.room_state_lookup,
                                        room_id = std::string(condition.room_id()),
                                        key = std::string(condition.property_key())] { state_id = lookup(room_id, key); };
    co_await core::run_on_database_worker(std::move(look_up));
    // An empty id counts as no binding, just like an absent one.
    if (!state_id || state_id->empty())
        co_return nullptr;
    co_return state_value(*state_id);
}

bool ConditionEvaluator::evaluate_time_condition(const TimeCondition& condition) const
{
    // One reading serves all the fields, so a minute or midnight passing during the checks cannot
    // mix two moments.
    const util::CivilFields now = m_sources.clock->local_now().civil();
    const auto op = condition.operator_();
    // The operator applies to each field separately, not to the date as a whole: GREATER_THAN with
    // day 10 and month 3 needs a day above 10 and a month above 3.
    auto passes = [op](std::int64_t current, const Value& wanted) { return compare_values(Value(current), op, wanted); };

    const auto& hour = condition.hour();
    const auto& minute = condition.minute();
    if (!hour.is_wildcard() && !minute.is_wildcard()) {
        // Hour and minute are joined into minutes since midnight so that orderings work across the
        // hour. At 14:30, GREATER_THAN 13:45 compares 870 with 825 and passes, whereas the minutes
        // alone, 30 against 45, would fail.
        if (!passes(now.hour * 60 + now.minute, hour.value() * 60 + minute.value()))
            return false;
    } else if (!hour.is_wildcard()) {
        // With the minute left open, whole hours are compared: GREATER_THAN 13 fails at 13:59 and
        // passes from 14:00.
        if (!passes(now.hour, hour.value()))
            return false;
    } else if (!minute.is_wildcard()) {
        if (!passes(now.minute, minute.value()))
            return false;
    }
    // A "*" field passes by the wildcard rule of the comparison.
    return passes(now.weekday + 1, condition.day_of_week().to_json()) && passes(now.day, condition.day().to_json())
        && passes(now.month, condition.month().to_json()) && passes(now.year, condition.year().to_json());
}

} // namespace corvanta::rules
