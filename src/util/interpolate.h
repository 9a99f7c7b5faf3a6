#pragma once
// Python's named %-interpolation, `text % mapping`, for translated texts:
//   %(name)s   the value's text form (Python str(): True, None, 5.0, ...)
//   %(n)d      an integer (floats truncate toward zero, booleans give 1/0)
//   %(x).2f    fixed-point, 6 decimals by default, rounded as printf does
//   %(x)i %(x)u %(x)F  same as d, d, f
//   %%         a literal percent sign
// between ")" and the conversion: flags "-" (left-align), "0" (zero-pad),
// "+" and " " (sign), then a width and a precision (".2"; for s it cuts the
// text). Thread-safe, no shared state.
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace corvanta::util {

// A placeholder names a key the mapping lacks. key() is the missing name.
class InterpolationKeyError : public std::out_of_range {
public:
    explicit InterpolationKeyError(std::string key);
    const std::string& key() const { return m_key; }

private:
    std::string m_key;
};

// The template is malformed (unknown conversion, unclosed "%(", a "%" without
// a name) or a value does not suit its conversion (text for %d). what() tells which.
class InterpolationFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Fills `text` from `values`, which must be an object.
std::string interpolate(std::string_view text, const nlohmann::ordered_json& values);

} // namespace corvanta::util
