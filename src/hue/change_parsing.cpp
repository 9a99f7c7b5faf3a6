/*
 * Turns messages of the Hue event stream into per-device updates. parse_stream_message walks the
 * events, parse_update_event the items of each update, and parse_changes the field groups of one
 * item. Failures are contained by level: a group that fails is logged and the item's other groups
 * are still read, an exception that leaves parse_changes costs that item, and a message or event
 * of the wrong shape throws to the caller. The logger may be null, in which case failures pass
 * silently.
 */
#include "hue/change_parsing.h"

#include <exception>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "hue/json_read.h"
#include "hue/sensor_readers.h"

namespace corvanta::hue {

namespace {

// A failure that its field group catches and reports with the group's warning.
struct GroupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Groups use this to tell a value of the wrong kind, which earns a warning, from a text, list or
// mapping, which goes on to the group's own check and may be passed over quietly.
bool is_scalar_non_text(const Value& value)
{
    return value.is_null() || value.is_number() || value.is_boolean();
}

// Reads `key` from a mapping that must hold it; else GroupError.
const Value& required(const Value& mapping, std::string_view key)
{
    // The result refers into `mapping`, so it is valid only as long as the mapping lives
    // unchanged.
    if (!mapping.is_object() || !mapping.contains(key))
        throw GroupError(std::string(key));
    return mapping.at(key);
}

void warn(const std::shared_ptr<spdlog::logger>& logger, const std::string& text)
{
    if (logger)
        logger->warn(text);
}

// Runs one field group; its own failures (GroupError, and for the sensor
// groups a failed conversion) are logged with `warning`.
template <class Warning, class Group>
void group(const std::shared_ptr<spdlog::logger>& logger, Warning&& warning, bool sensor, Group&& run)
{
    // Fields that `run` wrote before it failed stay in the result. With `sensor` false a
    // conversion error is thrown on and ends the parsing of the whole item; GroupError is caught
    // in either case.
    try {
        run();
    } catch (const GroupError&) {
        warn(logger, warning());
    } catch (const util::ValueError&) {
        if (!sensor)
            throw;
        warn(logger, warning());
    } catch (const util::ValueTypeError&) {
        if (!sensor)
            throw;
        warn(logger, warning());
    }
}

} // namespace

ItemChanges parse_changes(const Value& item, const std::shared_ptr<spdlog::logger>& logger)
{
    ItemChanges changes;
    Value& out = changes.fields;
    // Warning texts are built only when a group fails.
    auto item_text = [&] { return util::repr(item); };
    auto generic = [&] { return "Could not parse item from Hue API: " + item_text(); };
    // Compared further down so that a sensor item is read by its type even when the key of its
    // reading is absent.
    const Value& type = member(item, "type");

    if (item.contains("on"))
        group(logger, [&] { return "Could not parse 'on' field: " + util::repr(item.at("on")); }, false,
            [&] { out["is_on"] = required(item.at("on"), "on"); });
    // Any status other than "connected" is stored as false, and no group is needed because nothing
    // has to be present inside.
    if (item.contains("status"))
        out["is_connected"] = item.at("status") == "connected";
    if (item.contains("dimming"))
        group(logger, generic, false, [&] { out["brightness"] = required(item.at("dimming"), "brightness"); });
    if (item.contains("effects"))
        group(logger, generic, false, [&] {
            // A return to "no_effect" is a change too: it ends the effect shown.
            out["effect"] = required(item.at("effects"), "status");
        });
    if (item.contains("color_temperature")) {
        const Value& temperature = item.at("color_temperature");
        // Thrown outside the group on purpose of scope: a value that is not a mapping ends the
        // whole item, while a missing "mirek" below only logs a warning.
        if (!temperature.is_object())
            throw BridgeDataError("'color_temperature' is not a mapping");
        group(logger, generic, false, [&] {
            // A missing "mirek_valid" counts as false. The flag is stored either way, but "mirek"
            // is read only when the flag is truthy, so {"mirek": null, "mirek_valid": false}
            // yields just color_temperature_valid = false.
            Value valid = temperature.contains("mirek_valid") ? temperature.at("mirek_valid") : Value(false);
            out["color_temperature_valid"] = valid;
            if (util::truthy(valid))
                out["color_temperature"] = required(temperature, "mirek");
        });
    }
    if (item.contains("color"))
        group(logger, generic, false, [&] {
            const Value& color = item.at("color");
            if (is_scalar_non_text(color))
                throw GroupError("color");
            // A color without "xy" is no failure; the group ends without a field or a warning.
            if (!color.is_object() || !color.contains("xy"))
                return;
            const Value& xy = color.at("xy");
            if (is_scalar_non_text(xy))
                throw GroupError("xy");
            // Both coordinates must be there, so a point is never stored with only one of them.
            if (xy.is_object() && xy.contains("x") && xy.contains("y")) {
                Value point = Value::object();
                point["x"] = xy.at("x");
                point["y"] = xy.at("y");
                out["color_xy"] = point;
            }
        });
    if (item.contains("button")) {
        // Filled inside the group and converted after it, so that only the reading of the raw
        // parts is covered by the group's warning.
        std::optional<Value> press;
        group(logger, [&] { return "Could not parse button item from Hue API: " + item_text(); }, false, [&] {
            const Value& report = required(item.at("button"), "button_report");
            // Read before the event is looked for, so a missing id is warned about even when the
            // report holds no event.
            const Value& id = required(item, "id");
            if (is_scalar_non_text(report))
                throw GroupError("button_report");
            if (report.is_object() && report.contains("event")) {
                const Value& updated = required(report, "updated");
                if (!updated.is_string())
                    throw GroupError("updated");
                press = Value{{"press_type", report.at("event")}, {"button_id", id}, {"updated", updated}};
            }
        });
        // Outside the group: a press the record refuses drops the whole item.
        if (press)
            changes.last_event = events::ButtonPress::from_json(*press);
    }
    // Runs without group(), so an exception from parse_motion leaves this function instead of
    // becoming a warning.
    if (item.contains("motion") || type == "motion") {
        auto motion = parse_motion(item);
        // A reading without a value is stored as null rather than left out.
        out["motion"] = motion ? Value(*motion) : Value();
    }
    // Passing true for `sensor` here and for temperature turns a failed conversion into a warning,
    // so the item's other fields survive it.
    if (item.contains("light") || type == "light_level")
        group(logger, [&] { return "Could not parse light level item from Hue API: " + item_text(); }, true, [&] {
            auto lux = parse_light_level(item);
            out["light_level"] = lux ? Value(*lux) : Value();
        });
    if (item.contains("temperature") || type == "temperature")
        group(logger, [&] { return "Could not parse temperature item from Hue API: " + item_text(); }, true, [&] {
            auto celsius = parse_temperature(item);
            out["temperature"] = celsius ? Value(*celsius) : Value();
        });
    if (item.contains("contact_report"))
        group(logger, [&] { return "Could not parse contact item from Hue API: " + item_text(); }, false, [&] {
            const Value& report = item.at("contact_report");
            if (is_scalar_non_text(report))
                throw GroupError("contact_report");
            // Any state other than "contact" is stored as false; a report without a state sets
            // nothing.
            if (report.is_object() && report.contains("state"))
                out["contact"] = report.at("state") == "contact";
        });
    return changes;
}

std::vector<HueUpdate> parse_update_event(const Value& event, const std::shared_ptr<spdlog::logger>& logger)
{
    std::vector<HueUpdate> updates;
    const Value& data = member(event, "data");
    if (data.is_null())
        return updates;
    if (!data.is_array())
        throw BridgeDataError("the update event's 'data' is not a list");
    for (const auto& item : data) {
        // The try sits inside the loop, so a failing item is logged and the next ones are still
        // parsed.
        try {
            const Value& owner = section(item, "owner");
            // Items whose owner is not a device are skipped without a log line.
            if (text_or(owner, "rtype") != "device")
                continue;
            std::string id = text_or(owner, "rid");
            ItemChanges changes = parse_changes(item, logger);
            // Tested before the type, so an item without changes is passed over quietly even when
            // its type is missing.
            if (changes.empty())
                continue;
            if (!item.contains("type") || !item.at("type").is_string())
                throw BridgeDataError("the item has no type");
            updates.push_back(HueUpdate{std::move(id), item.at("type").get<std::string>(), std::move(changes)});
        } catch (const std::exception& e) {
            warn(logger, "Failed to parse item " + util::repr(item) + ": " + e.what());
        }
    }
    return updates;
}

std::vector<HueUpdate> parse_stream_message(const Value& message, const std::shared_ptr<spdlog::logger>& logger)
{
    std::vector<HueUpdate> updates;
    if (message.empty() && (message.is_object() || message.is_string() || message.is_null()))
        return updates;
    if (!message.is_array())
        throw BridgeDataError("the event-stream message is not a list");
    for (const auto& event : message) {
        // The exception discards the updates already collected from earlier events of the same
        // message.
        if (!event.is_object())
            throw BridgeDataError("an event-stream event is not a mapping");
        const Value& type = member(event, "type");
        // Events of other types add nothing to the result.
        if (type == "update") {
            auto more = parse_update_event(event, logger);
            std::move(more.begin(), more.end(), std::back_inserter(updates));
        } else if ((type == "add" || type == "delete") && logger) {
            logger->debug("could add a system for adding or removing hue items here");
        }
    }
    return updates;
}

} // namespace corvanta::hue
