#pragma once
// An X display for programs that open windows in tests and benchmarks: the one
// DISPLAY names, or else a virtual one (Xvfb) that this process starts, on a
// display number the server picks itself.
//
// start() returns an empty text when a display is ready (DISPLAY is then set)
// and otherwise why there is none; stop() ends a server it started. Not
// thread-safe: use it from the main thread. Test binaries use XvfbDisplay
// (xvfb_display.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace corvanta::testing {

class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() { stop(); }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    static std::string find_program(const std::string& name)
    {
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path ? path : "/usr/bin:/bin");
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
        }
        return {};
    }

    std::string start()
    {
        // Accessibility bus clients block or warn without a desktop session.
        ::setenv("NO_AT_BRIDGE", "1", 0);
        const char* display = std::getenv("DISPLAY");
        if (display && *display)
            return {};
        if (!m_failure.empty())
            return m_failure;
        const std::string xvfb = find_program("Xvfb");
        if (xvfb.empty())
            return m_failure = "Xvfb is not installed and DISPLAY is not set: no display for window tests";

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return m_failure = "cannot make a pipe for Xvfb";
        const pid_t pid = ::fork();
        if (pid == 0) {
            // -displayfd writes the chosen display number to descriptor 3.
            if (fds[1] == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(fds[1], 3);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execl(xvfb.c_str(), "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            return m_failure = "cannot start Xvfb";
        }
        m_pid = pid;
        std::string number;
        pollfd wait_for{fds[0], POLLIN, 0};
        while (::poll(&wait_for, 1, 20000) == 1) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            stop();
            return m_failure = "Xvfb did not report a display";
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        return {};
    }

private:
    pid_t m_pid = -1;
    std::string m_failure;
};

} // namespace corvanta::testing
