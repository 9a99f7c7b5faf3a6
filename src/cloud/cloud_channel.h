#pragma once
// The cloud channel's messages: what the hub sends (announcements,
// dashboard snapshots, command results, colour groups) and how one received
// frame is carried out through the dashboard service.
//
// Every message is one JSON object in one text frame, written by the shared
// JSON writer (", " and ": ", key order kept, ASCII escapes).
#include <memory>
#include <string>

#include "util/value.h"

namespace corvanta::ui {
class DashboardService;
}

namespace corvanta::cloud {

using util::Value;

// Where the handling of a frame sends its replies.
class ChannelReplies {
public:
    virtual ~ChannelReplies() = default;
    virtual void send_message(const Value& message) = 0;
    virtual void push_snapshot() = 0;
};

// {"type": "agent_connected", "agent_id"}
Value agent_connected_message(const std::string& agent_id);
// {"type": "agent_disconnected", "agent_id", "reason": "shutdown"}
Value agent_disconnected_message(const std::string& agent_id);
// {"type": "dashboard_snapshot", "protocol_version": 1, "agent_id"} followed
// by the snapshot's members in their order.
Value snapshot_message(const std::string& agent_id, const Value& snapshot);
// {"type": "command_result", "action", "success", "message"}
Value command_result_message(const std::string& action, bool success, const Value& message);

// Handles one received frame: a "command" is carried out on `dashboard` and
// answered through `replies`; the hub's own message kinds and anything else
// are ignored. A text that is not JSON is logged and dropped. Throws for a
// JSON value that is not an object and for errors of the command itself (the
// caller reports them; nothing is answered for that frame).
void handle_channel_frame(const std::string& text, const std::string& agent_id, ui::DashboardService& dashboard,
    ChannelReplies& replies);

} // namespace corvanta::cloud
