#pragma once
// Finding a Hue bridge and getting an application key from it, for the
// settings page before any bridge is configured. Both calls block their thread
// for the network exchanges, keep no state and write through "hue_logger".
//
// find_hue_ip asks the vendor's cloud discovery endpoint for the bridges it
// knows on this network and answers the first listed address that answers a
// probe. The endpoint is a stranger: only IP address literals are taken from
// it (a listed name or other text is skipped with an info line), so the probe
// never resolves or reaches a host the reply chose.
//
// register_hue_api_key_on_hub asks a bridge whose link button was just pressed
// for a new key, over HTTPS (the bridge serves its API on 443 as well): the
// certificate must name a bridge, and is pinned for the address when no pin
// is stored there yet or when the bridge hands out a key (pairing again, so a
// bridge whose certificate changed is trusted again). The key is answered,
// never logged.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "hue/bridge_pin_store.h"
#include "net/http_client.h"
#include "util/value.h"

namespace corvanta::hue {

struct DiscoveryOptions {
    // The cloud discovery endpoint, requested at its root path.
    net::Url endpoint = net::make_url("https", "discovery.meethue.com", {});
    // How the endpoint's certificate is checked; null: the system's trust store
    // and the host name.
    std::shared_ptr<net::CertificatePolicy> endpoint_policy;
    // Whether a listed address may carry a port (fake bridges in tests do).
    bool allow_port = false;
    net::Timeouts discovery_timeouts = net::Timeouts::all(std::chrono::seconds(5));
    net::Timeouts probe_timeouts = net::Timeouts::all(std::chrono::seconds(2));
    net::Timeouts registration_timeouts = net::Timeouts::all(std::chrono::seconds(1));
    // Where the registration stores the bridge's certificate pin; the default
    // file when null.
    std::shared_ptr<BridgePinStore> pins;
};

// {"success": true, "hue_ip"} for the first listed bridge that answers
// GET http://{address}/api/config with any reply; else {"success": false,
// "error", "error_code"}: 429 (with "retry_after", the Retry-After header or
// null) when the endpoint refuses for now, 102 when it cannot be reached, 103
// when no usable bridge is listed. Throws for a reply that is not JSON, an entry
// that is not a mapping, and other request failures.
util::Value find_hue_ip(const DiscoveryOptions& options = {});

// The bridge's reply to POST https://{hue_ip}/api {"devicetype": APP_NAME},
// parsed: [{"success": {"username"}}] or [{"error": {"type", …}}] (type 101
// until the link button is pressed); the list with error type 102 when the
// bridge cannot be reached. Throws std::invalid_argument("hue_ip is not set")
// for an empty address (and for one that is not host[:port]).
util::Value register_hue_api_key_on_hub(const std::string& hue_ip, const DiscoveryOptions& options = {});

// True for an IPv4 or IPv6 address literal (an IPv6 one bare or in brackets),
// with ":port" after it only when `allow_port`.
bool is_ip_literal_address(std::string_view text, bool allow_port);

} // namespace corvanta::hue
