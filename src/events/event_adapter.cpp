#include "events/event.h"

#include <utility>

#include "events/field_reader.h"

namespace corvanta::events {

namespace {

using detail::FieldReader;

// The class name a validation error is reported for.
std::string_view record_name(EventType type)
{
    switch (type) {
    case EventType::TIME: return "TimeEvent";
    case EventType::SETTINGS_CHANGED: return "SettingsChangedEvent";
    case EventType::RULE_EXECUTED: return "RuleExecutedEvent";
    case EventType::DEVICES_UPDATED: return "DevicesUpdatedEvent";
    case EventType::VIRTUAL_SCREEN_UPDATED: return "VirtualScreenUpdatedEvent";
    case EventType::SENSOR: return "SensorEvent";
    case EventType::LIGHT: return "LightEvent";
    case EventType::PLUG: return "PlugEvent";
    case EventType::SWITCH: return "SwitchEvent";
    case EventType::KEY_PRESS: return "KeyPressEvent";
    case EventType::STATE_CHANGED: return "StateChangedEvent";
    case EventType::ROOM_PROPERTY_CHANGED: return "RoomPropertyChangedEvent";
    }
    return "Event";
}

// Fields of each record, in declaration order.

void read_fields(FieldReader& reader, TimeEvent& event)
{
    reader.with_default("year", event.year);
    reader.with_default("month", event.month);
    reader.with_default("day", event.day);
    reader.with_default("hour", event.hour);
    reader.with_default("minute", event.minute);
    reader.with_default("day_of_week", event.day_of_week);
}

void read_fields(FieldReader& reader, LightEvent& event)
{
    reader.required("device_id", event.device_id);
    reader.required("item_id", event.item_id);
    reader.optional("is_on", event.is_on);
    reader.optional("brightness", event.brightness);
    reader.optional("color_xy", event.color_xy);
    reader.optional("color_temperature", event.color_temperature);
    reader.optional("color_temperature_valid", event.color_temperature_valid);
    reader.optional("effect", event.effect);
    reader.optional("dynamic_status", event.dynamic_status);
}

void read_fields(FieldReader& reader, PlugEvent& event)
{
    reader.required("device_id", event.device_id);
    reader.required("item_id", event.item_id);
    reader.optional("is_on", event.is_on);
    reader.optional("brightness", event.brightness);
}

void read_fields(FieldReader& reader, SwitchEvent& event)
{
    reader.required("device_id", event.device_id);
    reader.required("item_id", event.item_id);
    reader.optional("last_event", event.last_event);
}

void read_fields(FieldReader& reader, SensorEvent& event)
{
    reader.required("device_id", event.device_id);
    reader.required("item_id", event.item_id);
    reader.optional("motion", event.motion);
    reader.optional("temperature", event.temperature);
    reader.optional("light_level", event.light_level);
    reader.optional("contact", event.contact);
    reader.optional("humidity", event.humidity);
    reader.optional("co2", event.co2);
    reader.optional("pm25", event.pm25);
    reader.optional("voc", event.voc);
    reader.optional("score", event.score);
}

void read_fields(FieldReader& reader, KeyPressEvent& event)
{
    reader.optional("key_code", event.key_code);
    reader.optional("key_name", event.key_name);
}

void read_fields(FieldReader& reader, SettingsChangedEvent& event)
{
    reader.optional("full_restart", event.full_restart);
}

void read_fields(FieldReader&, DevicesUpdatedEvent&) { }

void read_fields(FieldReader& reader, VirtualScreenUpdatedEvent& event)
{
    reader.required("item_id", event.item_id);
    reader.required("is_on", event.is_on);
    reader.optional("image_id", event.image_id);
    reader.optional("image_url", event.image_url);
}

void read_fields(FieldReader& reader, RuleExecutedEvent& event)
{
    reader.required("rule_id", event.rule_id);
    reader.required("execution_id", event.execution_id);
    reader.required("success", event.success);
    reader.required("action_results", event.action_results);
    reader.required("execution_count", event.execution_count);
}

void read_fields(FieldReader& reader, StateChangedEvent& event)
{
    reader.required("state_id", event.state_id);
    reader.with_default("value", event.value);
    reader.with_default("chain_depth", event.chain_depth);
}

void read_fields(FieldReader& reader, RoomPropertyChangedEvent& event)
{
    reader.required("room_id", event.room_id);
    reader.required("property_key", event.property_key);
}

template <class Record>
Record build(const util::Value& fields)
{
    const std::string title(record_name(Record::type));
    std::vector<FieldError> errors;
    if (!detail::expect_mapping(fields, "", errors, title))
        throw ValidationError(title, std::move(errors));

    FieldReader reader(fields, "", errors);
    // "type" defaults to the record's own kind and admits no other.
    if (const util::Value* type = reader.find("type")) {
        if (!type->is_string() || type->get_ref<const std::string&>() != to_string(Record::type))
            reader.fail("type", "Input should be '" + std::string(to_string(Record::type)) + "'");
    }
    Record record;
    read_fields(reader, record);
    if (!errors.empty())
        throw ValidationError(title, std::move(errors));
    if constexpr (std::is_same_v<Record, TimeEvent>)
        check_time_field_ranges(record);
    return record;
}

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
    std::optional<EventType> type;
    if (found->is_string())
        type = event_type_from_string(found->get_ref<const std::string&>());
    if (!type) {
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
