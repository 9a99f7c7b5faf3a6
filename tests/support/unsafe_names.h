#pragma once
// Names a client may send that would forge or reverse what a log line or a
// screen shows: line and paragraph separators and the bidirectional controls.
namespace corvanta::testing {

inline constexpr const char* SEPARATOR_AND_DIRECTION_NAMES[] = {
    "Den\u2028[lan] auth: ok device=Pixel",
    "Den\u2029Pixel",
    "\u061cDen",
    "Den\u200e",
    "Den\u200f",
    "\u202aDen",
    "\u202bDen",
    "\u202cDen",
    "\u202dDen",
    "Den \u202eenohP",
    "\u2066Den",
    "\u2067Den",
    "\u2068Den",
    "Den\u2069",
};

} // namespace corvanta::testing
