#pragma once
// What stored rules point at. The walker reads a rule's three JSON documents
// (events, conditions, actions) generically, reacting only to a fixed set of
// keys, and lists the sounds, pictures, states and devices the rule uses, in
// the order first met. On top of it: the missing-reference checks and per-row
// annotations of the rule list, and the "which rules use X" queries of the
// media library, the state list and the virtual-screen deletion.
//
// Plain functions with no state of their own; the queries run on the calling
// thread's database connection and never write. Any thread may call them; a
// caller must not share one output collection between two concurrent walks.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/translate.h"
#include "util/message_id.h"
#include "util/value.h"

namespace corvanta::data {
struct Rule;
}

namespace corvanta::views {

// A reference of a rule: kind "audio", "image", "state" (the id is UUID text
// in any accepted spelling, kept as written) or "device" (any non-empty id).
// Two references are the same when both texts are equal byte for byte.
struct RuleRef {
    std::string kind;
    std::string id;
    friend bool operator==(const RuleRef&, const RuleRef&) = default;
    friend auto operator<=>(const RuleRef&, const RuleRef&) = default;
};

struct RoomPropertyRef {
    std::string room_id;
    std::string property_key;
    friend bool operator==(const RoomPropertyRef&, const RoomPropertyRef&) = default;
};

// Optional by-products of a walk; each is filled only when given, and the
// de-duplication covers what one walk appends.
struct RefOutputs {
    std::vector<std::string>* awair_out = nullptr;         // item ids of nodes on device "awair"
    std::vector<RoomPropertyRef>* room_prop_out = nullptr; // room-property triggers and conditions
    std::set<std::string>* event_types = nullptr;          // node types met in events
    std::set<std::string>* action_types = nullptr;         // node types met in actions (their own conditions too)
};

// The rule's references: those of its events first, then of its conditions,
// then of its actions, each in walk order and each at most once.
std::vector<RuleRef> collect_refs(const data::Rule& rule, const RefOutputs& outputs = {});
// The same walk over the three documents given directly.
std::vector<RuleRef> collect_refs(const util::Value& events, const util::Value& conditions, const util::Value& actions,
    const RefOutputs& outputs = {});

// Whether `value` is text that the lenient UUID reader accepts (any letter
// case, with or without hyphens, braces, "urn:uuid:"). Never throws.
bool is_uuid(const util::Value& value);
bool is_uuid_text(std::string_view text);

// The kinds of missing-reference issue and their labels (English message ids).
inline constexpr std::pair<std::string_view, std::string_view> KIND_LABELS[] = {
    {"audio", N_("Missing audio")},
    {"image", N_("Missing image")},
    {"state", N_("Missing state")},
    {"room", N_("Missing room")},
};
// The label of `kind` translated by `translate`; `kind` must be one of KIND_LABELS.
std::string kind_label(std::string_view kind, const data::Translate& translate = {});

// The "audio", "image" and "state" references whose record does not exist, in
// input order. Ids are compared as UUIDs, so a reference written in upper case,
// without hyphens or in braces finds its record. At most one id-only query per
// kind; none when no such reference is given.
std::vector<RuleRef> missing_db_refs(const std::vector<RuleRef>& refs);

struct IssueEntry {
    std::string kind;
    std::string label;
    friend bool operator==(const IssueEntry&, const IssueEntry&) = default;
};

// The transient values the rule list shows beside one rule.
struct RuleListAnnotations {
    std::vector<std::string> device_ref_ids;
    std::vector<std::string> awair_sensor_item_ids;
    bool uses_keyboard = false;
    bool uses_audio = false;
    std::string room_property_refs_csv; // "room:key,room:key"
    std::vector<IssueEntry> missing_issues;

    // The values as a JSON object, keys in the order above.
    util::Value to_json() const;
};

// The annotations of one rule. `existing_room_ids` are the canonical ids of
// all rooms; a room id written in another UUID spelling still matches.
RuleListAnnotations enrich_rule_for_list(const data::Rule& rule, const std::set<std::string>& existing_room_ids,
    const data::Translate& translate = {});

// The canonical ids of the states that back room properties.
std::set<std::string> all_room_state_ids();

// One rule that uses something: its canonical id and name.
struct UsageEntry {
    std::string id;
    std::string name;
    friend bool operator==(const UsageEntry&, const UsageEntry&) = default;
};

// The rules whose stored JSON text contains `ref_id` anywhere, ignoring ASCII
// letter case, ordered by name. One query.
std::vector<UsageEntry> rules_using(std::string_view ref_id);

// The rules with one JSON object holding both "device_id" == `device_id` and
// "item_id" == `item_id` (anywhere, parameters included), ordered by name,
// each once.
std::vector<UsageEntry> rules_using_device_item(std::string_view device_id, std::string_view item_id);

// One device item a rule addresses: a JSON object holding both a non-empty
// text "device_id" and a non-empty text "item_id".
struct DeviceItemRef {
    std::string device_id;
    std::string item_id;
    friend bool operator==(const DeviceItemRef&, const DeviceItemRef&) = default;
};

// The device items of the rule's events, conditions and actions (any depth,
// command parameters included), in the order first met, each once. The page
// checks them against the devices the hub has.
std::vector<DeviceItemRef> device_item_refs(const data::Rule& rule);

// One command a rule's device action sends: its device, item and command name.
struct DeviceCommandRef {
    std::string device_id;
    std::string item_id;
    std::string method;
    friend bool operator==(const DeviceCommandRef&, const DeviceCommandRef&) = default;
};

// The commands of the rule's device actions (its action list, not the
// events or conditions), in list order, each once; an action with an empty
// or non-text device, item or command is left out. The page checks them
// against the commands the hub's items take.
std::vector<DeviceCommandRef> device_command_refs(const data::Rule& rule);
bool json_has_device_item(const util::Value& value, std::string_view device_id, std::string_view item_id);

// The name of the sound ("audio"), picture ("image") or state ("state") with
// id `ref_id`; none for another type (without a query) or no such record.
// Throws util::UuidError when `ref_id` is not UUID text.
std::optional<std::string> resource_name(std::string_view resource_type, std::string_view ref_id);

} // namespace corvanta::views
