#pragma once
// Cross-site request forgery protection. A page gets a token (Request::
// csrf_token) that travels in the cookie "csrftoken" and must come back with
// every request of an unsafe method, in the header "X-CSRFToken" or (POST)
// the form field "csrfmiddlewaretoken" of a body held in memory, whether or
// not the route's view reads a form.
//
// A token is 16 bytes from the secure random source followed by their MAC
// under a key that this process draws from the same source when it first needs
// one; no key ships with the program and none is ever written anywhere. A
// cookie planted by someone else, or kept from an earlier run, does not pass:
// the page fetches a fresh token with its next load.
//
// Free functions; the key is made once, thread-safely. Callable from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::web {

class Request;

inline constexpr const char* CSRF_COOKIE_NAME = "csrftoken";
inline constexpr const char* CSRF_HEADER_NAME = "X-CSRFToken";
inline constexpr const char* CSRF_FORM_FIELD = "csrfmiddlewaretoken";

// GET, HEAD, OPTIONS and TRACE: methods the check lets through.
bool is_safe_method(std::string_view method);

// A new token: 64 lower-case hex digits.
std::string mint_csrf_token();
// Whether `token` was minted by this process.
bool csrf_cookie_is_valid(std::string_view token);
// The Set-Cookie value that hands `token` to the browser.
std::string csrf_cookie_header(std::string_view token);

// Why `request` comes from another site, or none: an Origin that is present
// and not this server's own ("Origin checking failed - <origin> does not
// match any trusted origins."), or "Sec-Fetch-Site: cross-site" ("Cross-site
// request refused.").
std::optional<std::string> cross_site_failure(const Request& request);

// Why `request` (of an unsafe method) fails the check, or none when it
// passes: the cross-site reasons above, "CSRF cookie not set.", "CSRF token
// missing.", "CSRF token incorrect.".
std::optional<std::string> csrf_failure(const Request& request);

} // namespace corvanta::web
