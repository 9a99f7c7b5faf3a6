#include "util/numeric.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace corvanta::util {

double round_half_even(double value, int places)
{
    if (!std::isfinite(value))
        return value;
    if (places >= 0) {
        if (places > 340)
            return value;
        // glibc prints the exact binary value and rounds ties to even, which is
        // exactly the rule we want; reading the text back gives the nearest double.
        std::array<char, 400> buf{};
        int n = std::snprintf(buf.data(), buf.size(), "%.*f", places, value);
        if (n < 0 || static_cast<size_t>(n) >= buf.size())
            return value;
        double r = std::strtod(buf.data(), nullptr);
        return r == 0.0 ? std::copysign(0.0, value) : r;
    }
    // Tens, hundreds …: round the exact decimal digits of the integer part,
    // with the fraction only breaking ties. Dividing by a power of ten first
    // would round twice and miss the exact result for large values.
    const auto k = static_cast<size_t>(-static_cast<long>(places));
    if (k > 330)
        return std::copysign(0.0, value);
    double whole = std::trunc(std::fabs(value));
    bool fraction = std::fabs(value) != whole;
    std::array<char, 400> buf{};
    int n = std::snprintf(buf.data(), buf.size(), "%.0f", whole);
    if (n < 0 || static_cast<size_t>(n) >= buf.size())
        return value;
    std::string digits(buf.data(), static_cast<size_t>(n));
    if (digits.size() < k + 1)
        digits.insert(0, k + 1 - digits.size(), '0');
    std::string head = digits.substr(0, digits.size() - k);
    std::string_view tail(digits.data() + head.size(), k);
    bool rest = fraction || tail.find_first_not_of('0', 1) != std::string_view::npos;
    bool up = tail[0] > '5' || (tail[0] == '5' && (rest || (head.back() - '0') % 2 == 1));
    if (up) {
        size_t i = head.size();
        while (i > 0 && head[i - 1] == '9')
            head[--i] = '0';
        if (i == 0)
            head.insert(0, 1, '1');
        else
            ++head[i - 1];
    }
    head += 'e';
    head += std::to_string(k);
    double r = 0.0;
    auto res = std::from_chars(head.data(), head.data() + head.size(), r);
    if (res.ec == std::errc::result_out_of_range)
        r = std::numeric_limits<double>::infinity();
    r = std::copysign(r, value);
    return r;
}

std::int64_t round_half_even_to_int(double value)
{
    if (!std::isfinite(value))
        throw std::out_of_range("cannot round a non-finite float to an integer");
    double r = std::nearbyint(value);
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        throw std::out_of_range("float too large to round to a 64-bit integer");
    return static_cast<std::int64_t>(r);
}

std::string float_repr(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";

    // Shortest scientific digits, then laid out the familiar way.
    std::array<char, 64> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string sci(buf.data(), res.ptr);
    bool negative = sci[0] == '-';
    if (negative)
        sci.erase(0, 1);
    auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    int exp10 = std::atoi(sci.c_str() + e + 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    int decpt = exp10 + 1; // position of the decimal point after the first digit group

    std::string out = negative ? "-" : "";
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-decpt), '0');
            out += digits;
        } else if (static_cast<size_t>(decpt) >= digits.size()) {
            out += digits;
            out.append(static_cast<size_t>(decpt) - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<size_t>(decpt));
            out += '.';
            out += digits.substr(static_cast<size_t>(decpt));
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    char exp_buf[16];
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    out += exp_buf;
    return out;
}

} // namespace corvanta::util
