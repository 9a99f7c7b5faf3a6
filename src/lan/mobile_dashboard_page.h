#pragma once
// The phone's dashboard page: plain markup and a small script that calls the
// phone API with the caller's token (sent as a bearer header, never put into
// another URL).
#include <string>
#include <string_view>

namespace corvanta::lan {

std::string render_mobile_dashboard(std::string_view lan_token);

} // namespace corvanta::lan
