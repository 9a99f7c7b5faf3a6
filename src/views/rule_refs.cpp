/*
 * Finds what a rule refers to by walking its JSON events, conditions and actions: devices, states,
 * audio files, images and room properties. One recursive walk gathers references without
 * duplicates, and the list annotations are built from its result together with lookups of which
 * ids still exist. A second, simpler search looks for objects that pair a device with an item and
 * serves both yes-or-no questions and complete lists. The remaining functions answer the reverse
 * question, which rules use a given thing, and give the stored name of a resource.
 */
#include "views/rule_refs.h"

#include <algorithm>
#include <unordered_set>

#include "data/media_records.h"
#include "data/room_records.h"
#include "data/rule_record.h"
#include "data/state_record.h"
#include "util/uuid.h"

namespace corvanta::views {

namespace {

struct RefKeyHash {
    std::size_t operator()(const RuleRef& ref) const noexcept
    {
        // The factor keeps kind and id from being interchangeable in the sum. Hashing is over the
        // text as written, so two spellings of one UUID are separate keys.
        return std::hash<std::string>{}(ref.kind) * 31 + std::hash<std::string>{}(ref.id);
    }
};

// One walk's collections; the outputs belong to the caller.
struct Walk {
    // seen answers whether a reference is new, while refs keeps the order of first appearance that
    // callers receive.
    std::unordered_set<RuleRef, RefKeyHash> seen;
    std::vector<RuleRef> refs;
    // Null means the caller doesn't want this output, and the walk then skips the work for it. The
    // matching set drops duplicates within this walk only; entries already in the caller's vector
    // aren't considered.
    std::vector<std::string>* awair_out = nullptr;
    std::unordered_set<std::string> awair_seen;
    std::vector<RoomPropertyRef>* room_prop_out = nullptr;
    std::unordered_set<std::string> room_prop_seen;

    void add_ref(std::string_view kind, const util::Value& ref_id)
    {
        // Numbers, null and nested values are ignored, so callers can pass whatever they find
        // under a key without checking it.
        if (!ref_id.is_string())
            return;
        const auto& text = ref_id.get_ref<const std::string&>();
        if (text.empty())
            return;
        // Device ids may be any non-empty text. The other kinds name database rows, so text that
        // is no UUID, such as a file path, is not a reference.
        if (kind != "device" && !is_uuid_text(text))
            return;
        RuleRef ref{std::string(kind), text};
        // The set takes a copy first; only then may the reference be moved into the list.
        if (seen.insert(ref).second)
            refs.push_back(std::move(ref));
    }

    // Visits a node and its descendants, except where a key has its own handling. The type names
    // of all visited objects, nested ones included, go to types_seen when it is given.
    void walk(const util::Value& node, std::set<std::string>* types_seen)
    {
        if (node.is_array()) {
            for (const auto& element : node)
                walk(element, types_seen);
            return;
        }
        if (!node.is_object())
            return;

        // A "type" that isn't text is treated as absent: the object gets no special handling, but
        // its members are still walked.
        const auto type_it = node.find("type");
        const std::string* type =
            type_it != node.end() && type_it->is_string() ? &type_it->get_ref<const std::string&>() : nullptr;
        if (types_seen && type)
            types_seen->insert(*type);

        if (room_prop_out && type && (*type == "room_property_changed" || *type == "room_property"))
            add_room_property(node);

        // file_ids counts only in an object of type "audio"; elsewhere the loop below skips it and
        // nothing is recorded.
        if (type && *type == "audio") {
            const auto files = node.find("file_ids");
            // Anything but a list counts as no files.
            if (files != node.end() && files->is_array())
                for (const auto& file_id : *files)
                    add_ref("audio", file_id);
        }

        // Looks at just these two entries, whatever the type of the object. {"path": "a.png"} adds
        // nothing, since add_ref refuses text that is no UUID.
        if (const auto params = node.find("parameters"); params != node.end() && params->is_object())
            for (const char* key : {"image_id", "path"})
                if (const auto entry = params->find(key); entry != params->end())
                    add_ref("image", *entry); // only a text can be UUID text

        for (auto it = node.begin(); it != node.end(); ++it) {
            const std::string& key = it.key();
            if (key == "device_id") {
                add_ref("device", it.value());
                // The item id sits beside the device id in the same object, so it is looked up in
                // node and not in the current value.
                if (awair_out && it.value().is_string() && it.value().get_ref<const std::string&>() == "awair") {
                    const auto item = node.find("item_id");
                    if (item != node.end() && item->is_string()) {
                        const auto& item_id = item->get_ref<const std::string&>();
                        if (!item_id.empty() && awair_seen.insert(item_id).second)
                            awair_out->push_back(item_id);
                    }
                }
            } else if (key == "state_id") {
                // Recorded from any object that has this key, whatever its type; a list or object
                // under it is not searched.
                add_ref("state", it.value());
            } else if (key == "file_ids" || key == "parameters") {
                // Both were dealt with above as far as they count. Descending would pick up ids
                // and types from inside command parameters as if they belonged to the rule itself.
                continue;
            } else {
                // Plain values end at once at the top of walk, so each other member can be passed
                // on without a check.
                walk(it.value(), types_seen);
            }
        }
    }

