#pragma once
// JSON for embedding in a page: the text of util::dump_json (", " and ": ",
// every character outside ASCII as \u escapes) with "<", ">" and "&" also
// written as \u003c, \u003e and \u0026, so that no stored text can close the
// script block around it or open a comment or entity there. The result is
// still JSON that reads back to the same value. Embed it only inside
// <script type="application/json"> and read it with JSON.parse of the
// element's text. Free function; any thread.
#include <string>

#include "util/value.h"

namespace corvanta::views {

// Throws util::JsonWriteError for a value nested too deeply to write.
std::string script_safe_json(const util::Value& value);

} // namespace corvanta::views
