#pragma once
// The web layer's own request and response types. The listeners translate from
// and to the HTTP library at their edge, so views, middleware and tests never
// see it. A Request is built on the serving thread and handed down the chain
// by reference; nothing keeps it after the response is made.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/uuid.h"
#include "web/request_body.h"

namespace corvanta::web {

// Header fields in arrival order; names compare without regard to ASCII case.
class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    // The first value of `name`, or none.
    std::optional<std::string> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    // Replaces every field called `name` by one with `value`.
    void set(std::string_view name, std::string value);
    // Adds a field, keeping those of the same name (Set-Cookie).
    void add(std::string name, std::string value);
    // Sets `name` only when no field of that name is there yet.
    void set_default(std::string_view name, std::string value);
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return m_fields; }

private:
    std::vector<Field> m_fields;
};

// Name/value pairs in their order, repeated names kept (a query or a form).
class QueryDict {
public:
    using Pair = std::pair<std::string, std::string>;

    QueryDict() = default;
    explicit QueryDict(std::vector<Pair> pairs)
        : m_pairs(std::move(pairs))
    {
    }

    // The last value of `name`, as a form field reads; none when absent.
    std::optional<std::string> get(std::string_view name) const;
    std::vector<std::string> get_all(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    const std::vector<Pair>& pairs() const { return m_pairs; }

private:
    std::vector<Pair> m_pairs;
};

// One uploaded file of a multipart form; its content is a span of the
// request body (in memory or in the listener's temporary file).
struct UploadedFile {
    std::string filename;
    std::string content_type;
    BodySpan content;
};

// Which listener took the request.
enum class Listener { UI, LAN };

// A converted path parameter: text for `str`, a Uuid for `uuid`.
using PathParam = std::variant<std::string, util::Uuid>;

class Request {
public:
    std::string method;       // "GET", "POST", "HEAD" …
    std::string version;      // "HTTP/1.1"
    std::string path;         // percent-decoded, leading slashes reduced to one: "/rules/create"
    std::string raw_path;     // the same path as it was sent (still percent-encoded)
    std::string query_string; // as sent, without "?"; empty when none
    QueryDict query;          // the query string's pairs, decoded
    Headers headers;
    std::string body;                           // the body, unless it was too large for memory
    std::shared_ptr<const BodySource> body_file; // a large body, in a temporary file (then `body` is empty)
    // Fields and files of a urlencoded or multipart body: read only for the
    // routes whose views take a form, once the route and method are known.
    QueryDict form;
    std::multimap<std::string, UploadedFile> files; // by field name
    std::string remote_addr;
    int remote_port = 0;
    // What the listener holds for as long as the body exists (its share of
    // the listener's budget of bodies in flight).
    std::shared_ptr<const void> body_hold;
    Listener listener = Listener::UI;

    // The language the request runs in (its Content-Language), set by the
    // middleware chain before routing.
    std::string language_code;

    // Set by the router for the matched route.
    std::string route_name;
    std::map<std::string, PathParam, std::less<>> params;

    // Parameter access; throws std::out_of_range when the route has no such
    // parameter of that kind.
    const std::string& param_text(std::string_view name) const;
    const util::Uuid& param_uuid(std::string_view name) const;

    // The value of cookie `name` from the Cookie header, or none.
    std::optional<std::string> cookie(std::string_view name) const;

    // Cross-site request forgery token for a page or script to send back
    // (header "X-CSRFToken" or form field "csrfmiddlewaretoken"). The first
    // call of a request mints one when the request brought no valid cookie;
    // the response then carries the cookie.
    std::string csrf_token();
    // The token whose cookie the response must set, if one was minted.
    const std::optional<std::string>& csrf_cookie_to_set() const { return m_new_csrf_cookie; }

private:
    std::optional<std::string> m_new_csrf_cookie;
};

// A body streamed from an open file.
struct FileBody {
    std::shared_ptr<std::FILE> file;
    std::uint64_t size = 0;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    std::optional<FileBody> file; // when set, the body is the file's bytes

    static Response html(int status, std::string body);
    static Response json_text(int status, std::string body);
    // Empty body; a redirect carries Location.
    static Response empty(int status);
    static Response redirect(std::string location, int status = 302);
};

// What answers a routed request. Runs on the serving thread of the listener
// that took the request; an escaping exception becomes a 500 page.
using View = std::function<Response(Request&)>;

// RFC 3986 percent-decoding of a path ("+" stays "+").
std::string percent_decode_path(std::string_view text);
// Decoding of one name or value of a query or form: "+" is a blank, then
// percent-decoding.
std::string percent_decode_form(std::string_view text);
// Query or form text ("a=1&b=x+y") into pairs: "+" is a blank, then percent-decoded;
// a part without "=" gives an empty value; empty parts are skipped.
QueryDict parse_query(std::string_view text);
// Percent-encodes every byte outside `keep` and the unreserved characters.
std::string percent_encode(std::string_view text, std::string_view keep = "");

// The text without leading and trailing blanks (spaces and tabs).
std::string_view trim_blanks(std::string_view text);

// Case-insensitive ASCII comparison.
bool iequals(std::string_view a, std::string_view b);

} // namespace corvanta::web
