#pragma once
// rooms_for_state_list: the rooms as the rules page shows them beside its state
// list: each room with the stored states of its readings that hold a value
// (cards, in display order) and, while a motion sensor of the room has
// reported, its stored occupancy state. Rooms with nothing to show are kept.
//
// A plain function; any thread. Errors of the stored-record reads reach the caller.
#include <optional>
#include <string>
#include <vector>

#include "data/room_records.h"
#include "data/state_record.h"

namespace corvanta::devices {
class DeviceManager;
}

namespace corvanta::rooms {

struct PropertyStateCard {
    std::string key;   // a reading property key
    data::State state; // the stored state backing it, as last written
    std::string unit;  // the key's unit ("" when unknown)
};

struct RoomWithStates {
    data::Room room;
    std::vector<PropertyStateCard> property_state_cards;
    std::optional<data::State> occupancy_state_obj;
};

// `rooms` none: every room by sort order, then name; otherwise the given rooms
// in their order. `device_manager` null: the process's registry when there is
// one (without a registry no room has live occupancy; the cards still show).
std::vector<RoomWithStates> rooms_for_state_list(
    std::optional<std::vector<data::Room>> rooms = std::nullopt, devices::DeviceManager* device_manager = nullptr);

} // namespace corvanta::rooms
