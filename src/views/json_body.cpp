/*
 * Checks the encoding before parsing, and folds a failure of either step, like a value that is not
 * an object, into one empty result.
 */
#include "views/json_body.h"

#include <exception>

#include "util/json_text.h"
#include "util/unicode.h"

namespace corvanta::views {

std::optional<util::Value> json_object_body(const web::Request& request)
{
    try {
        util::check_utf8(request.body);
        util::Value body = util::parse_json(request.body);
        if (body.is_object())
            return body;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace corvanta::views
