#pragma once
// DeviceItem: one thing a device exposes to the hub (a light, a plug, a switch,
// a sensor, a screen, a phone), the base of every item kind. An item carries
// its fields, answers its plain map (`to_dict`), the trigger descriptors a rule
// can watch and the command descriptors a rule can run on it, and gives
// access to its fields by name for rule conditions and other generic readers.
//
// Construction: the base fields are named through `ItemFields` (designated
// initialisers); each kind takes its required fields as constructor
// arguments, and its optional fields are public members the builder sets
// afterwards. A kind fixes its `type()` and capability flags in its
// constructor; nobody can change them later.
//
// Ownership and threads: items are plain value types and hold no lock. The
// owning device keeps them (as shared pointers: a Hue button is held by its
// switch and by the device's item map at once) and guards them with its own
// lock: every write happens under that lock, and a reader on another thread
// either calls the const operations under it or takes a `clone()` under it and
// reads the copy freely. `to_dict`, `get_triggers` and `get_commands` build new
// values on every call; callers may keep or change what they receive.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "events/device_kinds.h"
#include "util/value.h"

namespace corvanta::devices {

using events::ItemType;

// The base fields a builder names. The first four are required: they carry no
// default, so the compiler's missing-initialiser warning flags one left out.
struct ItemFields {
    std::string id;        // unique within the device: the key of its item map
    std::string device_id; // the owning device's id (a Pixoo item carries its display's id)
    std::string name;      // display name ("" for a Hue button that its switch names)
    bool is_connected;     // reachable, as its integration last reported
    bool is_enabled = true;
};

// The three values a kind fixes at construction.
struct ItemKind {
    std::optional<ItemType> type;
    bool has_triggers = false;
    bool accepts_commands = false;
};

// Outcome of a write by field name.
enum class FieldWrite {
    OK,
    UNKNOWN_FIELD, // the item has no field of that name
    READ_ONLY,     // identity, kind and structure fields (id, device_id, type, buttons …)
    BAD_VALUE,     // the value's kind does not fit the field (text into a bool, 1.5 into an int …)
};

class DeviceItem {
public:
    // A plain item; `kind` defaults to no type and both capability flags off.
    explicit DeviceItem(ItemFields fields, ItemKind kind = {});
    virtual ~DeviceItem() = default;

    DeviceItem(const DeviceItem&) = default;
    DeviceItem& operator=(const DeviceItem&) = default;

    // A deep copy of the whole item, of its own kind (the snapshot form).
    virtual std::unique_ptr<DeviceItem> clone() const;

    std::optional<ItemType> type() const { return m_type; }
    bool has_triggers() const { return m_has_triggers; }
    bool accepts_commands() const { return m_accepts_commands; }

    // {"id", "name", "type" (the kind's text or null), "is_connected",
    // "is_enabled", "has_triggers", "accepts_commands"}; kinds append their keys.
    virtual util::Value to_dict() const;
    // List of trigger descriptors; the base answers an empty list.
    virtual util::Value get_triggers() const;
    // List of command descriptors; the base answers "enable", "disable", "toggle".
    virtual util::Value get_commands() const;

    // The field's present value as a dynamic value (none as null, date-times as
    // ISO 8601 text, an xy colour as {"x", "y"}); nullopt when the item has no
    // field of that name.
    virtual std::optional<util::Value> get_field(std::string_view field) const;
    // Writes a field by name; integer fields take integers only, floating fields
    // integers or floats, optional fields also null.
    virtual FieldWrite set_field(std::string_view field, const util::Value& value);

    std::string id;
    std::string device_id;
    std::string name;
    bool is_connected = false;
    bool is_enabled = true;

private:
    std::optional<ItemType> m_type;
    bool m_has_triggers = false;
    bool m_accepts_commands = false;
};

} // namespace corvanta::devices
