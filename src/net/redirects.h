#pragma once
// Blocking GETs that follow redirects under a caller's rule (the HTTP client
// itself never follows one).
#include <functional>
#include <stdexcept>

#include "net/http_client.h"

namespace corvanta::net {

// Too many redirects, a Location that is no usable address, or a redirect the
// rule refused. The text names origins only.
class RedirectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the redirect from the first address of the request to `next` may be followed.
using RedirectRule = std::function<bool(const Url& first, const Url& next)>;

bool is_redirect_status(int status);

// Sends `request`; while the reply is a redirect with a Location, sends the same
// request (headers and time-outs kept) to the address it names, at most
// `max_redirects` times. A redirect without a Location is answered as it is.
// Throws HttpError from the client and RedirectError.
Response send_following_redirects(
    BlockingHttpClient& client, const Request& request, int max_redirects, const RedirectRule& allowed);

} // namespace corvanta::net
