#pragma once
// The token check in front of the phone API. Every protected route passes
// through lan_auth_required: with mobile access switched off it refuses
// everything (403 "lan_disabled"); otherwise it takes the bearer token (the
// "Authorization: Bearer …" header, else the last "token" query value, both
// trimmed), finds the paired phone whose stored digest matches it (401
// "unauthorized" when none does), notes the sighting in the phone's
// seen_last at most once a minute, and calls the view with the phone.
//
// Every refusal of the phone API is {"success": false, "error": code} with
// the code's status (phone_error).
//
// Threads: both listeners call in on their serving threads; the throttle map
// has a lock of its own that is never held across the database write.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "core/clock.h"
#include "data/mobile_device_record.h"
#include "lan/lan_trace.h"
#include "web/http.h"

namespace corvanta::lan {

// {"success": false, "error": code} with `status`, content type application/json.
web::Response phone_error(std::string_view code, int status);

// The token of "Authorization: Bearer <token>" (the scheme word exactly so),
// trimmed; empty text otherwise.
std::string extract_bearer_token(const web::Request& request);
// The bearer token, else the trimmed last "token" query value, else empty text.
std::string extract_lan_token(const web::Request& request);

// The least time between two writes of one phone's seen_last.
inline constexpr std::chrono::seconds SEEN_LAST_THROTTLE{60};

// Remembers when each phone's seen_last was last written (keyed by the
// stored token digest, so no usable token is kept in memory).
class SeenLastThrottle {
public:
    explicit SeenLastThrottle(const core::Clock& clock)
        : m_clock(clock)
    {
    }
    // Writes the phone's seen_last (that column alone) unless it was written
    // less than a minute ago. The reading is stored before the write, so a
    // failing write still waits the full minute. Database errors pass on.
    void touch(data::MobileDevice& device);

private:
    const core::Clock& m_clock;
    std::mutex m_mutex;
    std::map<std::string, core::MonotonicTime, std::less<>> m_last_writes;
};

// What the token check works with; shared by every phone route.
struct PhoneAccess {
    std::function<bool()> lan_enabled; // read afresh for every request
    const core::Clock* clock = nullptr;
    TraceSink trace;
    std::shared_ptr<SeenLastThrottle> seen_last;

    // The real sources: the stored settings, the system clock, the console.
    static std::shared_ptr<PhoneAccess> defaults();
};

// The caller's phone and the token it presented.
struct PhoneCaller {
    data::MobileDevice device;
    std::string token;
};

enum class AuthRefusal { LAN_DISABLED, UNAUTHORIZED };

// The check itself: the caller, or why not. Traces one line.
std::variant<PhoneCaller, AuthRefusal> authenticate_mobile_device(PhoneAccess& access, const web::Request& request);

using PhoneView = std::function<web::Response(web::Request&, PhoneCaller&)>;

// The wrapped view: refusals answered as error replies, the view never called then.
web::View lan_auth_required(std::shared_ptr<PhoneAccess> access, PhoneView view);

} // namespace corvanta::lan
