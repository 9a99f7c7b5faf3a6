/*
 * Turns mappings into typed event records. EventAdapter::parse picks the record kind from "type"
 * and passes the mapping on to build, while parse_record calls build directly for a kind fixed at
 * compile time. Field errors are gathered in one list and thrown together, and a time record's
 * ranges are checked only once that list is empty.
 */
#include "events/event.h"

#include <utility>

#include "events/event_fields.h"
#include "events/field_reader.h"

namespace corvanta::events {

namespace {

using detail::FieldReader;

// Reads each field of the record's table, in table order.
template <class Record>
void read_fields(FieldReader& reader, Record& record)
{
    detail::for_each_field<Record>([&](const auto& field) {
        if (field.presence == detail::Presence::REQUIRED)
            reader.required(field.name, record.*field.member);
        else
            reader.with_default(field.name, record.*field.member);
    });
}

template <class Record>
Record build(const util::Value& fields)
{
    const std::string title(detail::RecordTable<Record>::name);
    // Shared with the reader and tested only after "type" and all fields were read, so one
    // exception can carry several field errors.
    std::vector<FieldError> errors;
    if (!detail::expect_mapping(fields, "", errors, title))
        throw ValidationError(title, std::move(errors));

    FieldReader reader(fields, "", errors);
    // "type" defaults to the record's own kind and admits no other.
    if (const util::Value* type = reader.find("type")) {
        // The string test comes first, so get_ref never asks a value of another kind for text.
        if (!type->is_string() || type->get_ref<const std::string&>() != to_string(Record::type))
            reader.fail("type", "Input should be '" + std::string(to_string(Record::type)) + "'");
    }
    Record record;
    read_fields(reader, record);
    if (!errors.empty())
        throw ValidationError(title, std::move(errors));
    // Reached only when every field was read without error, so a range error never appears beside
    // other field errors. The branch is resolved at compile time because the check accepts only a
    // TimeEvent.
    if constexpr (std::is_same_v<Record, TimeEvent>)
        check_time_field_ranges(record);
    return record;
}

// Lists the quoted kinds in the order of Event's alternatives, so a record added to the variant
// shows up in the error message by itself.
std::string expected_tags()
{
    std::string tags;
    auto add = [&](EventType type) {
        if (!tags.empty())
            tags += ", ";
        tags += "'" + std::string(to_string(type)) + "'";
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (add(std::variant_alternative_t<I, Event>::type), ...);
    }(std::make_index_sequence<std::variant_size_v<Event>>{});
    return tags;
}

// Turns the runtime kind into a compile-time record type by testing each alternative in turn;
// build runs only for the one that matches. For LIGHT, that is index 1, so build<LightEvent> fills
// alternative 1. `type` must belong to one of the alternatives, since the result is dereferenced
// without a test.
template <std::size_t... I>
Event build_selected(EventType type, const util::Value& mapping, std::index_sequence<I...>)
{
    std::optional<Event> event;
    ((std::variant_alternative_t<I, Event>::type == type
             ? void(event.emplace(std::in_place_index<I>, build<std::variant_alternative_t<I, Event>>(mapping)))
             : void()),
        ...);
    return std::move(*event);
}

} // namespace

Event EventAdapter::parse(const util::Value& mapping)
{
    if (!mapping.is_object())
        throw ValidationError("Event", {{"", "Input should be a valid dictionary"}});
    auto found = mapping.find("type");
    if (found == mapping.end())
        throw ValidationError("Event", {{"", "Unable to extract tag using discriminator 'type'"}});
    // Stays empty both for a "type" that is not a string and for an unknown text, so both end in
    // the same error.
    std::optional<EventType> type;
    if (found->is_string())
        type = event_type_from_string(found->get_ref<const std::string&>());
    if (!type) {
        // Text is taken as it is, because dump would add its own quotes inside those of the
        // message; a number 5 is shown as '5'.
        const std::string tag = found->is_string() ? found->get<std::string>() : found->dump();
        throw ValidationError("Event",
            {{"type",
                "Input tag '" + tag + "' found using 'type' does not match any of the expected tags: " + expected_tags()}});
    }
    return build_selected(*type, mapping, std::make_index_sequence<std::variant_size_v<Event>>{});
}

template <class Record>
Record EventAdapter::parse_record(const util::Value& fields)
{
    return build<Record>(fields);
}

// The template's body is visible only in this source file, so callers elsewhere link against these
// instantiations. Each alternative of Event has one, and a new record needs its own line here.
template TimeEvent EventAdapter::parse_record<TimeEvent>(const util::Value&);
template LightEvent EventAdapter::parse_record<LightEvent>(const util::Value&);
template PlugEvent EventAdapter::parse_record<PlugEvent>(const util::Value&);
template SwitchEvent EventAdapter::parse_record<SwitchEvent>(const util::Value&);
template SensorEvent EventAdapter::parse_record<SensorEvent>(const util::Value&);
template KeyPressEvent EventAdapter::parse_record<KeyPressEvent>(const util::Value&);
template SettingsChangedEvent EventAdapter::parse_record<SettingsChangedEvent>(const util::Value&);
template DevicesUpdatedEvent EventAdapter::parse_record<DevicesUpdatedEvent>(const util::Value&);
template VirtualScreenUpdatedEvent EventAdapter::parse_record<VirtualScreenUpdatedEvent>(const util::Value&);
template RuleExecutedEvent EventAdapter::parse_record<RuleExecutedEvent>(const util::Value&);
template StateChangedEvent EventAdapter::parse_record<StateChangedEvent>(const util::Value&);
template RoomPropertyChangedEvent EventAdapter::parse_record<RoomPropertyChangedEvent>(const util::Value&);

} // namespace corvanta::events
