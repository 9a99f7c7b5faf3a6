#include "platform/power_inhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <systemd/sd-bus.h>

namespace corvanta::platform {

namespace {

// Bounded so that a hung logind cannot hold up the manager that starts or stops us.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 2'000'000;

std::string errno_text(int negative_errno)
{
    return std::strerror(-negative_errno);
}

class LogindIdleInhibitor final : public PowerInhibitor {
public:
    LogindIdleInhibitor(std::string who, std::string why)
        : m_who(std::move(who))
        , m_why(std::move(why))
    {
    }

    ~LogindIdleInhibitor() override { release(); }

    std::string acquire() override
    {
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0)
            return {};
        return take();
    }

    void release() override
    {
        std::lock_guard lock(m_mutex);
        if (m_fd >= 0) {
            ::close(m_fd); // logind drops the inhibitor when the last copy of the fd closes
            m_fd = -1;
        }
    }

    bool held() const override
    {
        std::lock_guard lock(m_mutex);
        return m_fd >= 0;
    }

private:
    std::string take()
    {
        sd_bus* bus = nullptr;
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::string failure;

        int r = sd_bus_open_system(&bus);
        if (r < 0) {
            failure = "no system bus: " + errno_text(r);
        } else if ((r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1",
                                                        "/org/freedesktop/login1",
                                                        "org.freedesktop.login1.Manager", "Inhibit")) < 0
                   || (r = sd_bus_message_append(call, "ssss", "idle:sleep", m_who.c_str(), m_why.c_str(),
                                                 "block")) < 0) {
            failure = "cannot build the Inhibit call: " + errno_text(r);
        } else if ((r = sd_bus_call(bus, call, CALL_TIMEOUT_USEC, &error, &reply)) < 0) {
            failure = std::string("Inhibit failed: ") + (error.message ? error.message : errno_text(r));
        } else {
            int fd = -1;
            r = sd_bus_message_read(reply, "h", &fd);
            if (r < 0) {
                failure = "unexpected Inhibit reply: " + errno_text(r);
            } else {
                // The descriptor belongs to the reply; keep a copy of our own.
                m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
                if (m_fd < 0)
                    failure = "cannot keep the inhibitor: " + errno_text(-errno);
            }
        }

        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        sd_bus_flush_close_unref(bus);
        return failure;
    }

    const std::string m_who;
    const std::string m_why;
    mutable std::mutex m_mutex;
    int m_fd = -1;
};

} // namespace

std::unique_ptr<PowerInhibitor> make_system_power_inhibitor(std::string who, std::string why)
{
    return std::make_unique<LogindIdleInhibitor>(std::move(who), std::move(why));
}

} // namespace corvanta::platform
