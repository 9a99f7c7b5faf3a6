/*
 * Finds a bridge on the network and pairs with it through blocking HTTP exchanges, turning the
 * expected failures into JSON values for the caller. Discovery is a chain: the endpoint's reply is
 * reduced to a list, a listed address has to pass is_ip_literal_address, and the first one whose
 * plain HTTP probe gets a reply wins. Registration posts over HTTPS with a fresh certificate
 * policy; keep_pin then combines what that policy saw with whether a key was issued to decide
 * about the stored pin. Both paths use unreachable() to separate failures answered as a value from
 * those rethrown.
 */
#include "hue/discovery.h"

#include <arpa/inet.h>

#include <charconv>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "core/app_info.h"
#include "core/logger.h"
#include "net/certificate_policy.h"
#include "util/json_text.h"
#include "util/unicode.h"

namespace corvanta::hue {

namespace {

using util::Value;

// These texts leave together with a fixed code: this one with 429, UNREACHABLE with 102 and
// NOT_FOUND with 103. Registration has its own, longer text for 102.
constexpr const char* TOO_MANY_REQUESTS = "Too many requests. Please try again in +15 minutes";
constexpr const char* UNREACHABLE = "Could not connect to Hue Bridge. Please check if you are on the same network";
constexpr const char* NOT_FOUND = "No Hue Bridge found";

std::shared_ptr<spdlog::logger> hue_logger()
{
    return core::get_logger("hue_logger");
}

Value failure(const char* error, int code)
{
    Value result = Value::object();
    result["success"] = false;
    result["error"] = error;
    result["error_code"] = code;
    return result;
}

// A failed connection or a time-out: the peer is not there. Anything else (a
// broken exchange, a refused certificate) is an error of its own.
bool unreachable(const net::HttpError& e)
{
    // A time-out counts in whatever phase it happens, so a peer that accepts the connection and
    // then stays silent is unreachable too.
    return e.timed_out() || e.phase() == net::Phase::Connect;
}

bool valid_port(std::string_view text)
{
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end check is what refuses
    // "80a". A sign is refused because the type is unsigned, "65536" parses but fails the range,
    // and a number too big for unsigned fails through ec.
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value > 0 && value <= 65535;
}

bool is_ipv4(std::string_view text)
{
    in_addr out{};
    // inet_pton needs a terminated string, hence the copy. It takes only the full dotted form:
    // "192.168.1" is refused.
    return inet_pton(AF_INET, std::string(text).c_str(), &out) == 1;
}

bool is_ipv6(std::string_view text)
{
    in6_addr out{};
    // A zone suffix, as in "fe80::1%eth0", is refused by inet_pton.
    return inet_pton(AF_INET6, std::string(text).c_str(), &out) == 1;
}

// A listed text as it may stand in a log line: quoted, escaped, cut short.
std::string shown(const Value& value)
{
    // The cut comes before the quoting, so the closing quote and the escapes stay whole.
    return util::repr(value.is_string() ? Value(util::first_chars(value.get<std::string>(), 64)) : value);
}

// The entries of a discovery reply: a list as it is, a single mapping with an
// address as a list of one, anything else as no entries.
Value entries_of(const Value& reply)
{
    if (reply.is_array())
        return reply;
    if (reply.is_object() && reply.contains("internalipaddress"))
        return Value::array({reply});
    return Value::array();
}

// A registration reply that hands out a key: [{"success": {"username": …}}].
bool key_issued(const Value& reply)
{
    // The empty check has to come before front(), which must not be called on an empty list. Only
    // the first element decides.
    if (!reply.is_array() || reply.empty() || !reply.front().is_object())
        return false;
    auto success = reply.front().find("success");
    return success != reply.front().end() && success->is_object() && success->contains("username");
}

// Pins the certificate the registration saw: when the address has no pin, or
// when the bridge handed out a key (its link button was pressed: the user is
// pairing again). A failed write is logged; the registration stands.
void keep_pin(const DiscoveryOptions& options, const std::string& hue_ip, const net::BridgeCertificatePolicy& policy,
    bool issued)
{
    auto sha256 = policy.pinned();
    if (!sha256)
        return;
    try {
        // The default store is made inside the try block, so a failure to open it is logged like a
        // failed write and does not cost the caller the key.
        auto pins = options.pins ? options.pins : std::make_shared<BridgePinStore>();
        auto stored = pins->load(hue_ip);
        // With a pin stored, it is replaced only when a key was issued and the fingerprint
        // differs. Without one, the certificate is saved even if the bridge answered with an
        // error, such as the link button not being pressed yet.
        if (stored && (!issued || stored->sha256 == *sha256))
            return;
        pins->save({hue_ip, policy.bridge_id().value_or(""), *sha256});
        if (stored)
            hue_logger()->info("The Hue bridge at {} was paired again; its new certificate is pinned", hue_ip);
    } catch (const std::exception& error) {
        hue_logger()->error("Could not store the Hue bridge's certificate pin: {}", error.what());
    }
}

} // namespace

bool is_ip_literal_address(std::string_view text, bool allow_port)
{
    if (text.empty())
        return false;
    // In brackets only IPv6 is accepted. For "[::1]:80" the bracket closes at index 4, the rest
    // ":80" is checked as a port and the three characters "::1" as the address.
    if (text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !(allow_port && rest.front() == ':' && valid_port(rest.substr(1))))
            return false;
        return is_ipv6(text.substr(1, close - 1));
    }
    // The whole text is tried before any port is split off, because a bare IPv6 address is full of
    // colons: "fe80::1:80" is one address, not an address with port 80.
    if (is_ipv4(text) || is_ipv6(text))
        return true;
    auto colon = text.find(':');
    if (!allow_port || colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
        return false;
    return is_ipv4(text.substr(0, colon)) && valid_port(text.substr(colon + 1));
}

Value find_hue_ip(const DiscoveryOptions& options)
{
    auto logger = hue_logger();
    net::ClientOptions client_options;
    client_options.certificate_policy = options.endpoint_policy;
    // The system's trust store is consulted only when no policy was given, so a supplied policy
    // decides alone.
    client_options.system_trust = !options.endpoint_policy;
    net::BlockingHttpClient client(client_options);

    net::Request request;
    request.url = options.endpoint;
    request.timeouts = options.discovery_timeouts;
    net::Response response;
    try {
        response = client.send(request);
    } catch (const net::HttpError& e) {
        if (!unreachable(e))
            throw;
        logger->error("Connection error while trying to find the Hue IP: {}", e.what());
        return failure(UNREACHABLE, 102);
    }

    // Only this status is treated specially. Any other reply goes on to the JSON parser, whatever
    // its status.
    if (response.status == 429) {
        logger->error("Error while trying to find the Hue Bridge IP via {}, Too many requests", options.endpoint.host);
        Value result = failure(TOO_MANY_REQUESTS, 429);
        std::string retry_after = response.header("Retry-After");
        // The field is present even without the header, as null, so a caller can read it without
        // testing for it.
        result["retry_after"] = retry_after.empty() ? Value(nullptr) : Value(retry_after);
        return result;
    }

    Value entries = entries_of(util::parse_json(response.body));
    net::BlockingHttpClient probe_client(net::ClientOptions{});
    for (const auto& entry : entries) {
        if (!entry.is_object())
            throw std::runtime_error("A bridge listed by the discovery endpoint is not a mapping");
        const Value& address = entry.contains("internalipaddress") ? entry.at("internalipaddress") : Value();
        // An entry without an address ends the whole search with code 103, while an unusable
        // address below only skips to the next entry.
        if (address.is_null() || (address.is_string() && address.get<std::string>().empty()))
            break;
        logger->info("HUE IP found from {}", options.endpoint.text());
        if (!address.is_string() || !is_ip_literal_address(address.get<std::string>(), options.allow_port)) {
            logger->info("Skipping a listed bridge whose address is not an IP address: {}", shown(address));
            continue;
        }
        std::string ip = address.get<std::string>();
        net::Request probe;
        probe.url = net::make_url("http", ip, {"api", "config"});
        probe.timeouts = options.probe_timeouts;
        try {
            // The reply is ignored, its status included: having one at all shows that something
            // answers at the address.
            probe_client.send(probe);
        } catch (const net::HttpError&) {
            logger->info("New HUE IP found but could not connect (old IP?)");
            continue;
        }
        logger->info("New HUE IP found and successfully pinged");
        Value result = Value::object();
        result["success"] = true;
        result["hue_ip"] = ip;
        return result;
    }
    return failure(NOT_FOUND, 103);
}

Value register_hue_api_key_on_hub(const std::string& hue_ip, const DiscoveryOptions& options)
{
    if (hue_ip.empty())
        throw std::invalid_argument("hue_ip is not set");
    net::Request request;
    request.method = "POST";
    request.url = net::make_url("https", hue_ip, {"api"});
    request.timeouts = options.registration_timeouts;
    request.content_type = "application/json";
    request.body = util::dump_json(Value{{"devicetype", core::APP_NAME}});
    // Registering is pairing: the certificate is taken afresh (it must name a
    // bridge), whatever pin the address had.
    auto policy = std::make_shared<net::BridgeCertificatePolicy>(std::nullopt, std::nullopt, nullptr, hue_logger());
    net::ClientOptions client_options;
    client_options.certificate_policy = policy;
    net::Response response;
    try {
        net::BlockingHttpClient client(client_options);
        response = client.send(request);
    } catch (const net::HttpError& e) {
        if (!unreachable(e))
            throw;
        hue_logger()->error("Connection error while connecting to Hue Bridge at {}: {}", hue_ip, e.what());
        // Built in the shape of the bridge's own error list, so the caller reads one format for a
        // refused and for a failed registration.
        Value error = Value::object();
        error["type"] = 102;
        error["description"] = "Could not connect to Hue Bridge. Please check if you are on the same network and the "
                               "IP address is correct.";
        return Value::array({Value{{"error", error}}});
    }
    Value reply = util::parse_json(response.body);
    // This runs after the parsing, so a body that is not JSON throws before any pin is written.
    keep_pin(options, hue_ip, *policy, key_issued(reply));
    return reply;
}

} // namespace corvanta::hue
