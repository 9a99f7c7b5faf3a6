#pragma once
// Building blocks of the descriptor maps that items hand to rules, rooms, the
// dashboard and the rule editors.
//
// Trigger descriptor: {"id" (the item field carrying the value), "name",
// "type" ("bool", "int", "float" or "selection"), then per type
// "current_value", "true_name"/"false_name", "unit", "min"/"max"/"step"
// (floats for "float", integers for "int") or "options" (trigger options
// {"id", "name", "type": "string"})}.
// Command descriptor: {"name", "method" (the owning device's operation),
// "parameters" (a list of parameter descriptors: "name", "type" ("int" or
// "string") and optionally "display_name", "min", "max", "step", "unit",
// "options", "required", "current_value")}.
//
// Every function builds a new value; any thread.
#include <string_view>

#include "util/value.h"

namespace corvanta::devices {

inline constexpr std::string_view UNIT_PERCENT = "%";
inline constexpr std::string_view UNIT_CELSIUS = "\u00b0C";
inline constexpr std::string_view UNIT_LUX = "lux";
inline constexpr std::string_view UNIT_MIREK = "mirek";
inline constexpr std::string_view UNIT_PPM = "ppm";
inline constexpr std::string_view UNIT_MICROGRAMS_PER_CUBIC_METRE = "\u03bcg/m\u00b3";
inline constexpr std::string_view UNIT_PPB = "ppb";
inline constexpr std::string_view UNIT_SCORE = "score";

// {"name", "method", "parameters"}.
util::Value command_descriptor(std::string_view name, std::string_view method,
    util::Value parameters = util::Value::array());

// "enable" (enable_item), "disable" (disable_item), "toggle" (toggle_item), each
// without parameters, in that order.
util::Value base_command_descriptors();
// Appends the three base command descriptors to the list `commands`.
void append_base_commands(util::Value& commands);

// {"id", "name", "type": "bool", "current_value", "true_name", "false_name"}.
util::Value bool_trigger(std::string_view id, std::string_view name, const util::Value& current_value,
    std::string_view true_name, std::string_view false_name);

// {"id", "name", "type": "string"}.
util::Value trigger_option(std::string_view id, std::string_view name);

// The "is_on" trigger of a screen: "screen on/off", "screen on" / "screen off".
util::Value screen_on_trigger(bool is_on);

// The labelled brightness argument of the Awair and Pixoo commands: {"name":
// "brightness", "display_name": "brightness", "type": "int", "min": 0, "max": 100,
// "unit": "%", "step": 1}.
util::Value labelled_brightness_parameter();

// The picture argument: {"name": "image_id", "display_name": "Image file",
// "type": "string", "required": true}; its value is an ImageFile id as text.
util::Value image_id_parameter();

} // namespace corvanta::devices
