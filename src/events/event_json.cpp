#include "events/event.h"

#include <cmath>

#include "util/json_text.h"

namespace corvanta::events {

namespace {

util::Value time_field_json(const EventTimeField& field)
{
    if (field.is_wildcard())
        return "*";
    util::Value list = util::Value::array();
    for (std::int64_t value : field.values())
        list.push_back(value);
    return list;
}

// Builds one record's mapping, field by field, in declaration order.
class MappingWriter {
public:
    MappingWriter(EventType type, bool exclude_none)
        : m_exclude_none(exclude_none)
    {
        m_object["type"] = std::string(to_string(type));
    }

    template <class T>
    void put(const char* key, const T& value)
    {
        m_object[key] = json_of(value);
    }

    template <class T>
    void put(const char* key, const std::optional<T>& value)
    {
        if (value)
            m_object[key] = json_of(*value);
        else if (!m_exclude_none)
            m_object[key] = nullptr;
    }

    void put(const char* key, const util::Value& value)
    {
        if (!value.is_null() || !m_exclude_none)
            m_object[key] = value;
    }

    util::Value take() { return std::move(m_object); }

private:
    util::Value json_of(const std::string& value) const { return value; }
    util::Value json_of(bool value) const { return value; }
    util::Value json_of(std::int64_t value) const { return value; }
    util::Value json_of(double value) const { return value; }
    util::Value json_of(const EventTimeField& value) const { return time_field_json(value); }
    util::Value json_of(const ButtonPress& value) const { return value.to_json(m_exclude_none); }
    util::Value json_of(const ColorXY& value) const
    {
        util::Value object = util::Value::object();
        for (const auto& [key, number] : value)
            object[key] = number;
        return object;
    }
    util::Value json_of(const std::vector<ActionResult>& value) const
    {
        util::Value list = util::Value::array();
        for (const ActionResult& result : value)
            list.push_back(result.to_json());
        return list;
    }

    bool m_exclude_none;
    util::Value m_object = util::Value::object();
};

void write_fields(MappingWriter& out, const TimeEvent& event)
{
    out.put("year", event.year);
    out.put("month", event.month);
    out.put("day", event.day);
    out.put("hour", event.hour);
    out.put("minute", event.minute);
    out.put("day_of_week", event.day_of_week);
}

void write_fields(MappingWriter& out, const LightEvent& event)
{
    out.put("device_id", event.device_id);
    out.put("item_id", event.item_id);
    out.put("is_on", event.is_on);
    out.put("brightness", event.brightness);
    out.put("color_xy", event.color_xy);
    out.put("color_temperature", event.color_temperature);
    out.put("color_temperature_valid", event.color_temperature_valid);
    out.put("effect", event.effect);
    out.put("dynamic_status", event.dynamic_status);
}

void write_fields(MappingWriter& out, const PlugEvent& event)
{
    out.put("device_id", event.device_id);
    out.put("item_id", event.item_id);
    out.put("is_on", event.is_on);
    out.put("brightness", event.brightness);
}

void write_fields(MappingWriter& out, const SwitchEvent& event)
{
    out.put("device_id", event.device_id);
    out.put("item_id", event.item_id);
    out.put("last_event", event.last_event);
}

void write_fields(MappingWriter& out, const SensorEvent& event)
{
    out.put("device_id", event.device_id);
    out.put("item_id", event.item_id);
    out.put("motion", event.motion);
    out.put("temperature", event.temperature);
    out.put("light_level", event.light_level);
    out.put("contact", event.contact);
    out.put("humidity", event.humidity);
    out.put("co2", event.co2);
    out.put("pm25", event.pm25);
    out.put("voc", event.voc);
    out.put("score", event.score);
}

void write_fields(MappingWriter& out, const KeyPressEvent& event)
{
    out.put("key_code", event.key_code);
    out.put("key_name", event.key_name);
}

void write_fields(MappingWriter& out, const SettingsChangedEvent& event)
{
    out.put("full_restart", event.full_restart);
}

void write_fields(MappingWriter&, const DevicesUpdatedEvent&) { }

void write_fields(MappingWriter& out, const VirtualScreenUpdatedEvent& event)
{
    out.put("item_id", event.item_id);
    out.put("is_on", event.is_on);
    out.put("image_id", event.image_id);
    out.put("image_url", event.image_url);
}

void write_fields(MappingWriter& out, const RuleExecutedEvent& event)
{
    out.put("rule_id", event.rule_id);
    out.put("execution_id", event.execution_id);
    out.put("success", event.success);
    out.put("action_results", event.action_results);
    out.put("execution_count", event.execution_count);
}

void write_fields(MappingWriter& out, const StateChangedEvent& event)
{
    out.put("state_id", event.state_id);
    out.put("value", event.value);
    out.put("chain_depth", event.chain_depth);
}

void write_fields(MappingWriter& out, const RoomPropertyChangedEvent& event)
{
    out.put("room_id", event.room_id);
    out.put("property_key", event.property_key);
}

// Numbers that JSON cannot hold (NaN, infinities) are written as null.
void null_non_finite(util::Value& value)
{
    if (value.is_number_float()) {
        if (!std::isfinite(value.get<double>()))
            value = nullptr;
    } else if (value.is_structured()) {
        for (auto& child : value)
            null_non_finite(child);
    }
}

} // namespace

util::Value to_json_mapping(const Event& event, bool exclude_none)
{
    return std::visit(
        [&](const auto& record) {
            MappingWriter out(record.type, exclude_none);
            write_fields(out, record);
            return out.take();
        },
        event);
}

std::string to_json_text(const Event& event)
{
    util::Value mapping = to_json_mapping(event, true);
    null_non_finite(mapping);
    return util::dump_json(mapping, {.indent = std::nullopt, .compact = true, .ensure_ascii = false});
}

} // namespace corvanta::events
