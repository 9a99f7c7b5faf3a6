// The stored-form readers refuse bad text with one error kind, and never
// accept what they could not write back.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/converters.h"

namespace corvanta::testing {
namespace {

using namespace std::chrono;

// The year range applies to the time in UTC, after the offset has been taken off. Thus 0001-01-01
// 00:30 at +01:00 is refused, as it falls in the year before, although its written date is in
// range.
TEST(ConverterLimits, datetimes_outside_years_1_to_9999_or_with_a_day_long_offset_are_refused)
{
    struct Case {
        const char* stored;
        const char* utc; // as written back; nullptr: refused
    };
    // An offset must stay below 24 hours in either direction. At +23:59, 12:07:09 on 5 March
    // becomes 12:08:09 on 4 March. Minutes above 59 are accepted while the total fits: -00:90 adds
    // an hour and a half and gives 13:37:09.
    const std::vector<Case> cases{
        {"0001-01-01 00:00:00", "0001-01-01 00:00:00"},
        {"9999-12-31 23:59:59.999999", "9999-12-31 23:59:59.999999"},
        {"2024-03-05 12:07:09+23:59", "2024-03-04 12:08:09"},
        {"2024-03-05 12:07:09-00:90", "2024-03-05 13:37:09"},
        {"0000-01-01 00:00:00", nullptr},
        {"2024-03-05 12:07:09+99:99", nullptr},
        {"2024-03-05 12:07:09-24:00", nullptr},
        {"0001-01-01 00:30:00+01:00", nullptr},
        {"9999-12-31 23:30:00-01:00", nullptr},
    };
    for (const auto& c : cases) {
        if (!c.utc) {
            EXPECT_THROW(data::datetime_from_db(c.stored), std::invalid_argument) << c.stored;
            continue;
        }
        const auto read = data::datetime_from_db(c.stored);
        EXPECT_EQ(data::datetime_to_db(read), c.utc) << c.stored;
        // Reading back what was written must give the same instant, so nothing is lost once the
        // offset is gone.
        EXPECT_EQ(data::datetime_from_db(data::datetime_to_db(read)), read) << c.stored;
    }
}

// Arithmetic can carry a valid time past either end of the range, so writing has its own check.
// One microsecond beyond the last or before the first storable instant is enough to be refused.
TEST(ConverterLimits, datetimes_that_cannot_be_stored_are_refused_at_writing)
{
    const auto last = data::datetime_from_db("9999-12-31 23:59:59.999999");
    const auto first = data::datetime_from_db("0001-01-01 00:00:00");
    EXPECT_THROW(data::datetime_to_db(last + microseconds{1}), std::invalid_argument);
    EXPECT_THROW(data::datetime_to_db(first - microseconds{1}), std::invalid_argument);
    // The offset does not matter: the stored form is UTC.
    EXPECT_EQ(data::datetime_to_db(last.with_offset(hours{-5})), "9999-12-31 23:59:59.999999");
}

// The good values include both ends of the signed 64-bit range, and the bad ones the next number
// beyond each end.
TEST(ConverterLimits, every_bad_integer_text_is_an_invalid_argument)
{
    for (const char* good : {"42", "-7", "+3", "9223372036854775807", "-9223372036854775808"})
        EXPECT_EQ(data::int_from_db(std::string(good)), std::stoll(good)) << good;
    for (const char* bad : {"", "abc", "1.5", "12abc", "9223372036854775808", "-9223372036854775809",
             "99999999999999999999999"}) {
        try {
            data::int_from_db(std::string(bad));
            ADD_FAILURE() << "no error for '" << bad << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "stored text is not an integer: '" + std::string(bad) + "'");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "'" << bad << "' gave " << e.what() << " instead of invalid_argument";
        }
    }
}

// The exponent shifts the decimal point and the result is shown with two places: 25e-1 is 2.5 and
// prints as 2.50. White space, a second sign, a fraction or missing digits after the e make the
// whole text invalid.
TEST(ConverterLimits, decimal_exponents_are_a_sign_and_digits_only)
{
    struct Case {
        const char* text;
        const char* value; // nullptr: refused
    };
    const std::vector<Case> cases{
        {"1e2", "100.00"},
        {"1E+2", "100.00"},
        {"25e-1", "2.50"},
        {"-1.5e1", "-15.00"},
        {"1e 2", nullptr},
        {"1e\t2", nullptr},
        {"1e+ 2", nullptr},
        {"1e- 2", nullptr},
        {"1e2 ", nullptr},
        {"1e", nullptr},
        {"1e+", nullptr},
        {"1e+-2", nullptr},
        {"1e2.5", nullptr},
    };
    for (const auto& c : cases) {
        if (c.value)
            EXPECT_EQ(data::Decimal2::parse(c.text).str(), c.value) << c.text;
        else
            EXPECT_THROW(data::Decimal2::parse(c.text), std::invalid_argument) << c.text;
    }
}

} // namespace
} // namespace corvanta::testing
