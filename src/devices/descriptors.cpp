/*
 * Assembles the maps that tell callers which triggers, commands and parameters an item offers. The
 * functions fill fresh values from their arguments or fixed texts and share no state;
 * append_base_commands instead extends a list that the caller owns. The base command list is built
 * in layers, from base_command_descriptors through append_base_commands to command_descriptor.
 */
#include "devices/descriptors.h"

namespace corvanta::devices {

using util::Value;

Value command_descriptor(std::string_view name, std::string_view method, Value parameters)
{
    Value command = Value::object();
    command["name"] = name;
    command["method"] = method;
    command["parameters"] = std::move(parameters);
    return command;
}

Value base_command_descriptors()
{
    Value commands = Value::array();
    append_base_commands(commands);
    return commands;
}

// The method texts must equal the keys of BASE_COMMANDS in device.cpp, because
// Device::find_command_entry compares them exactly. Entries already in the list stay in front, so
// a kind can add its own commands before these.
void append_base_commands(Value& commands)
{
    commands.push_back(command_descriptor("enable", "enable_item"));
    commands.push_back(command_descriptor("disable", "disable_item"));
    commands.push_back(command_descriptor("toggle", "toggle_item"));
}

Value bool_trigger(std::string_view id, std::string_view name, const Value& current_value,
    std::string_view true_name, std::string_view false_name)
{
    Value trigger = Value::object();
    trigger["id"] = id;
    trigger["name"] = name;
    trigger["type"] = "bool";
    trigger["current_value"] = current_value;
    trigger["true_name"] = true_name;
    trigger["false_name"] = false_name;
    return trigger;
}

Value trigger_option(std::string_view id, std::string_view name)
{
    Value option = Value::object();
    option["id"] = id;
    option["name"] = name;
    option["type"] = "string";
    return option;
}

Value screen_on_trigger(bool is_on)
{
    return bool_trigger("is_on", "screen on/off", is_on, "screen on", "screen off");
}

Value labelled_brightness_parameter()
{
    Value parameter = Value::object();
    parameter["name"] = "brightness";
    parameter["display_name"] = "brightness";
    parameter["type"] = "int";
    parameter["min"] = 0;
    parameter["max"] = 100;
    parameter["unit"] = UNIT_PERCENT;
    parameter["step"] = 1;
    return parameter;
}

// The required flag here only describes the parameter. check_command_arguments reads
// CommandParameter::required from the command table instead, so the two have to agree.
Value image_id_parameter()
{
    Value parameter = Value::object();
    parameter["name"] = "image_id";
    parameter["display_name"] = "Image file";
    parameter["type"] = "string";
    parameter["required"] = true;
    return parameter;
}

} // namespace corvanta::devices
