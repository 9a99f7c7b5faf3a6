#pragma once
// The body of a JSON view's request. Free function; any thread.
#include <optional>

#include "util/value.h"
#include "web/http.h"

namespace corvanta::views {

// The body as a JSON object; none when it is not valid UTF-8, not JSON, or
// JSON of another kind (the views answer "Invalid JSON body").
std::optional<util::Value> json_object_body(const web::Request& request);

} // namespace corvanta::views
