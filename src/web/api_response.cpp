/*
 * Both the envelope and the 405 reply end in json_response, which serializes the value and sets
 * the status.
 */
#include "web/api_response.h"

#include "util/json_text.h"

namespace corvanta::web {

Response api_response(const Envelope& envelope)
{
    util::Value body = util::Value::object();
    body["success"] = !envelope.error.has_value();
    // An error given as an empty string still counts: the optional is tested, not its text.
    if (envelope.error)
        body["error"] = *envelope.error;
    else if (envelope.data)
        body["data"] = *envelope.data;
    return json_response(body, envelope.status);
}

Response json_response(const util::Value& value, int status)
{
    return Response::json_text(status, util::dump_json(value));
}

Response method_not_allowed_json()
{
    return api_response({.data = std::nullopt, .error = "Method not allowed", .status = 405});
}

} // namespace corvanta::web
