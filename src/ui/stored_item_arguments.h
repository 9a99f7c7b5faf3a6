#pragma once
// How the virtual-screen and phone groups read the page's ids and names, and
// the refusals they share.
#include <string>

#include "util/value.h"

namespace corvanta::ui {

// A text as given, null as the empty text, anything else in its text form;
// surrounding white space trimmed.
std::string trimmed_text(const util::Value& value);

// The trimmed id in the stored form (lower-case hyphenated) when it is UUID
// text; else the trimmed text as it is.
std::string id_key(const util::Value& value);

// {"success": false, "error": message}
util::Value error_reply(const std::string& message);
// {"success": false, "error_code": code, "error": message}
util::Value code_reply(const char* code, const std::string& message);
// The refusal of a name another record has: "name_exists" with
// `<what> named "<name>" already exists`.
util::Value name_exists_reply(const std::string& what, const std::string& name);

} // namespace corvanta::ui
