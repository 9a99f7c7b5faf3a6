#pragma once
// Keeps the system from going to sleep for idleness while a request is held.
// The request belongs to the process, not to a thread: acquire() on one thread
// and release() on another is fine. The display keeps following its own
// settings.
//
// All methods may be called from any thread; an implementation serialises them.
#include <memory>
#include <string>

namespace corvanta::platform {

class PowerInhibitor {
public:
    virtual ~PowerInhibitor() = default;

    // Makes sure the request is in force: takes it when not held, otherwise
    // does nothing. Returns an empty string on success, else why it failed
    // (the caller decides whether to log it).
    virtual std::string acquire() = 0;
    // Withdraws the request if held. Idempotent.
    virtual void release() = 0;
    virtual bool held() const = 0;
};

// The system's own inhibitor: on Linux a logind "idle:sleep" block inhibitor
// taken over the system bus (org.freedesktop.login1.Manager.Inhibit) and held
// as the returned file descriptor. `who` and `why` are shown by the system
// (for example in `systemd-inhibit --list`). Without a system bus or logind,
// acquire() reports the failure and the next call tries again.
std::unique_ptr<PowerInhibitor> make_system_power_inhibitor(std::string who, std::string why);

} // namespace corvanta::platform
