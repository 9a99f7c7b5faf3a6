#pragma once
// The plain error pages of both listeners. They name the status and nothing
// else: no trace, no request detail, no setting, whatever the log mode.
#include "web/http.h"

namespace corvanta::web {

// A small HTML page for 400, 403, 404, 405, 500 and 501; other statuses get a page
// with the bare status line. Content type "text/html; charset=utf-8".
Response error_page(int status);

} // namespace corvanta::web
