#pragma once
// The write requests of a Hue bridge client: each turns one wanted change of a
// light or plug into a one-section change of the bridge's light resource and
// queues it (CommandQueue). Six of them first test their value; a failed test
// logs a warning through the queue's logger and answers false, queueing
// nothing. Otherwise the answer is the queue's: true means pending, not applied.
//
// Values pass unchanged: a brightness of 67.3 is sent as 67.3 and 50 as 50.
// A plug is switched through its light resource, so plug changes go into the
// light queue under the plug's light resource id.
//
// Any thread; each call builds a new change, so merging never alters another
// call's change.
#include <cstdint>
#include <string>

#include "util/value.h"

namespace corvanta::hue {

class CommandQueue;

inline constexpr const char* VALID_ALERTS[] = {"breathe", "select", "lselect"};
inline constexpr const char* VALID_EFFECTS[] = {"no_effect", "fire", "candle", "sparkle"};

bool set_light_status_on(CommandQueue& queue, const std::string& light_id);
bool set_light_status_off(CommandQueue& queue, const std::string& light_id);
// `brightness`: a number, percent, 0 to 100 (bounds included; NaN and
// anything but a number are refused).
bool set_light_brightness(CommandQueue& queue, const std::string& light_id, const util::Value& brightness);
// x and y each 0 to 1.
bool set_light_color_xy(CommandQueue& queue, const std::string& light_id, double x, double y);
// 153 to 500 mirek.
bool set_color_temperature(CommandQueue& queue, const std::string& light_id, std::int64_t mirek);
// 0 to 60000 ms.
bool flash_light(CommandQueue& queue, const std::string& light_id, std::int64_t duration = 1000);
// One of VALID_ALERTS, exactly.
bool set_light_alert(CommandQueue& queue, const std::string& light_id, const std::string& alert_type = "breathe");
// One of VALID_EFFECTS, exactly.
bool set_light_effect(CommandQueue& queue, const std::string& light_id, const std::string& effect = "no_effect");
// The points go unchanged and untested.
bool set_light_gradient(CommandQueue& queue, const std::string& light_id, const util::Value& points);
bool set_plug_status_on(CommandQueue& queue, const std::string& plug_rid);
bool set_plug_status_off(CommandQueue& queue, const std::string& plug_rid);

} // namespace corvanta::hue
