/*
 * Implements the base item: its plain map, default descriptors and access to fields by name.
 * set_field picks the member and leaves conversion to the detail::assign overload for that
 * member's type, which either stores a fitting value or returns false with the field unchanged.
 * get_field and to_dict go the other way and build new values from the members. Nothing here
 * locks, so the owning device must serialise writes with reads of the same item.
 */
#include "devices/device_item.h"

#include "devices/descriptors.h"
#include "devices/device_item_fields.h"

namespace corvanta::devices {

using util::Value;

DeviceItem::DeviceItem(ItemFields fields, ItemKind kind)
    : id(std::move(fields.id))
    , device_id(std::move(fields.device_id))
    , name(std::move(fields.name))
    , is_connected(fields.is_connected)
    , is_enabled(fields.is_enabled)
    , m_type(kind.type)
    , m_has_triggers(kind.has_triggers)
    , m_accepts_commands(kind.accepts_commands)
{
}

// Copies exactly a DeviceItem. A derived kind has to override this with its own type, or its extra
// fields and overrides would be sliced off in every snapshot.
std::unique_ptr<DeviceItem> DeviceItem::clone() const { return std::make_unique<DeviceItem>(*this); }

Value DeviceItem::to_dict() const
{
    Value map = Value::object();
    map["id"] = id;
    map["name"] = name;
    map["type"] = m_type ? Value(events::to_string(*m_type)) : Value(nullptr);
    map["is_connected"] = is_connected;
    map["is_enabled"] = is_enabled;
    map["has_triggers"] = m_has_triggers;
    map["accepts_commands"] = m_accepts_commands;
    return map;
}

Value DeviceItem::get_triggers() const { return Value::array(); }

Value DeviceItem::get_commands() const { return base_command_descriptors(); }

std::optional<Value> DeviceItem::get_field(std::string_view field) const
{
    if (field == "id")
        return Value(id);
    if (field == "device_id")
        return Value(device_id);
    if (field == "name")
        return Value(name);
    if (field == "is_connected")
        return Value(is_connected);
    if (field == "is_enabled")
        return Value(is_enabled);
    // A null value means the field exists but holds no type, while nullopt at the end means there
    // is no such field. Callers must keep the two apart.
    if (field == "type")
        return m_type ? Value(events::to_string(*m_type)) : Value(nullptr);
    if (field == "has_triggers")
        return Value(m_has_triggers);
    if (field == "accepts_commands")
        return Value(m_accepts_commands);
    return std::nullopt;
}

FieldWrite DeviceItem::set_field(std::string_view field, const Value& value)
{
    // The generic lambda lets overload resolution choose the assign for each member: name takes
    // only text, the two flags only booleans.
    auto write = [&](auto& member) { return detail::assign(member, value) ? FieldWrite::OK : FieldWrite::BAD_VALUE; };
    if (field == "name")
        return write(name);
    if (field == "is_connected")
        return write(is_connected);
    if (field == "is_enabled")
        return write(is_enabled);
    // These names are refused whatever the value is, so READ_ONLY takes precedence over BAD_VALUE.
    // The id must not change because it is the key in the device's item map.
    if (field == "id" || field == "device_id" || field == "type" || field == "has_triggers"
        || field == "accepts_commands")
        return FieldWrite::READ_ONLY;
    return FieldWrite::UNKNOWN_FIELD;
}

namespace detail {

// A coordinate that is not set is left out rather than written as null, which assign for XyMapping
// would refuse. With neither set, the result is an empty object.
Value to_value(const color::XyMapping& v)
{
    Value map = Value::object();
    if (v.x)
        map["x"] = *v.x;
    if (v.y)
        map["y"] = *v.y;
    return map;
}

bool assign(bool& field, const Value& v)
{
    if (!v.is_boolean())
        return false;
    field = v.get<bool>();
    return true;
}

bool assign(int& field, const Value& v)
{
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // The comparison is made in 64 bits before narrowing, so 3000000000 is refused where int
        // ends at 2147483647 instead of wrapping to a negative number.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return false;
        field = static_cast<int>(n);
        return true;
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return false;
        field = static_cast<int>(n);
        return true;
    }
    return false;
}

bool assign(double& field, const Value& v)
{
    if (!v.is_number()) // booleans are not numbers here
        return false;
    field = v.get<double>();
    return true;
}

bool assign(std::string& field, const Value& v)
{
    if (!v.is_string())
        return false;
    field = v.get<std::string>();
    return true;
}

bool assign(util::Timestamp& field, const Value& v)
{
    if (!v.is_string())
        return false;
    std::optional<util::Timestamp> parsed = util::Timestamp::parse_iso(v.get<std::string>());
    if (!parsed)
        return false;
    field = *parsed;
    return true;
}

// Parsing goes into a local first, so a bad key or coordinate leaves the field untouched. The
// mapping is replaced, not merged: {"x": 0.3} does not keep the field's earlier y, and {"x": 0.3,
// "z": 1} is refused as a whole.
bool assign(color::XyMapping& field, const Value& v)
{
    if (!v.is_object())
        return false;
    color::XyMapping parsed;
    for (const auto& [key, coordinate] : v.items()) {
        double number = 0.0;
        if (!assign(number, coordinate))
            return false;
        if (key == "x")
            parsed.x = number;
        else if (key == "y")
            parsed.y = number;
        else
            return false;
    }
    field = parsed;
    return true;
}

} // namespace detail

} // namespace corvanta::devices
