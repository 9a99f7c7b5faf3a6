#pragma once
// Conversions between record values and their stored forms, used only by the
// data layer's record code:
//   UUID        32 lower-case hex digits, no hyphens
//   date-time   UTC text "YYYY-MM-DD HH:MM:SS" plus ".ffffff" when the microseconds are not 0
//   boolean     1 / 0
//   decimal     text with two places ("1.00"); read back from whatever numeric form the engine kept
//   JSON        JSON text (", " and ": " separators, ASCII escapes); none is NULL
//   IP address  as given, IPv6 in compressed form; empty is NULL
//   duration    whole microseconds
// Free functions, no state: callable from any thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/database.h"
#include "util/timestamp.h"
#include "util/uuid.h"
#include "util/value.h"

namespace SQLite {
class Column;
class Statement;
}

namespace corvanta::data {

// A stored value (NULL, integer, real or text) as read from a column.
DbValue column_value(const SQLite::Column& column);
// Binds `value` to the 1-based parameter `index`.
void bind_value(SQLite::Statement& statement, int index, const DbValue& value);

// UUIDs. uuid_from_db throws util::UuidError for text that is not a UUID.
std::string uuid_to_db(const util::Uuid& id);
// Any UUID text form (hyphenated or not) to the stored form.
std::string uuid_to_db(std::string_view text);
util::Uuid uuid_from_db(std::string_view stored);
// The stored form back to the hyphenated text form.
std::string uuid_str_from_db(std::string_view stored);

// Date-times, stored in UTC whatever offset the timestamp carries. Throws
// std::invalid_argument for an instant outside years 1 to 9999 in UTC.
std::string datetime_to_db(const util::Timestamp& value);
// Reads the stored form (an offset in the text is honoured, none means UTC);
// the result carries offset 0. Throws std::invalid_argument for malformed text
// and for what Timestamp::parse_iso refuses (year 0, an offset of a day or
// more, a UTC time outside years 1 to 9999).
util::Timestamp datetime_from_db(std::string_view stored);

inline std::int64_t bool_to_db(bool value) { return value ? 1 : 0; }
// Any non-zero integer (or numeric text) is true.
bool bool_from_db(const DbValue& stored);

// Integers as stored (integer affinity may still hand back text or a real).
std::int64_t int_from_db(const DbValue& stored);

// A decimal with two places after the point, held as a count of hundredths.
struct Decimal2 {
    std::int64_t hundredths = 0;

    // "1.00", "-0.25"
    std::string str() const;
    // Decimal text ("1", "0.255", "-3.1", "1e2"), rounded half to even at two
    // places. Throws std::invalid_argument for anything else.
    static Decimal2 parse(std::string_view text);

    friend bool operator==(const Decimal2&, const Decimal2&) = default;
    friend auto operator<=>(const Decimal2&, const Decimal2&) = default;
};
std::string decimal_to_db(const Decimal2& value);
Decimal2 decimal_from_db(const DbValue& stored);

// JSON columns.
std::optional<std::string> json_to_db(const std::optional<util::Value>& value);
std::optional<util::Value> json_from_db(const DbValue& stored);

// IP addresses: "" and none give NULL; IPv6 text is written compressed
// (text that is not an address is kept as it is).
std::optional<std::string> ip_to_db(const std::optional<std::string>& value);
// Whether `text` is an IPv4 address (four decimal parts, no leading zeros) or an IPv6 address.
bool is_valid_ipv46_address(std::string_view text);

inline std::int64_t duration_to_db(std::chrono::microseconds value) { return value.count(); }
inline std::chrono::microseconds duration_from_db(const DbValue& stored)
{
    return std::chrono::microseconds{int_from_db(stored)};
}

// Text columns (NULL gives nullopt; numbers give their text).
std::optional<std::string> text_from_db(const DbValue& stored);

} // namespace corvanta::data
