#pragma once
// Whether a listener takes a new connection, and whom it closes to make
// room: a pure choice over what each open connection is doing.
//
// Never closed to make room: a connection whose request is complete (with
// the serving thread, or input waiting unread in the socket that may well
// be a whole head), one whose answer is moving (its socket took a byte
// within STALLED_WRITER), and one sending its body that is within its grace
// or keeps the minimum rate over the recent window. The others, least
// useful first: one whose answer is stalled (the client stopped reading),
// longest stalled first; one that has been answered and is only lingering;
// one still sending its head, oldest first; one sending its body below the
// rate, slowest first.
//
// A new connection from an address that already holds `max_per_address`
// connections may only displace one of that address's own; when the
// listener is full, the address holding the most connections gives way
// first. When nobody may be closed the new connection is told to come back
// later (BUSY) instead of being dropped.
//
// Pure; any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvanta::web {

// What a connection is doing.
enum class Phase {
    HEAD,    // reading the request line and header fields
    WAITING, // its request is with the serving thread
    BODY,    // reading the body
    WRITING, // writing the answer
    CLOSING, // answered; dropping what the client still sends
};

// A writer whose socket has taken no byte of its answer for this long is
// stalled: its client has stopped reading, for now at least.
inline constexpr std::chrono::milliseconds STALLED_WRITER{1000};

struct ConnectionView {
    Phase phase = Phase::HEAD;
    std::chrono::steady_clock::time_point opened;
    double rate = 0;            // BODY: bytes per second over the recent window
    std::string_view address;   // the client's address
    bool input_waiting = false; // bytes have arrived that are not read yet
    bool keeps_rate = false;    // BODY: within its grace or at the minimum rate
    std::chrono::steady_clock::duration since_progress{}; // WRITING: since the socket last took a byte
};

struct AdmissionLimits {
    std::size_t max_connections = 32;
    std::size_t max_per_address = 0; // 0: no limit per address
};

struct Admission {
    enum Kind { ACCEPT, EVICT, BUSY } kind = ACCEPT;
    std::size_t victim = 0; // index into the open connections, for EVICT
};

Admission admit(std::span<const ConnectionView> open, std::string_view address, const AdmissionLimits& limits);

} // namespace corvanta::web