    void add_room_property(const util::Value& node)
    {
        const auto room = node.find("room_id");
        const auto property = node.find("property_key");
        // Half a pair is of no use to the later checks, so both texts must be there and neither
        // may be empty.
        if (room == node.end() || property == node.end() || !room->is_string() || !property->is_string())
            return;
        const auto& room_id = room->get_ref<const std::string&>();
        const auto& property_key = property->get_ref<const std::string&>();
        if (room_id.empty() || property_key.empty())
            return;
        // The joined text serves only as the key for duplicates; the output keeps the two parts
        // separate.
        if (room_prop_seen.insert(room_id + ":" + property_key).second)
            room_prop_out->push_back({room_id, property_key});
    }
};

// The canonical form of UUID text, or the text unchanged when it is none.
std::string canonical_or_same(const std::string& text)
{
    if (const auto id = util::Uuid::try_parse(text))
        return id->str();
    return text;
}

const util::Value& or_empty(const std::optional<util::Value>& value)
{
    // Static, because the result is a reference and must not point to a temporary. When the value
    // is present the reference points into the argument, so it is good only as long as the rule
    // lives.
    static const util::Value empty = util::Value::array();
    return value ? *value : empty;
}

std::vector<UsageEntry> usage_entries(const std::vector<data::Rule>& rules)
{
    std::vector<UsageEntry> out;
    out.reserve(rules.size());
    for (const auto& rule : rules)
        out.push_back({rule.id, rule.name});
    return out;
}

} // namespace

std::vector<RuleRef> collect_refs(
    const util::Value& events, const util::Value& conditions, const util::Value& actions, const RefOutputs& outputs)
{
    // One Walk serves all three parts, so a device used in both an event and an action is listed
    // once, at its place in the events.
    Walk walk;
    walk.awair_out = outputs.awair_out;
    walk.room_prop_out = outputs.room_prop_out;
    walk.walk(events, outputs.event_types);
    // Types found in conditions are reported to nobody; only events and actions have an output for
    // them.
    walk.walk(conditions, nullptr);
    walk.walk(actions, outputs.action_types);
    // A member of a local object isn't moved by a plain return, so without std::move the vector
    // would be copied.
    return std::move(walk.refs);
}

std::vector<RuleRef> collect_refs(const data::Rule& rule, const RefOutputs& outputs)
{
    return collect_refs(or_empty(rule.events), rule.conditions, or_empty(rule.actions), outputs);
}

bool is_uuid_text(std::string_view text) { return !text.empty() && util::Uuid::try_parse(text).has_value(); }

bool is_uuid(const util::Value& value) { return value.is_string() && is_uuid_text(value.get_ref<const std::string&>()); }

std::string kind_label(std::string_view kind, const data::Translate& translate)
{
    // A kind that has no label is shown by its own name, untranslated.
    for (const auto& [label_kind, label] : KIND_LABELS)
        if (label_kind == kind)
            return data::translate_text(translate, label);
    return std::string(kind);
}

std::vector<RuleRef> missing_db_refs(const std::vector<RuleRef>& refs)
{
    // Sorted by kind first, so that each table is asked at most once however many references there
    // are. Device references aren't looked up here.
    std::vector<std::string> audio, image, state;
    for (const auto& ref : refs) {
        if (ref.kind == "audio")
            audio.push_back(ref.id);
        else if (ref.kind == "image")
            image.push_back(ref.id);
        else if (ref.kind == "state")
            state.push_back(ref.id);
    }
    // Spares rules that use devices alone from any query.
    if (audio.empty() && image.empty() && state.empty())
        return {};

    // Found ids come back canonical; references are compared in that form too.
    std::set<std::string> found_audio, found_image, found_state;
    // The queries are skipped for kinds without references, and their found sets stay empty
    // without harm, because no reference of that kind will be compared.
    if (!audio.empty())
        for (auto& id : data::AudioFile::ids_among(audio))
            found_audio.insert(std::move(id));
    if (!image.empty())
        for (auto& id : data::ImageFile::ids_among(image))
            found_image.insert(std::move(id));
    if (!state.empty())
        for (auto& row : data::State::find_many(state))
            found_state.insert(canonical_or_same(row.id));

    std::vector<RuleRef> missing;
    for (const auto& ref : refs) {
        // A null pointer marks a kind that isn't kept in these tables; such references are never
        // called missing. The result keeps the order and spelling of the input.
        const std::set<std::string>* found = ref.kind == "audio" ? &found_audio
            : ref.kind == "image"                                ? &found_image
            : ref.kind == "state"                                ? &found_state
                                                                 : nullptr;
        // Without the canonical form, an id written in capitals in the rule would be called
        // missing although its row was found.
        if (found && !found->contains(canonical_or_same(ref.id)))
            missing.push_back(ref);
    }
    return missing;
}

util::Value RuleListAnnotations::to_json() const
{
    util::Value issues = util::Value::array();
    for (const auto& issue : missing_issues)
        issues.push_back(util::Value{{"kind", issue.kind}, {"label", issue.label}});
    return util::Value{
        {"device_ref_ids", device_ref_ids},
        {"awair_sensor_item_ids", awair_sensor_item_ids},
        {"uses_keyboard", uses_keyboard},
        {"uses_audio", uses_audio},
        {"room_property_refs_csv", room_property_refs_csv},
        {"missing_issues", std::move(issues)},
    };
}

// existing_room_ids must hold canonical ids, because each referenced room id is brought to that
// form before it is looked up. The caller passes the set in so that it can be reused for many
// rules.
RuleListAnnotations enrich_rule_for_list(
    const data::Rule& rule, const std::set<std::string>& existing_room_ids, const data::Translate& translate)
{
    RuleListAnnotations out;
    std::vector<RoomPropertyRef> room_props;
    std::set<std::string> event_types, action_types;
    // The vectors and sets handed over here must outlive the walk; the Awair ids go straight into
    // the result.
    const auto refs = collect_refs(rule,
        {.awair_out = &out.awair_sensor_item_ids,
            .room_prop_out = &room_props,
            .event_types = &event_types,
            .action_types = &action_types});

    for (const auto& ref : refs)
        if (ref.kind == "device")
            out.device_ref_ids.push_back(ref.id);
    // Taken from events only, and uses_audio from actions only: a type "audio" found among the
    // events sets neither flag.
    out.uses_keyboard = event_types.contains("key_press");
    out.uses_audio = action_types.contains("audio");
    // Gives, for example, "r1:temperature,r2:humidity" with the room ids as written in the rule,
    // not in canonical form.
    for (std::size_t i = 0; i < room_props.size(); ++i) {
        if (i > 0)
            out.room_property_refs_csv += ",";
        out.room_property_refs_csv += room_props[i].room_id + ":" + room_props[i].property_key;
    }
    // One issue for each missing reference, so two lost audio files give two entries with the same
    // label.
    for (const auto& ref : missing_db_refs(refs))
        out.missing_issues.push_back({ref.kind, kind_label(ref.kind, translate)});
    for (const auto& prop : room_props) {
        if (!existing_room_ids.contains(canonical_or_same(prop.room_id))) {
            // At most one room issue is reported, however many rooms are gone, hence the break. It
            // comes after the issues of the other kinds.
            out.missing_issues.push_back({"room", kind_label("room", translate)});
            break;
        }
    }
    return out;
}

std::set<std::string> all_room_state_ids()
{
    std::set<std::string> ids;
    // Put in canonical form so that callers can test ids for membership whatever spelling the link
    // was stored with.
    for (const auto& link : data::RoomPropertyState::all())
        ids.insert(canonical_or_same(link.state_id));
    return ids;
}

// Leaves the search to the database query, unlike rules_using_device_item, which has to find two
// texts in the same object and so reads the JSON itself.
std::vector<UsageEntry> rules_using(std::string_view ref_id) { return usage_entries(data::Rule::mentioning(ref_id)); }

namespace {

// Calls `found(device_id, item_id)` for every object in `value` (any depth,
// command parameters included) that holds a text "device_id" and a text
// "item_id", until a call returns true; true when one did.
template <class Found>
bool any_device_item(const util::Value& value, const Found& found)
{
    // The true result travels up through each level of the recursion, so nothing more is visited
    // after the first match.
    if (value.is_array()) {
        for (const auto& element : value)
            if (any_device_item(element, found))
                return true;
        return false;
    }
    if (!value.is_object())
        return false;
    const auto device = value.find("device_id");
    const auto item = value.find("item_id");
    // The callback stands last in the condition, so it runs only when both members exist and are
    // texts. Empty texts are passed on too; the callback decides about them.
    if (device != value.end() && item != value.end() && device->is_string() && item->is_string()
        && found(device->get_ref<const std::string&>(), item->get_ref<const std::string&>()))
        return true;
    // The members are searched even after the object itself was offered, since an action may hold
    // further device objects inside it.
    for (const auto& [key, child] : value.items())
        if (any_device_item(child, found))
            return true;
    return false;
}

} // namespace

bool json_has_device_item(const util::Value& value, std::string_view device_id, std::string_view item_id)
{
    // Both ids must match within one object; a device in one action and the item in another don't
    // count. The comparison is exact, with no canonical form.
    return any_device_item(value, [&](const std::string& device, const std::string& item) {
        return device == device_id && item == item_id;
    });
}

std::vector<DeviceItemRef> device_item_refs(const data::Rule& rule)
{
    std::vector<DeviceItemRef> out;
    // Always answering false makes the search run to its end, so its own result is of no use here
    // and is ignored. The linear search for duplicates keeps the order of first use.
    const auto collect = [&out](const std::string& device, const std::string& item) {
        DeviceItemRef ref{device, item};
        if (!device.empty() && !item.empty() && std::find(out.begin(), out.end(), ref) == out.end())
            out.push_back(std::move(ref));
        return false; // every one
    };
    any_device_item(or_empty(rule.events), collect);
    any_device_item(rule.conditions, collect);
    any_device_item(or_empty(rule.actions), collect);
    return out;
}

std::vector<DeviceCommandRef> device_command_refs(const data::Rule& rule)
{
    std::vector<DeviceCommandRef> out;
    const util::Value& actions = or_empty(rule.actions);
    if (!actions.is_array())
        return out;
    // An empty text stands for a missing member as well as one that isn't text, so the single test
    // for empty below covers all cases. The action must already be known to be an object.
    const auto text = [](const util::Value& action, const char* key) {
        const auto found = action.find(key);
        return found != action.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    for (const auto& action : actions) {
        // Only the top level of the action list is read: a device action nested in another one
        // isn't listed here, though device_item_refs would report its device and item.
        if (!action.is_object() || text(action, "type") != "device_action")
            continue;
        // Method is part of the comparison, so "on" and "off" for the same item give two entries.
        DeviceCommandRef ref{text(action, "device_id"), text(action, "item_id"), text(action, "method")};
        if (ref.device_id.empty() || ref.item_id.empty() || ref.method.empty())
            continue;
        if (std::find(out.begin(), out.end(), ref) == out.end())
            out.push_back(std::move(ref));
    }
    return out;
}

std::vector<UsageEntry> rules_using_device_item(std::string_view device_id, std::string_view item_id)
{
    std::vector<UsageEntry> out;
    // Reads every rule in name order, and the result keeps that order. Each rule is added once, as
    // the search stops at the first part that matches.
    for (const auto& rule : data::Rule::all(data::Rule::Order::Name)) {
        if (json_has_device_item(or_empty(rule.events), device_id, item_id)
            || json_has_device_item(rule.conditions, device_id, item_id)
            || json_has_device_item(or_empty(rule.actions), device_id, item_id))
            out.push_back({rule.id, rule.name});
    }
    return out;
}

// An unknown resource type and an id without a row both give nullopt, so a caller can't tell the
// two apart. Devices have no stored name here.
std::optional<std::string> resource_name(std::string_view resource_type, std::string_view ref_id)
{
    if (resource_type == "audio") {
        if (auto row = data::AudioFile::find(ref_id))
            return row->name;
    } else if (resource_type == "image") {
        if (auto row = data::ImageFile::find(ref_id))
            return row->name;
    } else if (resource_type == "state") {
        if (auto row = data::State::find(ref_id))
            return row->name;
    }
    return std::nullopt;
}

} // namespace corvanta::views
