/*
 * Translates between the program's values and the forms kept in SQLite columns, in both
 * directions. Reading starts with column_value, which turns a column into a DbValue variant; the
 * readers that take a DbValue accept whichever alternative the engine handed back and convert it,
 * or throw or give nullopt. Writing runs the other way: the *_to_db functions produce text or
 * integers, and bind_value places a DbValue in a statement. Booleans rest on int_from_db, and
 * decimals go through Decimal2::parse unless they were stored as integers.
 */
#include "data/converters.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "util/json_text.h"

namespace corvanta::data {

// BLOB bytes land in the same string alternative as text, so the two cannot be told apart
// afterwards. NULL becomes monostate, the alternative is_null tests for.
DbValue column_value(const SQLite::Column& column)
{
    switch (column.getType()) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(column.getInt64());
    case SQLITE_FLOAT:
        return column.getDouble();
    case SQLITE_TEXT:
    case SQLITE_BLOB:
        return column.getString();
    default:
        return DbValue{};
    }
}

void bind_value(SQLite::Statement& statement, int index, const DbValue& value)
{
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // A monostate has no value to pass, so the overload taking only the index binds NULL.
            // The choice is made at compile time because the branches would not all compile for
            // one type.
            if constexpr (std::is_same_v<T, std::monostate>)
                statement.bind(index);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                statement.bind(index, static_cast<std::int64_t>(v));
            else
                statement.bind(index, v);
        },
        value);
}

std::string uuid_to_db(const util::Uuid& id) { return id.hex(); }

std::string uuid_to_db(std::string_view text) { return util::Uuid::parse(text).hex(); }

util::Uuid uuid_from_db(std::string_view stored) { return util::Uuid::parse(stored); }

std::string uuid_str_from_db(std::string_view stored) { return util::Uuid::parse(stored).str(); }

std::string datetime_to_db(const util::Timestamp& value)
{
    // Year 0 or 10000 would be written in a form no reader accepts.
    if (!value.to_utc().in_calendar_range())
        throw std::invalid_argument("date-time outside years 1 to 9999 in UTC");
    const auto f = value.to_utc().civil();
    char buffer[40];
    // A fraction is padded to six digits: 5000 microseconds give ".005000". The form without one
    // is a prefix of the form with one, so comparing stored texts byte by byte still follows time
    // order.
    if (f.microsecond != 0)
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%06d", f.year, f.month, f.day, f.hour,
            f.minute, f.second, f.microsecond);
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
            f.minute, f.second);
    return buffer;
}

util::Timestamp datetime_from_db(std::string_view stored)
{
    auto parsed = util::Timestamp::parse_iso(stored);
    if (!parsed)
        throw std::invalid_argument("malformed stored date-time: '" + std::string(stored) + "'");
    return parsed->to_utc();
}

std::int64_t int_from_db(const DbValue& stored)
{
    if (const auto* i = std::get_if<std::int64_t>(&stored))
        return *i;
    if (const auto* d = std::get_if<double>(&stored)) {
        // The limit lies just under 2^63 (about 9.223e18), because casting a double outside the
        // 64-bit range, or a NaN, is undefined.
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18)
            throw std::invalid_argument("stored number out of integer range");
        // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(*d);
    }
    if (const auto* s = std::get_if<std::string>(&stored)) {
        // Every bad text gives the same error, one beyond 64 bits included
        // (stoll would report that one as out_of_range).
        std::size_t used = 0;
        long long value = 0;
        try {
            value = std::stoll(*s, &used);
        } catch (const std::logic_error&) {
            used = 0;
        }
        // stoll stops at the first character it cannot use, so the whole length must have been
        // consumed: "12abc" gives used = 2 of 5 and is refused. Leading blanks are skipped and
        // counted by stoll, so " 12" passes while "12 " does not.
        if (used == 0 || used != s->size())
            throw std::invalid_argument("stored text is not an integer: '" + *s + "'");
        return value;
    }
    throw std::invalid_argument("NULL where an integer is stored");
}

