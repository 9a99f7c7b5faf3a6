#pragma once
// The quoted-string syntax that C++ sources and PO catalogues share, and the
// white space of template and catalogue syntax. Free functions, any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvanta::web::i18n {

// "text" with \\ \" \n \t \r, and three-digit octal for other control characters.
std::string c_quote(std::string_view text);

// Decodes the escape whose backslash is at text[pos]: \n \t \r \a \b \f \v,
// \\ \" \' \?, octal (one to three digits), \x hex, \u and \U code points.
// Appends the character to `out` and moves `pos` past the escape. Returns
// false, changing nothing, for any other escape or a backslash at the end.
bool decode_c_escape(std::string_view text, std::size_t& pos, std::string& out);

// Space, tab, line feed, carriage return, form feed, vertical tab.
inline bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace corvanta::web::i18n
