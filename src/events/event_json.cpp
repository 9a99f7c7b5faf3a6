/*
 * Turns an event record into JSON: a mapping with the record's kind under "type" followed by its
 * table fields, or compact text made from that mapping. std::visit picks the record type,
 * for_each_field walks its table, and MappingWriter turns each member into a JSON value through
 * overloads chosen by the member's type. The text form first builds the mapping without none
 * fields and then replaces the numbers that JSON cannot hold.
 */
#include "events/event.h"

#include <cmath>
#include <string>
#include <string_view>

#include "events/event_fields.h"
#include "util/json_text.h"

namespace corvanta::events {

namespace {

// An empty list stays distinct from the wildcard: it is written as [], while the wildcard becomes
// the text "*". A single value keeps its list form, so {7} gives [7] and not 7.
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
    void put(std::string_view key, const T& value)
    {
        m_object[std::string(key)] = json_of(value);
    }

    template <class T>
    void put(std::string_view key, const std::optional<T>& value)
    {
        if (value)
            m_object[std::string(key)] = json_of(*value);
        else if (!m_exclude_none)
            m_object[std::string(key)] = nullptr;
    }

    // The value is copied whole, so only a null at its top can be left out; nulls nested inside it
    // are kept.
    void put(std::string_view key, const util::Value& value)
    {
        if (!value.is_null() || !m_exclude_none)
            m_object[std::string(key)] = value;
    }

    // Moves the mapping out, so the writer is finished after this call.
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
        // Starting from object() makes an empty map come out as {} rather than null.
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

// Writes each field of the record's table, in table order.
template <class Record>
void write_fields(MappingWriter& out, const Record& record)
{
    detail::for_each_field<Record>([&](const auto& field) { out.put(field.name, record.*field.member); });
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
    // Runs after the none fields were dropped, so a field holding NaN keeps its key and is written
    // as null.
    null_non_finite(mapping);
    return util::dump_json(mapping, {.indent = std::nullopt, .compact = true, .ensure_ascii = false});
}

} // namespace corvanta::events