// Goes through the integer, so a real of 0.5 is cut to 0 and reads as false; NULL throws instead
// of counting as false.
bool bool_from_db(const DbValue& stored) { return int_from_db(stored) != 0; }

std::optional<std::string> text_from_db(const DbValue& stored)
{
    if (const auto* s = std::get_if<std::string>(&stored))
        return *s;
    if (const auto* i = std::get_if<std::int64_t>(&stored))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&stored)) {
        char buffer[32];
        // Seventeen significant digits let the text be read back as the identical double, at the
        // price of forms such as "0.10000000000000001" for 0.1.
        std::snprintf(buffer, sizeof buffer, "%.17g", *d);
        return std::string(buffer);
    }
    return std::nullopt;
}

// ---- decimals ---------------------------------------------------------------

std::string Decimal2::str() const
{
    // The sign is printed apart from the number because the whole part can be 0: -25 has magnitude
    // 25, which gives "0.25", and only the separate "-" keeps it negative.
    const bool negative = hundredths < 0;
    // Magnitude as unsigned so that the smallest value does not overflow.
    const auto magnitude = negative ? 0 - static_cast<std::uint64_t>(hundredths) : static_cast<std::uint64_t>(hundredths);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s%llu.%02llu", negative ? "-" : "",
        static_cast<unsigned long long>(magnitude / 100), static_cast<unsigned long long>(magnitude % 100));
    return buffer;
}

