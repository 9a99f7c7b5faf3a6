#pragma once
// The web application that both listeners run. One request passes:
//   1. static files: a path under the static URL is answered from the static
//      folders (first folder holding the file wins), before anything else;
//   2. the host check: a Host header that is not served gets 400;
//   3. routing: no route gives 404, except that a path without a final "/"
//      whose slashed form has a route is redirected there (301);
//   4. the method check of phone routes: 405 with an Allow header, empty body;
//   5. a form body is read for the routes whose views take one (400 when it
//      is malformed), then the forgery check of unsafe methods on routes
//      not exempt: 403;
//   6. the route's view (or its stub); an exception gives a 500 page.
// Every response of steps 2 to 6 carries the security headers
// (X-Content-Type-Options, Referrer-Policy, Cross-Origin-Opener-Policy,
// X-Frame-Options) and, when the view minted a forgery token, its cookie.
//
// Immutable after construction: any thread may call handle() (each listener
// calls it from its serving thread). Views must be safe to call that way.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/host_check.h"
#include "web/http.h"
#include "web/project_settings.h"
#include "web/router.h"

namespace corvanta::web {

// Views by route name; they replace the stubs of the URL table.
using ViewMap = std::map<std::string, View, std::less<>>;

class Application {
public:
    // Throws std::invalid_argument when `views` names a route the table lacks.
    Application(ProjectSettings settings, ViewMap views, InterfaceAddresses addresses);

    // Answers one request; never throws.
    Response handle(Request& request) const;

    // What the UI listener asks before it reads a body: a refusal for a
    // request whose Host is not served (400) or that comes from another site
    // (403: an unsafe method whose Origin is present and not this server's
    // own, or that the browser marks "Sec-Fetch-Site: cross-site"); none
    // when the request may go on. Static files are never refused here.
    std::optional<Response> screen(Request& request) const;

    const Router& router() const { return m_router; }
    const ProjectSettings& settings() const { return m_settings; }
    // Router::reverse of this application's table.
    std::string reverse(std::string_view name, const std::vector<std::pair<std::string, std::string>>& args = {}) const
    {
        return m_router.reverse(name, args);
    }

private:
    Response serve_static(const Request& request) const;
    Response through_middleware(Request& request) const;
    void set_language(Request& request) const;
    Response finished(const Request& request, Response response) const;
    Response route(Request& request) const;

    ProjectSettings m_settings;
    Router m_router;
    HostCheck m_hosts;
};

} // namespace corvanta::web
