/*
 * Reads, checks, compares and dumps the six condition records and the groups made of them. From
 * JSON, the parse functions collect failures in one error list through detail::read_condition and
 * the read_fields overloads, then throw once. From code, each constructor sends its Fields through
 * checked, which throws under the record's own title. Both ways share the same helpers for empty
 * texts, seconds and time fields, so a limit changed there holds for both. The detail functions at
 * the end also serve the reading of actions.
 */
#include "rules/conditions.h"

#include "rules/rule_json.h"

namespace corvanta::rules {

namespace {

using detail::Errors;
using detail::FieldReader;

// Rows stand in the order of the enum and of the Condition variant. The texts are used for reading
// the tag as well as for dumping it.
constexpr detail::ChoiceTable<ConditionType, 6> CONDITION_TYPES{{{
    {ConditionType::DEVICE, "device"},
    {ConditionType::EVENT, "event"},
    {ConditionType::TIME, "time"},
    {ConditionType::STATE, "state"},
    {ConditionType::ROOM_PROPERTY, "room_property"},
    {ConditionType::DELAY, "delay"},
}}};

constexpr detail::ChoiceTable<ConditionOperator, 4> OPERATORS{{{
    {ConditionOperator::EQUALS, "equals"},
    {ConditionOperator::NOT_EQUALS, "not_equals"},
    {ConditionOperator::GREATER_THAN, "greater_than"},
    {ConditionOperator::LESS_THAN, "less_than"},
}}};

const char* const NO_TIME_FIELD_SET = "At least one time field must be set (not '*')";

// "*", an integer, or a text holding a whole number.
bool read_time_field(const util::Value& value, ConditionTimeField& out, const std::string& path, Errors& errors)
{
    if (value.is_string() && value.get_ref<const std::string&>() == "*") {
        out = ConditionTimeField::wildcard();
        return true;
    }
    // These kinds get a message naming both accepted forms; anything else is left to read_int and
    // its own messages. A null that arrives here is refused, not taken as "*".
    if (value.is_null() || value.is_array() || value.is_object())
        return detail::fail(errors, path, "Input should be '*' or a valid integer");
    std::int64_t number = 0;
    if (!detail::read_int(value, number, path, errors))
        return false;
    // Converts through the implicit constructor of ConditionTimeField. There is no range check, so
    // a month of 13 is accepted.
    out = number;
    return true;
}

// A text that names something: at least one character.
bool read_name(const util::Value& value, std::string& out, const std::string& path, Errors& errors)
{
    // The emptiness check runs only after the text has read, so a value of the wrong kind is not
    // also reported as empty.
    return detail::read_text(value, out, path, errors) && detail::check_not_empty(out, path, errors);
}

bool check_seconds(double seconds, const std::string& path, Errors& errors)
{
    // Written as a negated comparison so that NaN is refused: NaN >= 0.0 is false, so the negation
    // fails it, whereas seconds < 0.0 would let it pass.
    if (!(seconds >= 0.0))
        return detail::fail(errors, path, "Input should be greater than or equal to 0");
    // The limit itself is allowed: 86400 passes and 86400.5 fails. The message spells the number
    // out, so it has to change together with MAX_SECONDS.
    if (!(seconds <= DelayCondition::MAX_SECONDS))
        return detail::fail(errors, path, "Input should be less than or equal to 86400");
    return true;
}

bool read_seconds(const util::Value& value, double& out, const std::string& path, Errors& errors)
{
    return detail::read_number(value, out, path, errors) && check_seconds(out, path, errors);
}

// The check of a time condition as a whole, once its fields have read.
void check_time_fields(const TimeCondition::Fields& f, const std::string& path, Errors& errors)
{
    // One set field is enough to pass. An hour of 0 counts, because is_wildcard tests whether a
    // number is present, not whether it is zero. A new time field must join this list, or a
    // condition that sets only that field is refused.
    for (const ConditionTimeField* field : {&f.year, &f.month, &f.day, &f.hour, &f.minute, &f.day_of_week}) {
        if (!field->is_wildcard())
            return;
    }
    detail::fail(errors, path, NO_TIME_FIELD_SET);
}

// The checks of records built in code: what reading checks beyond the kinds
// of the values, reported for the record itself.

void check(const DeviceCondition::Fields& f, Errors& errors)
{
    // The results are ignored on purpose of completeness: with device_id and attribute both empty,
    // both are reported in one exception.
    detail::check_not_empty(f.device_id, "device_id", errors);
    detail::check_not_empty(f.item_id, "item_id", errors);
    detail::check_not_empty(f.attribute, "attribute", errors);
}

void check(const EventCondition::Fields& f, Errors& errors) { detail::check_not_empty(f.event_path, "event_path", errors); }

// The empty path reports the failure against the record as a whole, as no single field is at
// fault.
void check(const TimeCondition::Fields& f, Errors& errors) { check_time_fields(f, "", errors); }

void check(const StateCondition::Fields& f, Errors& errors) { detail::check_not_empty(f.state_id, "state_id", errors); }

void check(const RoomPropertyCondition::Fields& f, Errors& errors)
{
    detail::check_not_empty(f.room_id, "room_id", errors);
    detail::check_not_empty(f.property_key, "property_key", errors);
}

void check(const DelayCondition::Fields& f, Errors& errors) { check_seconds(f.seconds, "seconds", errors); }

// Runs inside the constructors' initializer lists, so a record with bad fields throws before it
// exists and no unchecked one can be seen. The type of Fields selects the check overload; a new
// condition kind needs one of its own.
template <class Fields>
Fields checked(Fields fields, const char* title)
{
    Errors errors;
    check(fields, errors);
    detail::throw_if_failed(title, errors);
    return fields;
}

// The fields of each kind read from a mapping, in declaration order.

void read_fields(FieldReader& r, DeviceCondition::Fields& f)
{
    // The reads below do not stop at a failure, so one pass can report several bad fields of the
    // same condition. The other overloads work the same way.
    r.required("operator", f.operator_, OPERATORS);
    r.required("device_id", f.device_id, read_name);
    r.required("item_id", f.item_id, read_name);
    r.required("attribute", f.attribute, read_name);
    r.required("value", f.value, detail::read_any);
}

void read_fields(FieldReader& r, EventCondition::Fields& f)
{
    r.required("operator", f.operator_, OPERATORS);
    r.required("event_path", f.event_path, read_name);
    r.required("value", f.value, detail::read_any);
}

void read_fields(FieldReader& r, TimeCondition::Fields& f)
{
    // The error list is shared with whatever was read earlier, so being non-empty says nothing
    // about this record. Only growth past this count does: with 2 earlier errors, a bad hour makes
    // it 3.
    const std::size_t before = r.errors().size();
    r.required("operator", f.operator_, OPERATORS);
    r.with_default("year", f.year, read_time_field);
    r.with_default("month", f.month, read_time_field);
    r.with_default("day", f.day, read_time_field);
    r.with_default("hour", f.hour, read_time_field);
    r.with_default("minute", f.minute, read_time_field);
    r.with_default("day_of_week", f.day_of_week, read_time_field);
    // The whole-record check is skipped once a field has failed. A field that could not be read
    // stays a wildcard, so a condition with only a bad hour would otherwise also be told that no
    // time field is set.
    if (r.errors().size() == before)
        check_time_fields(f, r.path(), r.errors());
}

void read_fields(FieldReader& r, StateCondition::Fields& f)
{
    r.required("operator", f.operator_, OPERATORS);
    r.required("state_id", f.state_id, read_name);
    r.required("value", f.value, detail::read_any);
}

void read_fields(FieldReader& r, RoomPropertyCondition::Fields& f)
{
    r.required("operator", f.operator_, OPERATORS);
    r.required("room_id", f.room_id, read_name);
    r.required("property_key", f.property_key, read_name);
    r.required("value", f.value, detail::read_any);
}

// The 0.0 in Fields serves only records built in code; a mapping must give "seconds" itself.
void read_fields(FieldReader& r, DelayCondition::Fields& f) { r.required("seconds", f.seconds, read_seconds); }

// Any kind's fields, for detail::read_record.
constexpr auto READ_FIELDS = [](FieldReader& reader, auto& fields) { read_fields(reader, fields); };

// The head every comparing condition's dump starts with.
util::Value comparing_head(ConditionOperator op, ConditionType type)
{
    // The operator goes in ahead of the type, and the caller's own fields follow, as the header
    // lays down for the comparing conditions.
    util::Value object = util::Value::object();
    object["operator"] = std::string(to_string(op));
    object["type"] = std::string(to_string(type));
    return object;
}

} // namespace

std::string_view to_string(ConditionType type) { return CONDITION_TYPES.text(type); }
std::string_view to_string(ConditionOperator op) { return OPERATORS.text(op); }
std::optional<ConditionType> condition_type_from_string(std::string_view text) { return CONDITION_TYPES.find(text); }
std::optional<ConditionOperator> condition_operator_from_string(std::string_view text)
{
    return OPERATORS.find(text);
}

// The test is for presence, so a field of 0 dumps as 0 and only an unset one as "*". Both branches
// are wrapped in util::Value because the conditional needs a common type.
util::Value ConditionTimeField::to_json() const { return m_value ? util::Value(*m_value) : util::Value("*"); }

// Fields are moved through the check into the member. This is the only constructor that takes
// fields, so a record that exists has met the limits, and with no setters it keeps meeting them.
DeviceCondition::DeviceCondition(Fields fields)
    : m_fields(checked(std::move(fields), "DeviceCondition"))
{
}

util::Value DeviceCondition::to_json() const
{
    util::Value object = comparing_head(m_fields.operator_, type);
    object["device_id"] = m_fields.device_id;
    object["item_id"] = m_fields.item_id;
    object["attribute"] = m_fields.attribute;
    object["value"] = m_fields.value;
    return object;
}

bool operator==(const DeviceCondition& a, const DeviceCondition& b)
{
    // The compared value goes through util::loose_equal while the texts must match exactly. The
    // operators of the other kinds that hold a value follow this pattern, and each new field has
    // to be added to them by hand.
    return a.operator_() == b.operator_() && a.device_id() == b.device_id() && a.item_id() == b.item_id()
        && a.attribute() == b.attribute() && util::loose_equal(a.value(), b.value());
}

EventCondition::EventCondition(Fields fields)
    : m_fields(checked(std::move(fields), "EventCondition"))
{
}

util::Value EventCondition::to_json() const
{
    util::Value object = comparing_head(m_fields.operator_, type);
    object["event_path"] = m_fields.event_path;
    object["value"] = m_fields.value;
    return object;
}

bool operator==(const EventCondition& a, const EventCondition& b)
{
    return a.operator_() == b.operator_() && a.event_path() == b.event_path()
        && util::loose_equal(a.value(), b.value());
}

TimeCondition::TimeCondition(Fields fields)
    : m_fields(checked(std::move(fields), "TimeCondition"))
{
}

util::Value TimeCondition::to_json() const
{
    util::Value object = comparing_head(m_fields.operator_, type);
    object["year"] = m_fields.year.to_json();
    object["month"] = m_fields.month.to_json();
    object["day"] = m_fields.day.to_json();
    object["hour"] = m_fields.hour.to_json();
    object["minute"] = m_fields.minute.to_json();
    object["day_of_week"] = m_fields.day_of_week.to_json();
    return object;
}

bool operator==(const TimeCondition& a, const TimeCondition& b)
{
    // A wildcard equals only another wildcard: "*" and 5 are different here, although an
    // evaluation might match both at the same moment.
    return a.operator_() == b.operator_() && a.year() == b.year() && a.month() == b.month() && a.day() == b.day()
        && a.hour() == b.hour() && a.minute() == b.minute() && a.day_of_week() == b.day_of_week();
}

StateCondition::StateCondition(Fields fields)
    : m_fields(checked(std::move(fields), "StateCondition"))
{
}

util::Value StateCondition::to_json() const
{
    util::Value object = comparing_head(m_fields.operator_, type);
    object["state_id"] = m_fields.state_id;
    object["value"] = m_fields.value;
    return object;
}

bool operator==(const StateCondition& a, const StateCondition& b)
{
    return a.operator_() == b.operator_() && a.state_id() == b.state_id() && util::loose_equal(a.value(), b.value());
}

RoomPropertyCondition::RoomPropertyCondition(Fields fields)
    : m_fields(checked(std::move(fields), "RoomPropertyCondition"))
{
}

util::Value RoomPropertyCondition::to_json() const
{
    util::Value object = comparing_head(m_fields.operator_, type);
    object["room_id"] = m_fields.room_id;
    object["property_key"] = m_fields.property_key;
    object["value"] = m_fields.value;
    return object;
}

bool operator==(const RoomPropertyCondition& a, const RoomPropertyCondition& b)
{
    return a.operator_() == b.operator_() && a.room_id() == b.room_id() && a.property_key() == b.property_key()
        && util::loose_equal(a.value(), b.value());
}

DelayCondition::DelayCondition(Fields fields)
    : m_fields(checked(std::move(fields), "DelayCondition"))
{
}

util::Value DelayCondition::to_json() const
{
    // Built without comparing_head, since a delay has no operator and its object starts with the
    // type.
    util::Value object = util::Value::object();
    object["type"] = std::string(to_string(type));
    object["seconds"] = m_fields.seconds;
    return object;
}

ConditionType type_of(const Condition& condition)
{
    // The tag is a static constant of each record class; decay_t removes the const reference so
    // that it can be named.
    return std::visit([](const auto& record) { return std::decay_t<decltype(record)>::type; }, condition);
}

util::Value to_json(const Condition& condition)
{
    return std::visit([](const auto& record) { return record.to_json(); }, condition);
}

util::Value condition_groups_to_json(const ConditionGroups& groups)
{
    // Starting from an explicit array makes an empty list of groups dump as [] rather than null.
    // Empty groups are kept as well, so two groups of which the second is empty give [[...], []].
    util::Value out = util::Value::array();
    for (const ConditionGroup& group : groups) {
        util::Value list = util::Value::array();
        for (const Condition& condition : group)
            list.push_back(to_json(condition));
        out.push_back(std::move(list));
    }
    return out;
}

Condition parse_condition(const util::Value& mapping)
{
    Errors errors;
    std::optional<Condition> condition;
    detail::read_condition(mapping, condition, "", errors);
    // Throws before the optional is dereferenced, which would be invalid after a failed read.
    detail::throw_if_failed("Condition", errors);
    return std::move(*condition);
}

ConditionGroups parse_condition_groups(const util::Value& groups)
{
    Errors errors;
    ConditionGroups out;
    detail::read_condition_groups(groups, out, "", errors);
    // Whatever was read before a failure is dropped with the local list, so a caller gets either
    // all groups or an exception.
    detail::throw_if_failed("ConditionGroups", errors);
    return out;
}

namespace detail {

bool read_condition(const util::Value& value, std::optional<Condition>& out, const std::string& path, Errors& errors)
{
    // The checks go from the outside in: a mapping, then a known tag, then that kind's fields. The
    // first two stop the reading, as without a kind there are no fields to look for.
    if (!expect_mapping(value, path, errors))
        return false;
    auto type = read_tag(value, CONDITION_TYPES, path, errors);
    if (!type)
        return false;
    switch (*type) {
    case ConditionType::DEVICE: return read_record<DeviceCondition>(value, out, path, errors, READ_FIELDS);
    case ConditionType::EVENT: return read_record<EventCondition>(value, out, path, errors, READ_FIELDS);
    case ConditionType::TIME: return read_record<TimeCondition>(value, out, path, errors, READ_FIELDS);
    case ConditionType::STATE: return read_record<StateCondition>(value, out, path, errors, READ_FIELDS);
    case ConditionType::ROOM_PROPERTY: return read_record<RoomPropertyCondition>(value, out, path, errors, READ_FIELDS);
    case ConditionType::DELAY: return read_record<DelayCondition>(value, out, path, errors, READ_FIELDS);
    }
    return false;
}

bool read_condition_groups(const util::Value& value, ConditionGroups& out, const std::string& path, Errors& errors)
{
    // Two nested list reads: the outer one walks the groups, the inner one hands each item of a
    // group to read_condition.
    return read_list(value, out, path, errors,
        [](const util::Value& group, std::optional<ConditionGroup>& read, const std::string& at, Errors& errs) {
            // Filled locally and moved out only when the inner read succeeds, so a group with a
            // failing condition is never passed on half read.
            ConditionGroup conditions;
            if (!read_list(group, conditions, at, errs, read_condition))
                return false;
            read = std::move(conditions);
            return true;
        });
}

void throw_if_failed(const char* title, Errors& errors)
{
    // Does nothing when the list is empty. Otherwise the errors are moved into the exception, so
    // the caller's list must not be relied on afterwards.
    if (!errors.empty())
        throw ValidationError(title, std::move(errors));
}

} // namespace detail

} // namespace corvanta::rules
