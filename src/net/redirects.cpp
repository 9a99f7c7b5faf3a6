/*
 * Repeats a blocking request from address to address until a reply is no redirect or names no
 * Location, and asks the caller's rule before each hop.
 */
#include "net/redirects.h"

#include <string>

#include "net/url_text.h"

namespace corvanta::net {

bool is_redirect_status(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Response send_following_redirects(
    BlockingHttpClient& client, const Request& request, int max_redirects, const RedirectRule& allowed)
{
    const Url first = request.url;
    Request next_request = request;
    for (int redirects = 0;; ++redirects) {
        Response reply = client.send(next_request);
        if (!is_redirect_status(reply.status) || reply.header("Location").empty())
            return reply;
        // Tested before the next hop: with a limit of 2 the third redirect throws, after three
        // requests; with 0 the first one does.
        if (redirects == max_redirects)
            throw RedirectError("Exceeded " + std::to_string(max_redirects) + " redirects.");
        Url next;
        try {
            // A relative Location is resolved against the address that sent it, while the rule
            // below still compares with the very first one.
            next = resolve_location(next_request.url, reply.header("Location"));
        } catch (const std::invalid_argument& e) {
            throw RedirectError(std::string("Invalid redirect: ") + e.what());
        }
        if (!allowed(first, next))
            throw RedirectError("Redirect from " + first.origin() + " to " + next.origin() + " refused");
        next_request.url = next;
    }
}

} // namespace corvanta::net
