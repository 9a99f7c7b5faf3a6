#pragma once
// The form of a request: the fields of a urlencoded body, or the fields and
// files of a multipart body (files stay spans of the body). Read for the
// routes whose views take a form, after the route and the method are known,
// so that no other request pays for it.
//
// Plain fields are held in memory, at most MAX_FORM_FIELD_BYTES of them in
// all. Any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "web/http.h"

namespace corvanta::web {

inline constexpr std::size_t MAX_FORM_FIELD_BYTES = 1024 * 1024;

// Fills request.form and request.files from its body (a body of another
// type leaves them empty). False when the body is not a well-formed form or
// its fields are beyond MAX_FORM_FIELD_BYTES: the request gets 400.
bool read_form(Request& request);

// The last value of the plain field `name` in a urlencoded or multipart body
// held in memory, found by one pass over the body that keeps no other field;
// none for a body in a file, of another type or not well formed. For checks
// that run on every route, whether or not its view reads a form.
std::optional<std::string> form_field_in_body(const Request& request, std::string_view name);

} // namespace corvanta::web
