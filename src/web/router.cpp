/*
 * Matches request paths to routes and builds paths from route names. The Route constructor splits
 * a pattern once into literal and parameter parts; match walks those parts along a path, and build
 * walks them to write one, with the same rules for parameter values. Router keeps the routes in
 * table order: resolve returns the first that matches, and reverse looks one up by name and builds
 * its path.
 */
#include "web/router.h"

#include <algorithm>

namespace corvanta::web {

namespace {

bool is_lower_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Characters a built path keeps as they are; all others are percent-encoded.
constexpr std::string_view PATH_SAFE = "!$&'()*+,;=/~:@";

} // namespace

// Uppercase digits are refused, so an id has a single accepted spelling in a path.
bool is_canonical_uuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !is_lower_hex(text[i]))
            return false;
    }
    return true;
}

// Splits the pattern: "rules/<uuid:rule_id>/edit" becomes the literal "rules/", a UUID part
// "rule_id" and the literal "/edit". A malformed pattern throws std::invalid_argument, so it shows
// when the table is built and not at a request.
Route::Route(RouteEntry entry)
    : m_entry(std::move(entry))
{
    std::string_view rest = m_entry.pattern;
    while (!rest.empty()) {
        const auto open = rest.find('<');
        if (open != 0) {
            m_parts.push_back({Kind::LITERAL, std::string(rest.substr(0, open))});
            if (open == std::string_view::npos)
                break;
            rest.remove_prefix(open);
        }
        const auto close = rest.find('>');
        const auto colon = rest.find(':');
        // A missing colon is npos, the largest value, so `colon > close` catches "<id>" as well as
        // a colon that comes after the bracket.
        if (close == std::string_view::npos || colon > close)
            throw std::invalid_argument("malformed route pattern: " + m_entry.pattern);
        const auto converter = rest.substr(1, colon - 1);
        std::string name(rest.substr(colon + 1, close - colon - 1));
        if (name.empty())
            throw std::invalid_argument("unnamed parameter in route pattern: " + m_entry.pattern);
        if (converter == "uuid")
            m_parts.push_back({Kind::UUID, std::move(name)});
        else if (converter == "str")
            m_parts.push_back({Kind::STR, std::move(name)});
        else if (converter == "rest")
            m_parts.push_back({Kind::REST, std::move(name)});
        else
            throw std::invalid_argument("unknown converter in route pattern: " + m_entry.pattern);
        rest.remove_prefix(close + 1);
        // match_from returns as soon as it meets a REST part, so parts behind it would be ignored.
        if (m_parts.back().kind == Kind::REST && !rest.empty())
            throw std::invalid_argument("<rest:…> must end the route pattern: " + m_entry.pattern);
    }
}

bool Route::accepts(std::string_view method) const
{
    if (m_entry.method_check == MethodCheck::ANY)
        return true;
    return std::find(m_entry.methods.begin(), m_entry.methods.end(), method) != m_entry.methods.end();
}

std::string Route::allow_header() const
{
    std::string text;
    for (const auto& method : m_entry.methods) {
        if (!text.empty())
            text += ", ";
        text += method;
    }
    return text;
}

bool Route::match(std::string_view path, std::map<std::string, PathParam, std::less<>>& params) const
{
    // Cleared before and after a failure: a UUID may be stored before a later literal fails, and
    // resolve reuses one map for all the routes it tries.
    params.clear();
    if (match_from(0, path, params))
        return true;
    params.clear();
    return false;
}

