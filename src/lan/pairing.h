#pragma once
// Pairing codes: at most one active six-digit code at a time, minted when the
// settings page asks for the pairing QR code and spent when a phone redeems
// it. Codes do not expire. Guessing is slowed per client address: an address
// may make 20 attempts within any 60 seconds; refused attempts are not
// counted. Codes are compared in constant time.
//
// Threads: the page API mints on a worker thread while the listeners redeem
// on their serving threads; one lock guards the code and the attempt map, and
// every operation runs whole under it.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace corvanta::lan {

inline constexpr std::chrono::seconds RATE_WINDOW{60};
inline constexpr std::size_t RATE_LIMIT = 20;

// Whether two texts are equal, in time that depends on their lengths only.
bool constant_time_equal(std::string_view a, std::string_view b);

class PairingState {
public:
    // A uniform draw from 0 to 999999.
    using CodeSource = std::function<std::uint32_t()>;

    // Without `draw`, codes come from the operating system's secure random source.
    explicit PairingState(const core::Clock& clock, CodeSource draw = {});

    // The active code; mints one first when none is active.
    std::string create_pairing_code();

    struct Judgement {
        bool accepted = false;
        std::string error; // "rate_limited" or "invalid_code" when refused
    };
    // Judges one redeem attempt of `client_ip`: "rate_limited" (not counted)
    // when the address made 20 attempts in the last 60 seconds; otherwise the
    // attempt counts, and the code is accepted and spent when it equals the
    // active one exactly, else "invalid_code".
    Judgement redeem_pairing_code(std::string_view code, const std::string& client_ip);

    // Puts a spent code back after the pairing could not be stored, unless a
    // newer code was minted meanwhile.
    void restore_code(const std::string& code);

    // The process's one pairing state, on the system clock.
    static std::shared_ptr<PairingState> process();

private:
    // Drops readings 60 seconds old or older from every address; an address
    // left without readings leaves the map.
    void prune(core::MonotonicTime now);

    const core::Clock& m_clock;
    CodeSource m_draw;
    std::mutex m_mutex;
    std::optional<std::string> m_active_code;
    std::map<std::string, std::deque<core::MonotonicTime>, std::less<>> m_attempts;
};

} // namespace corvanta::lan
