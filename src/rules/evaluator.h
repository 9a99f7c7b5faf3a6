#pragma once
// The condition evaluator: decides whether condition groups pass now. The
// groups pass when any group passes; a group passes when all of its
// conditions pass, taken in order. A delay condition makes the evaluation wait
// at its place (and always passes); a failing condition ends its group at once.
//
// The left-hand value of a comparing condition is read live when the
// condition is reached: a device item's field, a field of the triggering
// event, a state's value (directly or through a room property), or the local
// date and time. The right-hand value is the condition's own value, a text
// being read as a boolean ("true"/"false") or a number where it spells one;
// when both sides are texts they are compared as given.
//
// Each evaluation works on the event it was handed; nothing of one evaluation
// is kept in the evaluator, so evaluations that overlap at their delays never
// see each other's events. The evaluator changes nothing and writes no log
// lines; errors (an ordering between values that have none, an infinite
// number, a room id that is no UUID) reach the caller.
//
// Threads: evaluations run on the shared asynchronous loop. The device
// registry, the state store, the clock and the delay timer must outlive the
// evaluator, and the evaluator every evaluation it runs (the rules manager and
// the executions share it); the room look-up runs on a database thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "events/button_press.h"
#include "rules/conditions.h"
#include "rules/executor_api.h"
#include "util/value.h"

namespace corvanta::devices {
class DeviceManager;
}
namespace corvanta::states {
class StateManager;
}

namespace corvanta::rules {

// Suspends a coroutine on the loop for a span of time: the seam through which
// tests drive delay conditions on simulated time.
class DelayTimer {
public:
    virtual ~DelayTimer() = default;
    // Resumes after `duration` (0 still lets the other ready work run once).
    // When the awaiting task is cancelled the wait ends at once with
    // boost::asio::error::operation_aborted.
    virtual boost::asio::awaitable<void> wait(std::chrono::microseconds duration) = 0;
};

// The production timer: a steady timer on the loop. One for the process.
DelayTimer& loop_delay_timer();

// The id of the state that backs a room's property, or none.
using RoomStateLookup = std::function<std::optional<std::string>(std::string_view room_id, std::string_view key)>;

// A left-hand value: a dynamic value, or a button press record, which
// compares by its own equality (press type and button) and has no order.
using Operand = std::variant<util::Value, events::ButtonPress>;

// An infinite number where a whole number is needed ("inf" as a condition value).
class OverflowError : public std::overflow_error {
public:
    using std::overflow_error::overflow_error;
};

// The condition's value as compared: a text trimmed and lower-cased that reads
// "true" or "false" gives the boolean; a text that spells a number gives an
// integer when the number is whole (kept as a decimal beyond 64 bits) and the
// decimal otherwise; anything else is used unchanged ("nan" stays a text).
// Throws OverflowError for an infinite number.
util::Value parse_condition_value(const util::Value& value);

// `left <op> right` under the evaluator's rules: a right value "*" passes;
// EQUALS/NOT_EQUALS by loose equality; the orderings fail when either side is
// none and throw util::ValueTypeError between values without an order. When
// both sides are texts the right one is taken as given, not read.
bool compare_values(const Operand& left, ConditionOperator op, const util::Value& right);

// The value at a dotted path of `event` ("motion", "color_xy.x",
// "last_event.press_type", "type.name"); none for a missing event, field or
// step. An empty rest after the first "." is ignored.
Operand event_value(const events::Event* event, std::string_view path);

class ConditionEvaluator final : public ConditionChecker {
public:
    struct Sources {
        devices::DeviceManager* device_manager = nullptr; // none: device conditions read none
        states::StateManager* state_manager = nullptr;    // none: state and room conditions read none
        const core::Clock* clock = nullptr;               // none: the system clock
        DelayTimer* delay_timer = nullptr;                // none: loop_delay_timer()
        RoomStateLookup room_state_lookup{};              // empty: the rooms' stored bindings
    };

    explicit ConditionEvaluator(Sources sources);

    boost::asio::awaitable<bool> evaluate_conditions(events::EventPtr event, const ConditionGroups& conditions) override;

    // One condition other than a delay, now. Throws std::invalid_argument
    // "Unknown condition type: delay" for a delay condition.
    boost::asio::awaitable<bool> evaluate_single_condition(const Condition& condition, const events::Event* event);

    // A device item's field, or none when the device, the item or the field is missing.
    util::Value device_item_value(const std::string& device_id, const std::string& item_id,
        const std::string& attribute) const;
    // A state's value, or none.
    util::Value state_value(std::string_view state_id) const;
    // The time condition against the local clock, read once.
    bool evaluate_time_condition(const TimeCondition& condition) const;

private:
    boost::asio::awaitable<util::Value> room_property_value(const RoomPropertyCondition& condition);

    Sources m_sources;
};

} // namespace corvanta::rules
