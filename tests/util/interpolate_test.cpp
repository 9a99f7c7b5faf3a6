/*
 * Checks interpolate, which fills "%(key)s" placeholders from a JSON object by the rules of
 * Python's percent formatting. One table of templates is run against one shared set of values for
 * the good results, another for the exact error messages. A missing key has its own error type,
 * apart from the one for malformed templates and unsuitable values.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/interpolate.h"

using corvanta::util::interpolate;
using corvanta::util::InterpolationFormatError;
using corvanta::util::InterpolationKeyError;
using Json = nlohmann::ordered_json;

namespace {

// The values are picked for their edges: 1e20 and the largest unsigned 64-bit number do not fit a
// signed one, -0.5 truncates to zero, and "Ä" is one character in two bytes.
Json sample_values()
{
    return Json{
        {"name", "Hue IP Address"},
        {"n", 3},
        {"neg", -7},
        {"x", 2.675},
        {"f", 5.0},
        {"t", true},
        {"fa", false},
        {"none", nullptr},
        {"big", 1e20},
        {"half", -0.5},
        {"ump", "Ä"},
        {"lst", Json::array({1, "a", true})},
        {"d", Json{{"a", 1}}},
        {"u", std::numeric_limits<std::uint64_t>::max()},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"inf", std::numeric_limits<double>::infinity()},
        {"nz", -0.0},
    };
}

} // namespace

TEST(Interpolate, fills_placeholders_like_percent_formatting)
{
    // Some results are easy to get wrong: %d cuts toward zero and drops the sign of -0.5, a
    // precision on %d sets the least number of digits (-7 with .3 gives -007), the 0 flag pads
    // text with spaces, yet infinity is padded with zeros.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"no placeholders", "no placeholders"},
        {"%(name)s is required when %(name)s is enabled", "Hue IP Address is required when Hue IP Address is enabled"},
        {"100%% done", "100% done"},
        {"%(n)s icons", "3 icons"},
        {"%(f)s", "5.0"},
        {"%(t)s %(fa)s %(none)s", "True False None"},
        {"%(lst)s %(d)s", "[1, 'a', True] {'a': 1}"},
        {"%(x).2f", "2.67"}, // 2.675 is slightly below in binary
        {"%(x)f", "2.675000"},
        {"%(n)f", "3.000000"},
        {"%(t).1f", "1.0"},
        {"%(n)02d", "03"},
        {"%(neg)05d", "-0007"},
        {"%(neg)d", "-7"},
        {"%(x)d", "2"},
        {"%(half)d", "0"},
        {"%(big)d", "100000000000000000000"},
        {"%(t)d %(fa)d", "1 0"},
        {"%(n)+d|%(n) d|%(n)-4d|%(n)4d|", "+3| 3|3   |   3|"},
        {"%(neg).3d", "-007"},
        {"%(ump)3s|%(ump)-3s|%(name).3s", "  Ä|Ä  |Hue"}, // widths count characters
        {"%(ump)05s", "    Ä"},
        {"%(f)010.3f", "000005.000"},
        {"%(neg)+.1f", "-7.0"},
        {"%(n)i %(n)u %(x)F %(n)ld", "3 3 2.675000 3"},
        {"%(u)d", "18446744073709551615"},
        {"%(x)#.0f", "3."},
        {"%(nan)f %(nan)F %(nan)+f", "nan NAN +nan"},
        {"%(inf)05f|%(inf)-6f|%(inf)+f", "00inf|inf   |+inf"},
        {"%(nz)f", "-0.000000"},
    };
    const Json values = sample_values();
    for (const auto& c : cases)
        EXPECT_EQ(interpolate(c.text, values), c.expected) << c.text;
}

TEST(Interpolate, missing_key_names_the_key)
{
    try {
        interpolate("%(ip)s is required when %(hue_link)s is enabled", Json{{"ip", "Hue IP Address"}});
        FAIL() << "no error";
    } catch (const InterpolationKeyError& e) {
        // key() gives the bare name, while what() puts it in quotes as Python's KeyError does.
        EXPECT_EQ(e.key(), "hue_link");
        EXPECT_STREQ(e.what(), "'hue_link'");
    }
}

TEST(Interpolate, malformed_templates_and_unsuitable_values_are_errors)
{
    // The index in a message counts characters, not bytes: in "Ä%(n)r" the r is at 5, though it is
    // the seventh byte. A character outside ASCII is shown as '?' with its code point, so é gives
    // 0xe9.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"%(n", "incomplete format key"},
        {"%(n)", "incomplete format"},
        {"%(n)5.", "incomplete format"},
        {"100%", "incomplete format"},
        {"%s", "format requires a mapping"},
        {"50% off", "format requires a mapping"},
        {"%(n)x", "unsupported format character 'x' (0x78) at index 4"},
        {"Ä%(n)r", "unsupported format character 'r' (0x72) at index 5"},
        {"%(n)\xc3\xa9", "unsupported format character '?' (0xe9) at index 4"},
        {"%(n)*d", "* wants int"},
        {"%(name)d", "%d format: a real number is required, not str"},
        {"%(none)i", "%i format: a real number is required, not NoneType"},
        {"%(lst)d", "%d format: a real number is required, not list"},
        {"%(name)f", "must be real number, not str"},
        {"%(nan)d", "cannot convert float NaN to integer"},
        {"%(inf)d", "cannot convert float infinity to integer"},
    };
    const Json values = sample_values();
    for (const auto& c : cases) {
        // Caught by hand because the test compares the message, not just the type.
        try {
            interpolate(c.text, values);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const InterpolationFormatError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.text;
        }
    }
    // An array is refused only once a placeholder needs a key; text without one passes.
    EXPECT_THROW(interpolate("%(a)s", Json::array({1})), InterpolationFormatError);
    EXPECT_EQ(interpolate("plain", Json::array()), "plain");
}
