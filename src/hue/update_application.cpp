/*
 * Writes bridge updates into the stored items and publishes events for what really changed.
 * apply_device_updates() finds each item and has update_item_state() write the differing fields,
 * then the button press, then the colour rules that depend on the fields written. What was applied
 * comes back as pending entries, and publish_item_events() builds its events from those alone,
 * without touching the items again. The two steps are separate calls, and the caller must pass the
 * pending list on for events to appear.
 */
#include "hue/update_application.h"

#include <spdlog/spdlog.h>

#include "color/color_math.h"
#include "devices/hue_items.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "events/event_type.h"

namespace corvanta::hue {

namespace {

using util::Value;

// Takes the texts ready-made, so callers must format the old value before it is overwritten. A
// null logger turns the message off.
void log_update(const std::shared_ptr<spdlog::logger>& logger, const devices::DeviceItem& item,
    std::string_view field, const std::string& before, const std::string& after)
{
    if (!logger)
        return;
    if (item.name.empty())
        logger->debug("Updated {}.{}: {} -> {}", item.id, field, before, after);
    else
        logger->debug("Updated {} {}.{}: {} -> {}", item.name, item.id, field, before, after);
}

void skip_update(const std::shared_ptr<spdlog::logger>& logger, std::string_view field, const std::string& item_id)
{
    if (logger)
        logger->debug("Skipping update: {} since it is not an attribute of {}", field, item_id);
}

std::string press_text(const std::optional<events::ButtonPress>& press)
{
    return press ? util::to_str(press->to_json()) : "None";
}

// A press is new unless type, button and time stamp all equal the cached one:
// the same button pressed the same way again is a new press.
bool is_new_press(const std::optional<events::ButtonPress>& cached, const events::ButtonPress& press)
{
    return !cached || !(*cached == press) || cached->updated() != press.updated();
}

void apply_press(devices::DeviceItem& item, const events::ButtonPress& press, AppliedChanges& applied,
    const std::shared_ptr<spdlog::logger>& logger)
{
    // Only a switch can hold a press. For another kind of item the press is dropped with a debug
    // message and leaves no trace in the applied changes.
    auto* a_switch = dynamic_cast<devices::HueSwitch*>(&item);
    if (!a_switch) {
        skip_update(logger, "last_event", item.id);
        return;
    }
    // A repeat of the cached press, time stamp included, records nothing and so causes no event.
    if (!is_new_press(a_switch->last_event, press))
        return;
    std::string before = press_text(a_switch->last_event);
    a_switch->last_event = press;
    applied.last_event = press;
    log_update(logger, item, "last_event", before, press_text(press));
}

// Keeps the colour mode and the colour name in step with a new colour. It looks at the applied
// changes, not the requested ones, so an unchanged xy triggers nothing. What it derives goes into
// both the light and the applied fields; with only one of them, the item and its event would
// disagree.
void apply_color_rules(devices::HueLight& light, AppliedChanges& applied)
{
    Value& fields = applied.fields;
    if (fields.contains("color_xy")) {
        const Value& xy = fields.at("color_xy");
        // A missing coordinate, or an xy that is not a mapping, becomes an empty coordinate,
        // leaving the decision to xy_is_saturated().
        color::XyCoordinate x = xy.is_object() && xy.contains("x") ? color::XyCoordinate(xy.at("x"))
                                                                   : color::XyCoordinate(std::nullopt);
        color::XyCoordinate y = xy.is_object() && xy.contains("y") ? color::XyCoordinate(xy.at("y"))
                                                                   : color::XyCoordinate(std::nullopt);
        if (color::xy_is_saturated(x, y)) {
            // Reported only when the flag really flips; a light already out of temperature mode
            // gets no extra change.
            if (light.color_temperature_valid) {
                light.color_temperature_valid = false;
                fields["color_temperature_valid"] = false;
            }
            // When no name matches, the previous name stays and none is reported.
            if (auto name = color::match_color_name_from_xy(x.to_double(), y.to_double())) {
                light.last_color_name = *name;
                fields["last_color_name"] = *name;
            }
        }
    }
    // Must follow the block above. If one update brings a saturated xy together with
    // color_temperature_valid true, that block has already turned the flag to false, so this test
    // fails and the colour name is kept. Without a saturated xy, the true flag clears the name,
    // reported as null.
    if (fields.contains("color_temperature_valid") && fields.at("color_temperature_valid").is_boolean()
        && fields.at("color_temperature_valid").get<bool>()) {
        light.last_color_name.reset();
        fields["last_color_name"] = nullptr;
    }
}

} // namespace

AppliedChanges update_item_state(devices::DeviceItem& item, const ItemChanges& changes,
    const std::shared_ptr<spdlog::logger>& logger)
{
    AppliedChanges applied;
    for (const auto& [field, value] : changes.fields.items()) {
        auto present = item.get_field(field);
        if (!present) {
            skip_update(logger, field, item.id);
            continue;
        }
        // Equal values are left out of the applied changes, so an update that repeats the known
        // state leads to no event.
        if (util::loose_equal(*present, value))
            continue;
        // A refused write is logged and skipped before the field is recorded, so the event does
        // not claim it; the remaining fields are still tried.
        auto written = item.set_field(field, value);
        if (written != devices::FieldWrite::OK) {
            if (logger)
                logger->warn("Could not write {} of {}: {}", field, item.id, util::repr(value));
            continue;
        }
        applied.fields[field] = value;
        log_update(logger, item, field, util::repr(*present), util::repr(value));
    }
    // A press travels outside the fields mapping as a typed value, so the loop above does not see
    // it.
    if (changes.last_event)
        apply_press(item, *changes.last_event, applied, logger);
    // Runs last, since the rules need the complete set of written fields.
    if (auto* light = dynamic_cast<devices::HueLight*>(&item))
        apply_color_rules(*light, applied);
    return applied;
}

// Gives one entry per update with an effect, in the order of the updates: two effective updates of
// one enabled item give two entries. The entries hold copies of the id and changes, not the item.
std::vector<PendingItemEvent> apply_device_updates(devices::ItemMap& items, const std::vector<HueUpdate>& updates,
    const std::shared_ptr<spdlog::logger>& logger)
{
    std::vector<PendingItemEvent> pending;
    for (const auto& update : updates) {
        auto item = items.find(update.id);
        if (!item) {
            if (logger)
                logger->warn("Unknown item: {}", update.id);
            continue;
        }
        AppliedChanges applied = update_item_state(*item, update.changes, logger);
        // A disabled item still has its state updated above; only its event is held back.
        if (item->is_enabled && !applied.empty())
            pending.push_back(PendingItemEvent{item->id, item->type(), std::move(applied)});
    }
    return pending;
}

void publish_item_events(events::EventBus* bus, const std::string& device_id,
    const std::vector<PendingItemEvent>& pending, const std::shared_ptr<spdlog::logger>& logger)
{
    for (const auto& entry : pending) {
        // Declared outside the try so the handler can still name the type if it was found before
        // the failure.
        std::optional<events::EventType> event_type;
        // Inside the loop, so an entry that fails is logged and the next ones are still published.
        try {
            if (entry.item_type)
                event_type = events::event_type_for_item(*entry.item_type);
            if (!event_type) {
                if (logger)
                    logger->debug("No event class defined for item type: {}",
                        entry.item_type ? std::string(events::to_string(*entry.item_type)) : std::string("None"));
                continue;
            }
            Value payload = Value::object();
            payload["type"] = std::string(events::to_string(*event_type));
            payload["device_id"] = device_id;
            payload["item_id"] = entry.item_id;
            for (const auto& [field, value] : entry.changes.fields.items())
                payload[field] = value;
            if (entry.changes.last_event)
                payload["last_event"] = entry.changes.last_event->to_json();
            // Builds the event from the payload before the bus is looked at, so a payload that
            // does not parse is reported as such even without a bus.
            auto event = events::EventAdapter::parse_shared(payload);
            // Thrown so that a missing bus takes the same logged path as a failed parse. The entry
            // is not kept for a later try.
            if (!bus)
                throw std::runtime_error("the device has no event bus yet");
            bus->publish(std::move(event));
        } catch (const std::exception& e) {
            if (!logger)
                continue;
            // The warning carries the names of the changed fields but not their values.
            Value keys = Value::array();
            for (const auto& [field, value] : entry.changes.fields.items())
                keys.push_back(field);
            if (entry.changes.last_event)
                keys.push_back("last_event");
            Value summary = Value::object();
            summary["type"] = event_type ? Value(std::string(events::to_string(*event_type))) : Value(nullptr);
            summary["device_id"] = device_id;
            summary["item_id"] = entry.item_id;
            summary["changes_keys"] = keys;
            logger->warn("Hue event validation failed: {} payload={}", e.what(), util::repr(summary));
        }
    }
}

} // namespace corvanta::hue