// Gathers the digits without their point, shifts the point by the exponent, then reads the first
// point + 2 digits as hundredths and rounds on the rest. "0.255" gives digits "0255" and point 1,
// so "025" is kept as 25; the dropped 5 is an exact half and 25 is odd, so the result is 26, or
// 0.26.
Decimal2 Decimal2::parse(std::string_view text)
{
    const auto fail = [&] { return std::invalid_argument("invalid decimal text: '" + std::string(text) + "'"); };
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    std::string digits; // all significant digits, integer and fraction
    // Stays -1 until a point is seen. A second point ends the digit loop and is then refused as
    // trailing text.
    long long point = -1; // number of digits before the decimal point
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c == '.' && point < 0)
            point = static_cast<long long>(digits.size());
        else
            break;
    }
    if (digits.empty())
        throw fail();
    if (point < 0)
        point = static_cast<long long>(digits.size());
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        // [sign] digits, nothing else: no blanks, no second sign.
        ++pos;
        bool exponent_negative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            exponent_negative = text[pos++] == '-';
        const std::size_t exponent_start = pos;
        long long exponent = 0;
        // Accumulation stops once the exponent passes 1000000, so a long run of digits cannot
        // overflow it and still exceeds the limits below.
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
            if (exponent <= 1000000)
                exponent = exponent * 10 + (text[pos] - '0');
        if (pos == exponent_start)
            throw fail();
        if (exponent_negative)
            exponent = -exponent;
        // These bounds also keep the zero padding short, since a positive exponent adds that many
        // digits to push.
        if (exponent > 40 || exponent < -1000)
            throw fail();
        point += exponent;
    }
    if (pos != text.size())
        throw fail();

    // Value = 0.digits × 10^point; we want round(value × 100).
    const long long keep = point + 2; // digits that form the integer number of hundredths
    std::uint64_t whole = 0;
    const auto push = [&](int digit) {
        // Tested before multiplying, so that whole * 10 + 9 still fits in 64 bits.
        if (whole > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
            throw fail();
        whole = whole * 10 + static_cast<std::uint64_t>(digit);
    };
    // Missing digits count as zeros: "1e2" has point 3 and keep 5, so 1 and four zeros give 10000
    // hundredths.
    for (long long i = 0; i < keep; ++i)
        push(i < static_cast<long long>(digits.size()) ? digits[static_cast<std::size_t>(i)] - '0' : 0);
    // Rounding, half to even, on the discarded digits.
    if (keep < static_cast<long long>(digits.size())) {
        // A negative keep means that implied zeros come before the digits: "1e-5" has keep -2. The
        // first discarded digit is then 0, and the value rounds to nothing.
        const std::size_t first = keep < 0 ? 0 : static_cast<std::size_t>(keep);
        int first_digit = keep < 0 ? 0 : digits[first] - '0';
        bool rest_nonzero = false;
        for (std::size_t i = (keep < 0 ? 0 : first + 1); i < digits.size(); ++i)
            rest_nonzero = rest_nonzero || digits[i] != '0';
        // "0.125" keeps 12 with an exact half left over and stays at 12, as 12 is even; "0.1251"
        // has something after the 5 and goes up to 13.
        if (first_digit > 5 || (first_digit == 5 && (rest_nonzero || (whole % 2) == 1)))
            ++whole;
    }
    // The same limit holds for both signs, so the negation below cannot overflow.
    if (whole > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw fail();
    const auto value = static_cast<std::int64_t>(whole);
    return Decimal2{negative ? -value : value};
}

std::string decimal_to_db(const Decimal2& value) { return value.str(); }

Decimal2 decimal_from_db(const DbValue& stored)
{
    if (const auto* i = std::get_if<std::int64_t>(&stored)) {
        // Checked before the multiplication by 100, which would otherwise overflow a signed
        // integer.
        if (*i > std::numeric_limits<std::int64_t>::max() / 100 || *i < std::numeric_limits<std::int64_t>::min() / 100)
            throw std::invalid_argument("stored decimal out of range");
        return Decimal2{*i * 100};
    }
    if (const auto* d = std::get_if<double>(&stored)) {
        // Fifteen significant digits first, as a decimal context of that precision
        // would take the float, then two places.
        char buffer[40];
        // The double nearest 2.675 lies slightly below it and would round to 2.67; fifteen digits
        // restore "2.675", which rounds to 2.68. Infinity and NaN print without digits, so parse
        // refuses them.
        std::snprintf(buffer, sizeof buffer, "%.15g", *d);
        return Decimal2::parse(buffer);
    }
    if (const auto* s = std::get_if<std::string>(&stored))
        return Decimal2::parse(*s);
    throw std::invalid_argument("NULL where a decimal is stored");
}

// ---- JSON -------------------------------------------------------------------

std::optional<std::string> json_to_db(const std::optional<util::Value>& value)
{
    if (!value)
        return std::nullopt;
    return util::dump_json(*value);
}

std::optional<util::Value> json_from_db(const DbValue& stored)
{
    if (is_null(stored))
        return std::nullopt;
    // The dereference relies on the NULL check above, as text_from_db returns nullopt for NULL
    // alone. A column that came back as a number is parsed from its text.
    return util::parse_json(*text_from_db(stored));
}

// ---- IP addresses -------------------------------------------------------------

std::optional<std::string> ip_to_db(const std::optional<std::string>& value)
{
    if (!value || value->empty())
        return std::nullopt;
    if (value->find(':') != std::string::npos) {
        in6_addr address{};
        char buffer[INET6_ADDRSTRLEN];
        // Parsing and printing again gives different spellings of one address the same text:
        // "2001:0DB8:0:0:0:0:0:1" becomes "2001:db8::1". If either call fails, the input is
        // returned unchanged.
        if (::inet_pton(AF_INET6, value->c_str(), &address) == 1
            && ::inet_ntop(AF_INET6, &address, buffer, sizeof buffer) != nullptr)
            return std::string(buffer);
    }
    return *value;
}

bool is_valid_ipv46_address(std::string_view text)
{
    const std::string address(text);
    // inet_pton reads up to the first NUL, so without this check a valid address followed by NUL
    // and more text would pass.
    if (address.find('\0') != std::string::npos)
        return false;
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return true;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

} // namespace corvanta::data
