#pragma once
// The Hue section's JSON routes of the settings page:
//   "api/search_for_hue_ip" (search_for_hue_ip): any method; asks the cloud
//       discovery for a bridge on this network and answers {"hue_ip"}; 429 when
//       the discovery limits searches, 400 when it finds none.
//   "api/search_for_hue_api_key" (search_for_hue_api_key): POST only, a JSON
//       body {"hue_ip"}; asks that bridge for a new application key and answers
//       {"hue_api_key"}; 400 with the bridge's problem in words.
// Both answer 500 with the failure's description for anything unexpected.
// Neither stores anything: the values go back to the page, and the settings
// record changes only when the page is saved. The views block their serving
// thread while the network answers and keep no state.
#include <cstdint>
#include <optional>
#include <string_view>

#include "hue/discovery.h"
#include "web/application.h"
#include "web/http.h"

namespace corvanta::views {

struct HueSearchConfig {
    hue::DiscoveryOptions discovery;
    // The port the key request goes to; none: the bridge's own. The address
    // the page sends is a bare IPv4 address, so a fake bridge on 127.0.0.1
    // is reached through this.
    std::optional<int> bridge_port;
};

// A discovery service's waiting time split into whole minutes (rounded towards
// minus infinity) and the remaining seconds (0 to 59). Usable only as a decimal
// integer, optionally signed and surrounded by blanks; anything else (nothing,
// an HTTP date, "90.5", a number too large) gives two nothings.
struct RetryAfter {
    std::optional<std::int64_t> minutes;
    std::optional<std::int64_t> seconds;
    friend bool operator==(const RetryAfter&, const RetryAfter&) = default;
};
RetryAfter format_retry_after(std::optional<std::string_view> retry_after);

web::Response search_for_hue_ip(web::Request& request, const HueSearchConfig& config = {});
web::Response search_for_hue_api_key(web::Request& request, const HueSearchConfig& config = {});

// Both views under their route names, for the application's view map.
web::ViewMap hue_search_views(HueSearchConfig config = {});

} // namespace corvanta::views
