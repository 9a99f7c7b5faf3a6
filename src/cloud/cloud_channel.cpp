/*
 * Builds the JSON messages the hub sends and carries out the commands it receives.
 * handle_channel_frame() parses a frame, filters it by "type", then matches "action" against fixed
 * branches and two tables of DashboardService methods. Answers leave through ChannelReplies; a
 * command that acts on the dashboard sends its result first and a fresh snapshot after it. Nothing
 * is remembered between frames, and unknown types or actions get no answer.
 */
#include "cloud/cloud_channel.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include <spdlog/logger.h>

#include "core/logger.h"
#include "ui/dashboard_service.h"
#include "util/json_text.h"

namespace corvanta::cloud {

namespace {

// The hub's own kinds, ignored when they come back.
constexpr std::array<std::string_view, 5> AGENT_MESSAGE_TYPES{
    "agent_connected", "agent_disconnected", "dashboard_snapshot", "pong", "command_result"};

using ParamAction = Value (ui::DashboardService::*)(const std::string&, const std::string&, const Value&);

// One row per command that changes an item: the action's name, the frame field that must hold its
// value, and the method to call. A further command with the same signature needs only a row in the
// table.
struct ItemAction {
    std::string_view action;
    std::string_view param;
    ParamAction call;
};

const std::array<ItemAction, 4> ITEM_ACTIONS{{
    {"set_light_color", "color", &ui::DashboardService::set_light_color},
    {"set_light_color_temperature", "mirek", &ui::DashboardService::set_light_color_temperature},
    {"set_item_brightness", "brightness", &ui::DashboardService::set_item_brightness},
    {"set_item_display_mode", "mode", &ui::DashboardService::set_item_display_mode},
}};

// Commands without arguments; the frame's ids are not looked at for these.
struct ToggleAction {
    std::string_view action;
    Value (ui::DashboardService::*call)();
};

const std::array<ToggleAction, 3> TOGGLE_ACTIONS{{
    {"toggle_smart_home", &ui::DashboardService::toggle_smart_home},
    {"toggle_keyboard", &ui::DashboardService::toggle_keyboard},
    {"toggle_audio", &ui::DashboardService::toggle_audio},
}};

// An absent key and a JSON null look alike to the caller. The reference points into `object` or to
// the static null, so `object` must outlive it.
const Value& member(const Value& object, const char* key)
{
    static const Value none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// The id as the dashboard service takes it: a text as it is, any other
// (truthy) value in its text form.
std::string id_text(const Value& value)
{
    return value.is_string() ? value.get<std::string>() : util::to_str(value);
}

void send_result(ChannelReplies& replies, const std::string& action, const Value& reply)
{
    // A reply without "success" is reported as failed, and one without "message" carries null.
    const Value& success = member(reply, "success");
    bool ok = !success.is_null() && util::truthy(success);
    replies.send_message(command_result_message(action, ok, member(reply, "message")));
}

} // namespace

Value agent_connected_message(const std::string& agent_id)
{
    Value message = Value::object();
    message["type"] = "agent_connected";
    message["agent_id"] = agent_id;
    return message;
}

Value agent_disconnected_message(const std::string& agent_id)
{
    Value message = Value::object();
    message["type"] = "agent_disconnected";
    message["agent_id"] = agent_id;
    message["reason"] = "shutdown";
    return message;
}

Value snapshot_message(const std::string& agent_id, const Value& snapshot)
{
    Value message = Value::object();
    message["type"] = "dashboard_snapshot";
    message["protocol_version"] = 1;
    message["agent_id"] = agent_id;
    // Copied last, so a snapshot key named "type", "protocol_version" or "agent_id" would replace
    // the value set above. A snapshot that is not an object leaves just those three fields.
    if (snapshot.is_object())
        for (auto it = snapshot.begin(); it != snapshot.end(); ++it)
            message[it.key()] = it.value();
    return message;
}

Value command_result_message(const std::string& action, bool success, const Value& message_text)
{
    Value message = Value::object();
    message["type"] = "command_result";
    message["action"] = action;
    message["success"] = success;
    message["message"] = message_text;
    return message;
}

// Text that is not JSON is logged and dropped, while valid JSON of another kind, such as an array,
// throws to the caller.
void handle_channel_frame(
    const std::string& text, const std::string& agent_id, ui::DashboardService& dashboard, ChannelReplies& replies)
{
    Value frame;
    try {
        frame = util::parse_json(text);
    } catch (const util::JsonParseError&) {
        core::get_logger("cloud_sync")->warn("Ignoring non-JSON websocket message");
        return;
    }
    if (!frame.is_object())
        throw std::runtime_error(std::string("a channel message must be a JSON object, not ")
            + std::string(util::type_name(frame)));

    const Value& type = member(frame, "type");
    if (!type.is_string())
        return;
    const std::string type_text = type.get<std::string>();
    for (auto own : AGENT_MESSAGE_TYPES)
        if (type_text == own)
            return;
    if (type_text != "command")
        return;

    const Value& action_value = member(frame, "action");
    if (!action_value.is_string())
        return;
    const std::string action = action_value.get<std::string>();
    // Null when the frame lacks them; the branches that need ids test for that themselves.
    const Value& device_id = member(frame, "device_id");
    const Value& item_id = member(frame, "item_id");

    if (action == "ping") {
        Value pong = Value::object();
        pong["type"] = "pong";
        pong["agent_id"] = agent_id;
        replies.send_message(pong);
        return;
    }
    if (action == "get_dashboard") {
        replies.push_snapshot();
        return;
    }
    if (action == "toggle_item") {
        if (!util::truthy(device_id) || !util::truthy(item_id)) {
            replies.send_message(command_result_message(action, false, "device_id and item_id are required"));
            return;
        }
        // The action runs before the snapshot is requested, so the snapshot is taken after the
        // change.
        send_result(replies, action, dashboard.toggle_item(id_text(device_id), id_text(item_id)));
        replies.push_snapshot();
        return;
    }
    if (action == "get_colors") {
        Value colors = Value::object();
        colors["type"] = "colors";
        // Only reads, so no snapshot follows.
        colors["groups"] = ui::DashboardService::get_colors_grouped();
        replies.send_message(colors);
        return;
    }
    for (const auto& item_action : ITEM_ACTIONS) {
        if (action != item_action.action)
            continue;
        const std::string param(item_action.param);
        const Value& value = member(frame, param.c_str());
        // The ids must be truthy, but the value need only be present: a brightness of 0 is falsy
        // and still has to reach the service.
        if (!util::truthy(device_id) || !util::truthy(item_id) || value.is_null()) {
            replies.send_message(
                command_result_message(action, false, "device_id, item_id and " + param + " are required"));
            return;
        }
        // The value is passed on as received, with no check of its type or range here.
        send_result(replies, action, (dashboard.*item_action.call)(id_text(device_id), id_text(item_id), value));
        replies.push_snapshot();
        return;
    }
    for (const auto& toggle : TOGGLE_ACTIONS) {
        if (action != toggle.action)
            continue;
        // Toggling the smart home can stop the bridge from within this call. stop() has then
        // dropped the socket, and send_message() discards the result.
        send_result(replies, action, (dashboard.*toggle.call)());
        replies.push_snapshot();
        return;
    }
}

} // namespace corvanta::cloud
