/*
 * Turns an incoming request into a known phone or a refusal. lan_auth_required wraps a view:
 * authenticate_mobile_device first asks whether phone access is on, then extracts the token, looks
 * up its phone and passes that phone to the throttle before the view runs. The throttle's map is
 * the state that requests share, guarded by its own mutex.
 */
#include "lan/phone_auth.h"

#include <utility>

#include "data/app_settings.h"
#include "util/unicode.h"
#include "web/api_response.h"

namespace corvanta::lan {

web::Response phone_error(std::string_view code, int status)
{
    util::Value body = util::Value::object();
    body["success"] = false;
    body["error"] = std::string(code);
    return web::json_response(body, status);
}

std::string extract_bearer_token(const web::Request& request)
{
    constexpr std::string_view SCHEME = "Bearer ";
    const std::string header = request.headers.get("Authorization").value_or("");
    // The comparison is case-sensitive: "bearer abc" yields empty text, and extract_lan_token then
    // turns to the query.
    if (header.size() < SCHEME.size() || std::string_view(header).substr(0, SCHEME.size()) != SCHEME)
        return {};
    return util::strip(std::string_view(header).substr(SCHEME.size()));
}

std::string extract_lan_token(const web::Request& request)
{
    std::string token = extract_bearer_token(request);
    if (!token.empty())
        return token;
    return util::strip(request.query.get("token").value_or(""));
}

void SeenLastThrottle::touch(data::MobileDevice& device)
{
    const auto now = m_clock.monotonic_now();
    {
        // Test and store share one lock, so of two simultaneous requests from a phone only one
        // goes on to write. A gap of exactly 60 s writes again.
        std::lock_guard lock(m_mutex);
        const auto found = m_last_writes.find(device.lan_token);
        if (found != m_last_writes.end() && now - found->second < SEEN_LAST_THROTTLE)
            return;
        m_last_writes[device.lan_token] = now;
    }
    device.seen_last = m_clock.utc_now();
    device.save({"seen_last"});
}

std::shared_ptr<PhoneAccess> PhoneAccess::defaults()
{
    auto access = std::make_shared<PhoneAccess>();
    access->lan_enabled = [] { return data::AppSettings::load(data::Credentials::KeepSealed).lan_enabled; };
    access->clock = &core::SystemClock::instance();
    // The throttle keeps a reference to this clock, so the clock must outlive it.
    access->seen_last = std::make_shared<SeenLastThrottle>(*access->clock);
    return access;
}

std::variant<PhoneCaller, AuthRefusal> authenticate_mobile_device(PhoneAccess& access, const web::Request& request)
{
    // The path without its query: a query token never reaches the trace.
    const std::string where = request.path + " from " + lan_client_ip(request) + " -> ";
    // Tested before the token, so a switched-off hub does no phone lookup.
    if (!access.lan_enabled()) {
        lan_log(access.trace, "auth", where + "lan_disabled");
        return AuthRefusal::LAN_DISABLED;
    }
    std::string token = extract_lan_token(request);
    std::optional<data::MobileDevice> device;
    if (!token.empty())
        device = data::MobileDevice::find_by_token(token);
    if (!device) {
        lan_log(access.trace, "auth",
            where + "unauthorized (provided=" + lan_token_hint(token) + ", expected=*)");
        return AuthRefusal::UNAUTHORIZED;
    }
    access.seen_last->touch(*device);
    // The name has to be read here, because the next line moves the device out.
    lan_log(access.trace, "auth", where + "ok device=" + device->name);
    return PhoneCaller{std::move(*device), std::move(token)};
}

web::View lan_auth_required(std::shared_ptr<PhoneAccess> access, PhoneView view)
{
    // The lambda owns a share of the access object, so it lives as long as the view.
    return [access = std::move(access), view = std::move(view)](web::Request& request) {
        auto outcome = authenticate_mobile_device(*access, request);
        if (const auto* refusal = std::get_if<AuthRefusal>(&outcome))
            return *refusal == AuthRefusal::LAN_DISABLED ? phone_error("lan_disabled", 403)
                                                          : phone_error("unauthorized", 401);
        return view(request, std::get<PhoneCaller>(outcome));
    };
}

} // namespace corvanta::lan
