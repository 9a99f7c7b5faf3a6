#pragma once
// The two escapes of rendered pages. Free functions, any thread.
#include <string>
#include <string_view>

namespace corvanta::web {

// Text for HTML content and attribute values: & < > " ' become
// &amp; &lt; &gt; &quot; &#x27;.
std::string html_escape(std::string_view text);

// Text for a quoted string of page script, inside an HTML page: every
// character that could end or break the string or the surrounding markup
// (\ ' " < > & = - ; ` U+2028 U+2029) and every control character below
// U+0020 becomes \uXXXX with upper-case hex digits.
std::string escape_js(std::string_view text);

} // namespace corvanta::web
