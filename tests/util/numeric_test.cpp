/*
 * Checks rounding of doubles to a number of decimal places, rounding to a 64-bit integer and the
 * text form of doubles, mostly against fixed tables. Ties are judged on the exact binary value a
 * double holds, so a decimal literal that looks like a tie need not be one. Results are compared
 * without tolerance. The sign of a zero and NaN do not show in such a comparison and are tested
 * with signbit and isnan.
 */
#include "util/numeric.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

using namespace corvanta::util;

namespace {

// Negative places round to the left of the decimal point: 25.0 to -1 is a tie between 20 and 30
// and gives 20.
struct RoundCase {
    double value;
    int places;
    double expected;
};

TEST(RoundHalfEven, rounds_ties_to_even_on_the_exact_binary_value)
{
    // 0.125 and 0.375 are exact in binary and so real ties, going to 0.12 and 0.38, while 1251.0
    // to -2 lies past the tie at 1250 and goes up.
    const RoundCase cases[] = {
        {2.675, 2, 2.67}, // held as 2.67499999…
        {0.5, 0, 0.0},
        {1.5, 0, 2.0},
        {2.5, 0, 2.0},
        {3.5, 0, 4.0},
        {0.125, 2, 0.12},
        {0.375, 2, 0.38},
        {1.005, 2, 1.0},
        {-1.5, 0, -2.0},
        {-2.5, 0, -2.0},
        {25.0, -1, 20.0},
        {35.0, -1, 40.0},
        {-25.0, -1, -20.0},
        {1250.0, -2, 1200.0},
        {1251.0, -2, 1300.0},
        {123.456, 5, 123.456},
        {7.4e25 + 1e10, -23, 7.4e25},
        {1e-300, -1, 0.0},
        {1.7e308, -400, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round_half_even(c.value, c.places), c.expected) << c.value << " to " << c.places;
}

TEST(RoundHalfEven, keeps_the_sign_of_zero)
{
    // EXPECT_EQ would let 0.0 pass for -0.0, since the two compare equal.
    EXPECT_TRUE(std::signbit(round_half_even(-0.5, 0)));
    EXPECT_TRUE(std::signbit(round_half_even(-0.001, 2)));
    EXPECT_TRUE(std::signbit(round_half_even(-5.0, -1)));
    EXPECT_FALSE(std::signbit(round_half_even(0.4, 0)));
}

TEST(RoundHalfEven, non_finite_values_and_overflow)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(round_half_even(inf, 2), inf);
    EXPECT_EQ(round_half_even(-inf, -2), -inf);
    EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 1)));
    // In units of 1e308, 1.7 rounds to 2, and 2e308 is above the largest double of about 1.8e308,
    // so the result is infinity; 1.2 rounds to 1 and still fits.
    EXPECT_EQ(round_half_even(1.7e308, -308), inf);
    EXPECT_EQ(round_half_even(1.2e308, -308), 1e308);
}

TEST(RoundHalfEvenToInt, rounds_ties_to_even_and_rejects_what_does_not_fit)
{
    EXPECT_EQ(round_half_even_to_int(0.5), 0);
    EXPECT_EQ(round_half_even_to_int(1.5), 2);
    EXPECT_EQ(round_half_even_to_int(2.5), 2);
    EXPECT_EQ(round_half_even_to_int(-2.5), -2);
    EXPECT_EQ(round_half_even_to_int(-2.6), -3);
    // -2^63 is a double and the smallest int64, so it converts; 2^63 on the next line is one more
    // than the largest int64.
    EXPECT_EQ(round_half_even_to_int(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(round_half_even_to_int(9223372036854775808.0), std::out_of_range);
    EXPECT_THROW(round_half_even_to_int(std::numeric_limits<double>::infinity()), std::out_of_range);
    EXPECT_THROW(round_half_even_to_int(std::nan("")), std::out_of_range);
}

struct ReprCase {
    double value;
    const char* expected;
};

TEST(FloatRepr, gives_the_shortest_round_trip_text_in_the_familiar_layout)
{
    // The layout turns to an exponent from 1e16 upwards and below 0.0001; whole values in between
    // keep a trailing ".0".
    const ReprCase cases[] = {
        {1e16, "1e+16"},
        {1234567890123456.0, "1234567890123456.0"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {0.1 + 0.2, "0.30000000000000004"},
        {5.0, "5.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.5e-07, "1.5e-07"},
        {1e22, "1e+22"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {1e100, "1e+100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(float_repr(c.value), c.expected);
}

} // namespace
