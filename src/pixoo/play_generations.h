#pragma once
// The play generation of each display: every play that takes a display over
// draws the next number, and a play whose number is no longer the display's
// has been superseded. The device shares this object (std::shared_ptr) with
// the work a play hands to worker threads, so that a decoding worker can see
// between two frames that its play is over, whatever became of the device.
// Thread-safe.
#include <map>
#include <mutex>
#include <string>

namespace corvanta::pixoo {

class PlayGenerations {
public:
    // Takes the display `item_id` for a new play; answers its number.
    int bump(const std::string& item_id);
    // Whether a newer play than `generation` has taken the display.
    bool stale(const std::string& item_id, int generation) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_generation; // under m_mutex; 0 when missing
};

} // namespace corvanta::pixoo
