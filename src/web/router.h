#pragma once
// URL routing: an ordered list of routes, each a path pattern with typed
// parameters, a route name, the methods it accepts and how a wrong method is
// answered, and whether it is exempt from the forgery check.
//
// Pattern syntax: literal text with parameters in angle brackets, written
// without the leading "/" and matched against the whole path after it:
//   <uuid:name>  a UUID in canonical lower-case form (8-4-4-4-12 hex digits);
//                upper-case digits or missing hyphens do not match
//   <str:name>   one or more characters other than "/"
//   <rest:name>  the rest of the path, possibly empty, without a line break
//                (only as the last part; the media route's file path)
// The first route that matches wins. A Router is immutable after construction
// and may be used from any thread.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/http.h"

namespace corvanta::web {

// How a route answers a method outside its set.
enum class MethodCheck {
    ANY,       // no set: the view answers every method (it may act on POST only)
    FRAMEWORK, // before the view runs: 405, an Allow header naming the set, empty body
    VIEW,      // the view itself: 405 with {"success": false, "error": "Method not allowed"}
};

// What a route's view reads of a request body.
enum class BodyUse {
    RAW,    // the body as it came (JSON, say), or nothing
    FORM,   // the fields of a form
    UPLOAD, // a form with files: the route takes large bodies
};

struct RouteEntry {
    std::string pattern;
    std::string name; // empty for an unnamed route
    MethodCheck method_check = MethodCheck::ANY;
    std::vector<std::string> methods; // the accepted methods when checked
    bool csrf_exempt = false;
    View view; // what answers; empty for a view not built yet
    BodyUse body_use = BodyUse::RAW;
};

class Route {
public:
    explicit Route(RouteEntry entry); // throws std::invalid_argument for a malformed pattern

    const RouteEntry& entry() const { return m_entry; }
    const std::string& name() const { return m_entry.name; }
    bool accepts(std::string_view method) const;
    // "GET, POST": the value of the Allow header.
    std::string allow_header() const;

    // Matches the whole of `path` (no leading "/"); fills `params` on success.
    bool match(std::string_view path, std::map<std::string, PathParam, std::less<>>& params) const;
    // The path (with leading "/") for the given arguments; none when an
    // argument is missing, extra or does not fit its converter.
    std::optional<std::string> build(const std::vector<std::pair<std::string, std::string>>& args) const;

private:
    enum class Kind { LITERAL, UUID, STR, REST };
    struct Part {
        Kind kind;
        std::string text; // literal text or parameter name
    };
    bool match_from(std::size_t part, std::string_view rest,
        std::map<std::string, PathParam, std::less<>>& params) const;

    RouteEntry m_entry;
    std::vector<Part> m_parts;
};

// reverse() of a name that no route has, or with arguments that do not fit.
class NoReverseMatch : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct RouteMatch {
    const Route* route = nullptr;
    std::map<std::string, PathParam, std::less<>> params;
};

class Router {
public:
    explicit Router(std::vector<RouteEntry> entries);

    // `path` begins with "/" (a path without it matches nothing).
    std::optional<RouteMatch> resolve(std::string_view path) const;
    // The path of the named route with its parameters filled in, beginning with
    // "/". Throws NoReverseMatch.
    std::string reverse(std::string_view name,
        const std::vector<std::pair<std::string, std::string>>& args = {}) const;

    const std::vector<Route>& routes() const { return m_routes; }
    const Route* find(std::string_view name) const;

private:
    std::vector<Route> m_routes;
};

// Whether `text` is a UUID in canonical lower-case form.
bool is_canonical_uuid(std::string_view text);

} // namespace corvanta::web
