#pragma once
// Named-field tables of the item kinds (used inside src/devices only): each kind
// lists its fields once as {name, read, write} entries built from member
// pointers, so access by name is a lookup in a fixed table, never reflection.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "color/color_types.h"
#include "devices/device_item.h"
#include "util/timestamp.h"
#include "util/value.h"

namespace corvanta::devices::detail {

// Field values as dynamic values.
inline util::Value to_value(bool v) { return v; }
inline util::Value to_value(int v) { return v; }
inline util::Value to_value(double v) { return v; }
inline util::Value to_value(const std::string& v) { return v; }
inline util::Value to_value(const util::Timestamp& v) { return v.isoformat(); }
util::Value to_value(const color::XyMapping& v);
template <typename T>
util::Value to_value(const std::optional<T>& v)
{
    return v ? to_value(*v) : util::Value(nullptr);
}

// Dynamic values into fields; false (field unchanged) when the kind does not fit.
bool assign(bool& field, const util::Value& v);
bool assign(int& field, const util::Value& v);
bool assign(double& field, const util::Value& v);
bool assign(std::string& field, const util::Value& v);
bool assign(util::Timestamp& field, const util::Value& v);
bool assign(color::XyMapping& field, const util::Value& v);
template <typename T>
bool assign(std::optional<T>& field, const util::Value& v)
{
    if (v.is_null()) {
        field.reset();
        return true;
    }
    T value{};
    if (!assign(value, v))
        return false;
    field = std::move(value);
    return true;
}

template <typename Item>
struct FieldAccessor {
    std::string_view name;
    util::Value (*read)(const Item&);
    FieldWrite (*write)(Item&, const util::Value&); // null: read-only
};

template <typename Item, auto Member>
util::Value read_member(const Item& item)
{
    return to_value(item.*Member);
}

template <typename Item, auto Member>
FieldWrite write_member(Item& item, const util::Value& value)
{
    return assign(item.*Member, value) ? FieldWrite::OK : FieldWrite::BAD_VALUE;
}

// A field others may write.
template <typename Item, auto Member>
constexpr FieldAccessor<Item> writable(std::string_view name)
{
    return {name, &read_member<Item, Member>, &write_member<Item, Member>};
}

// A field only its owner writes, through the typed member.
template <typename Item, auto Member>
constexpr FieldAccessor<Item> read_only(std::string_view name)
{
    return {name, &read_member<Item, Member>, nullptr};
}

template <typename Item>
const FieldAccessor<Item>* find_field(std::span<const FieldAccessor<Item>> table, std::string_view name)
{
    for (const FieldAccessor<Item>& entry : table) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// Reads `name` from the kind's own table; nullopt when it is not there.
template <typename Item>
std::optional<util::Value> read_field(std::span<const FieldAccessor<Item>> table, const Item& item,
    std::string_view name)
{
    if (const FieldAccessor<Item>* entry = find_field(table, name))
        return entry->read(item);
    return std::nullopt;
}

// Writes `name` through the kind's own table; nullopt when it is not there.
template <typename Item>
std::optional<FieldWrite> write_field(std::span<const FieldAccessor<Item>> table, Item& item,
    std::string_view name, const util::Value& value)
{
    if (const FieldAccessor<Item>* entry = find_field(table, name))
        return entry->write ? entry->write(item, value) : FieldWrite::READ_ONLY;
    return std::nullopt;
}

} // namespace corvanta::devices::detail
