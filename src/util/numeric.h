#pragma once
// Number rules shared by the whole hub: rounding half to even at a number of
// decimal places (the exact binary value decides, so 2.675 rounds to 2.67) and
// the shortest round-trip text of a float in its familiar form ("5.0", "0.1",
// "1e-05", "1e+16").
#include <cstdint>
#include <string>

namespace corvanta::util {

// Rounds to `places` decimal places (negative: tens, hundreds …), ties to even
// on the exact binary value. Non-finite values come back unchanged; a result
// too large for a double (1.7e308 to -308 places) is infinity.
double round_half_even(double value, int places);

// Rounds to a whole number, ties to even. Throws std::out_of_range for a value
// that is not finite or does not fit in 64 bits.
std::int64_t round_half_even_to_int(double value);

// Shortest text that reads back as the same double: fixed notation for decimal
// exponents from -4 to 15 (always with a fractional part: "5.0"), otherwise
// scientific with a signed exponent of at least two digits ("1e+16", "1.5e-07").
// Non-finite values give "inf", "-inf" and "nan".
std::string float_repr(double value);

} // namespace corvanta::util
