#pragma once
// The reply shape of the web interface's JSON views (the envelope):
//   {"success": true}                      nothing given
//   {"success": true, "data": <data>}      data given (also when empty)
//   {"success": false, "error": "<text>"}  error given; data is then dropped
// under the status the view chooses (200 by default, independent of success),
// with content type "application/json" and the JSON text of util::dump_json
// (", " and ": " between tokens, non-ASCII escaped). Free functions, no state.
#include <optional>
#include <string>

#include "util/value.h"
#include "web/http.h"

namespace corvanta::web {

struct Envelope {
    std::optional<util::Value> data;
    // Already in the request's language; for a caught exception its message
    // (util::error_text).
    std::optional<std::string> error;
    int status = 200;
};

// The envelope's response. Throws util::JsonWriteError for data nested too
// deeply to write (the request then ends as a server error).
Response api_response(const Envelope& envelope = {});

// A JSON object or other value as a response of its own (not the envelope).
Response json_response(const util::Value& value, int status = 200);

// The 405 body of a view that checks its method itself:
// {"success": false, "error": "Method not allowed"}.
Response method_not_allowed_json();

} // namespace corvanta::web
