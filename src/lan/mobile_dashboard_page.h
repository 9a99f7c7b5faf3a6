#pragma once
// The phone's dashboard page (template "lan/mobile_dashboard.html"): plain
// markup and a small script that calls the phone API with the caller's token
// (sent as a bearer header, never put into another URL), in the hub's
// language like the hub's own pages.
#include <string>
#include <string_view>

namespace corvanta::lan {

// `language_code` is the request's language ("de", "en-us"); the shipped
// catalogues translate the page. Thread-safe. Throws when the template fails.
std::string render_mobile_dashboard(std::string_view lan_token, std::string_view language_code);

} // namespace corvanta::lan