// Matches the parts from `index` on against `rest`, each call taking its piece and passing on the
// remainder. The path must be used up exactly when the parts are.
bool Route::match_from(std::size_t index, std::string_view rest,
    std::map<std::string, PathParam, std::less<>>& params) const
{
    if (index == m_parts.size())
        return rest.empty();
    const Part& part = m_parts[index];
    switch (part.kind) {
    case Kind::LITERAL:
        return rest.starts_with(part.text) && match_from(index + 1, rest.substr(part.text.size()), params);
    case Kind::UUID:
        if (rest.size() < 36 || !is_canonical_uuid(rest.substr(0, 36)))
            return false;
        params[part.text] = util::Uuid::parse(rest.substr(0, 36));
        return match_from(index + 1, rest.substr(36), params);
    case Kind::STR: {
        // Longest run first, as a greedy "[^/]+" would take it.
        std::size_t length = std::min(rest.find('/'), rest.size());
        // Gives back one character at a time until the following parts fit: "<str:a>-x" on "b-x-x"
        // fails at lengths 5 and 4, then takes "b-x" at 3. Stopping above 0 keeps the parameter
        // from being empty.
        for (; length > 0; --length) {
            if (match_from(index + 1, rest.substr(length), params)) {
                // Stored only once the rest has matched, so shorter retries leave nothing of this
                // parameter behind.
                params[part.text] = std::string(rest.substr(0, length));
                return true;
            }
        }
        return false;
    }
    case Kind::REST:
        if (rest.find('\n') != std::string_view::npos)
            return false;
        params[part.text] = std::string(rest);
        return true;
    }
    return false;
}

std::optional<std::string> Route::build(const std::vector<std::pair<std::string, std::string>>& args) const
{
    std::size_t used = 0;
    std::string path = "/";
    for (const Part& part : m_parts) {
        if (part.kind == Kind::LITERAL) {
            path += part.text;
            continue;
        }
        auto arg = std::find_if(args.begin(), args.end(), [&](const auto& a) { return a.first == part.text; });
        if (arg == args.end())
            return std::nullopt;
        ++used;
        const std::string& value = arg->second;
        // The same conditions match_from sets: a canonical UUID, a non-empty text without a slash,
        // or a rest without a newline.
        const bool fits = part.kind == Kind::UUID ? is_canonical_uuid(value)
            : part.kind == Kind::STR              ? !value.empty() && value.find('/') == std::string::npos
                                                  : value.find('\n') == std::string::npos;
        if (!fits)
            return std::nullopt;
        // PATH_SAFE includes "/", so a rest value such as "a/b c" keeps its folders and becomes
        // "a/b%20c".
        path += percent_encode(value, PATH_SAFE);
    }
    // An argument the pattern does not know leaves `used` short of the count, and the build is
    // refused instead of dropping it.
    if (used != args.size())
        return std::nullopt;
    return path;
}

Router::Router(std::vector<RouteEntry> entries)
{
    m_routes.reserve(entries.size());
    // resolve and find return pointers into m_routes, so the vector must not grow or shrink while
    // those are in use.
    for (auto& entry : entries)
        m_routes.emplace_back(std::move(entry));
}

std::optional<RouteMatch> Router::resolve(std::string_view path) const
{
    if (!path.starts_with('/'))
        return std::nullopt;
    // Removes exactly one slash, as the patterns begin without it; "/" itself becomes an empty
    // path.
    path.remove_prefix(1);
    RouteMatch found;
    for (const Route& route : m_routes) {
        if (route.match(path, found.params)) {
            found.route = &route;
            return found;
        }
    }
    return std::nullopt;
}

std::string Router::reverse(std::string_view name, const std::vector<std::pair<std::string, std::string>>& args) const
{
    const Route* route = find(name);
    if (!route)
        throw NoReverseMatch("Reverse for '" + std::string(name) + "' not found.");
    auto path = route->build(args);
    if (!path)
        throw NoReverseMatch("Reverse for '" + std::string(name) + "' with these arguments not found.");
    return *path;
}

const Route* Router::find(std::string_view name) const
{
    // Several routes may be unnamed, such as the favicon and media routes; an empty name must not
    // pick the first of them.
    if (name.empty())
        return nullptr;
    for (const Route& route : m_routes)
        if (route.name() == name)
            return &route;
    return nullptr;
}

} // namespace corvanta::web
