/*
 * Takes a request from its path to a finished response. handle() answers paths under the static
 * URL from the folders and sends the others through set_language, route and finished, in that
 * order, because finished reads the language and the token that the earlier steps leave in the
 * request. screen() runs ahead of that with the host check and a cross-site check, and ends its
 * refusals in the same finished(), so they carry the same headers. What changes along the way is
 * the request, not the application.
 */
#include "web/application.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "core/logger.h"
#include "web/csrf.h"
#include "web/error_pages.h"
#include "web/file_serving.h"
#include "web/i18n/request_language.h"
#include "web/request_form.h"
#include "web/request_log.h"
#include "web/route_table.h"

namespace corvanta::web {

namespace {

// A name without a route throws, so a misspelled view stops construction instead of leaving a stub
// in place unnoticed. Routes that `views` does not name keep the entry they came with.
std::vector<RouteEntry> bind_views(std::vector<RouteEntry> routes, ViewMap views)
{
    for (auto& [name, view] : views) {
        auto route = std::find_if(routes.begin(), routes.end(), [&](const RouteEntry& r) { return r.name == name; });
        if (route == routes.end())
            throw std::invalid_argument("no route named " + name);
        route->view = std::move(view);
    }
    return routes;
}

void add_security_headers(Response& response)
{
    response.headers.set_default("X-Content-Type-Options", "nosniff");
    response.headers.set_default("Referrer-Policy", "same-origin");
    response.headers.set_default("Cross-Origin-Opener-Policy", "same-origin");
    response.headers.set_default("X-Frame-Options", "DENY");
}

} // namespace

// The router and the host check read m_settings, not the parameter, which has been moved from by
// then. This relies on m_settings being declared before them in the class.
Application::Application(ProjectSettings settings, ViewMap views, InterfaceAddresses addresses)
    : m_settings(std::move(settings))
    , m_router(bind_views(url_patterns(m_settings), std::move(views)))
    , m_hosts(m_settings.allowed_hosts, std::move(addresses))
{
}

// The outer net: it catches what is thrown outside a view, such as in static serving, form reading
// or the header step. Its 500 page does not pass finished(), unlike the one route() makes for a
// failing view.
Response Application::handle(Request& request) const
{
    try {
        // An empty static URL has to be ruled out first: every path starts with the empty prefix,
        // so all requests would be taken for static files.
        if (!m_settings.static_url.empty() && request.path.starts_with(m_settings.static_url))
            return serve_static(request);
        return through_middleware(request);
    } catch (const std::exception& error) {
        core::get_logger("app")->error("Internal Server Error: {}: {}", printable(request.path), error.what());
    } catch (...) {
        core::get_logger("app")->error("Internal Server Error: {}", printable(request.path));
    }
    return error_page(500);
}

Response Application::serve_static(const Request& request) const
{
    // With the static URL "/static/", the path "/static/css/a.css" leaves "css/a.css".
    const std::string_view relative = std::string_view(request.path).substr(m_settings.static_url.size());
    for (const auto& folder : m_settings.staticfiles_dirs) {
        const auto path = safe_join(folder, relative);
        // A path that cannot be joined ends the search with 400; the remaining folders are not
        // tried.
        if (!path)
            return error_page(400);
        // With an error code a failed lookup counts as "no file here" and the next folder is
        // tried, instead of an exception turning into a 500.
        std::error_code error;
        if (std::filesystem::is_regular_file(*path, error))
            return serve_file(folder, relative, request);
    }
    return error_page(404);
}

std::optional<Response> Application::screen(Request& request) const
{
    if (!m_settings.static_url.empty() && request.path.starts_with(m_settings.static_url))
        return std::nullopt;
    std::optional<Response> refused;
    const auto host = request.headers.get("Host");
    if (!m_hosts.allows(host)) {
        core::get_logger("app")->warn("Invalid HTTP_HOST header: '{}'", printable(host.value_or("")));
        refused = error_page(400);
    } else if (!is_safe_method(request.method)) {
        if (const auto reason = cross_site_failure(request)) {
            core::get_logger("app")->warn("Forbidden ({}): {}", printable(*reason), printable(request.path));
            refused = error_page(403);
        }
    }
    if (!refused)
        return std::nullopt;
    // through_middleware has not run for a refused request, so the language that finished() reads
    // is set here.
    set_language(request);
    return finished(request, std::move(*refused));
}

void Application::set_language(Request& request) const
{
    request.language_code = i18n::request_language(request.cookie(i18n::LANGUAGE_COOKIE_NAME),
        request.headers.get("Accept-Language"), m_settings.stored_language ? m_settings.stored_language : i18n::StoredLanguageReader([] { return std::string(); }));
}

Response Application::finished(const Request& request, Response response) const
{
    for (const auto& [name, value] : i18n::language_response_headers(request.language_code))
        response.headers.set(name, value);
    // Added rather than set, since a response may carry several Set-Cookie fields.
    if (const auto& token = request.csrf_cookie_to_set())
        response.headers.add("Set-Cookie", csrf_cookie_header(*token));
    add_security_headers(response);
    return response;
}

Response Application::through_middleware(Request& request) const
{
    set_language(request);
    // route() completes before the body of finished() starts, so a token minted by the view is
    // already in the request when the cookie is written.
    return finished(request, route(request));
}

Response Application::route(Request& request) const
{
    auto logger = core::get_logger("app");
    const auto host = request.headers.get("Host");
    // Checked here as well because handle() does not call screen() and cannot rely on its caller
    // having done so.
    if (!m_hosts.allows(host)) {
        logger->warn("Invalid HTTP_HOST header: '{}'", printable(host.value_or("")));
        return error_page(400);
    }

    auto match = m_router.resolve(request.path);
    if (!match) {
        // If only "/phones/" has a route, "/phones" with the query "page=2" is redirected to
        // "/phones/?page=2". The location is built from raw_path, while the lookup uses path.
        if (!request.path.ends_with('/') && m_router.resolve(request.path + "/")) {
            std::string location = request.raw_path + "/";
            if (!request.query_string.empty())
                location += "?" + request.query_string;
            return Response::redirect(std::move(location), 301);
        }
        return error_page(404);
    }
    const Route& route = *match->route;
    // Name and parameters are stored before the view runs, so that it can read them. `route` stays
    // valid after the move, since it refers to what match->route points at, not to the parameters.
    request.route_name = route.name();
    request.params = std::move(match->params);

    if (route.entry().method_check == MethodCheck::FRAMEWORK && !route.accepts(request.method)) {
        Response refused = Response::empty(405);
        refused.headers.set("Allow", route.allow_header());
        return refused;
    }
    if (route.entry().body_use != BodyUse::RAW && !read_form(request)) {
        logger->warn("Bad Request: malformed form body: {}", printable(request.path));
        return error_page(400);
    }
    if (!is_safe_method(request.method) && !route.entry().csrf_exempt) {
        if (const auto reason = csrf_failure(request)) {
            logger->warn("Forbidden ({}): {}", printable(*reason), printable(request.path));
            return error_page(403);
        }
    }
    // Caught here rather than left to handle(), so that the 500 page still goes through finished()
    // and gets its headers and cookie.
    try {
        if (route.entry().view)
            return route.entry().view(request);
        return stub_view(route, request);
    } catch (const std::exception& error) {
        logger->error("Internal Server Error: {}: {}", printable(request.path), error.what());
    } catch (...) {
        logger->error("Internal Server Error: {}", printable(request.path));
    }
    return error_page(500);
}

} // namespace corvanta::web
