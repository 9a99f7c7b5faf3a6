#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace corvanta::platform {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(int code, const std::string& what)
{
    throw std::system_error(code, std::generic_category(), what);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

std::array<int, 2> open_pipe()
{
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0)
        throw_errno(errno, "pipe");
    return fds;
}

struct Pipe {
    Pipe()
        : Pipe(open_pipe())
    {
    }
    explicit Pipe(std::array<int, 2> fds)
        : read(fds[0])
        , write(fds[1])
    {
    }
    Fd read;
    Fd write;
};

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

int milliseconds_until(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Reads whatever the child has written, until both pipes are closed or the
// deadline passes. Answers false on the deadline.
bool drain(int out_fd, int err_fd, ProcessResult& result, Clock::time_point deadline)
{
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    char buffer[8192];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const int wait_ms = milliseconds_until(deadline);
        if (wait_ms == 0)
            return false;
        const int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw_errno(errno, "poll");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                fds[i].fd = -1; // end of output (or a broken pipe): stop watching it
        }
    }
    return true;
}

// Waits for the child's exit until the deadline. Answers false on the deadline.
bool reap(pid_t pid, ProcessResult& result, Clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        if (done < 0 && errno != EINTR)
            throw_errno(errno, "waitpid");
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class SystemProcessRunner final : public ProcessRunner {
public:
    ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const override
    {
        if (argv.empty())
            throw std::invalid_argument("no program to run");
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);

        Pipe out;
        Pipe err;
        SpawnSetup setup;
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
        // Its own process group, so a time-out kills what it started as well;
        // default signal handling and mask, whatever this process has set.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
            sigaddset(&defaults, sig);
        posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup(&setup.attr, 0);
        posix_spawnattr_setsigmask(&setup.attr, &none);
        posix_spawnattr_setsigdefault(&setup.attr, &defaults);

        pid_t pid = 0;
        const int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
        if (rc != 0)
            throw_errno(rc, argv[0]);
        out.write.reset();
        err.write.reset();

        ProcessResult result;
        const auto deadline = Clock::now() + timeout;
        bool finished = false;
        try {
            finished = drain(out.read.get(), err.read.get(), result, deadline) && reap(pid, result, deadline);
        } catch (...) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw;
        }
        if (!finished) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.exit_status = -1;
        }
        return result;
    }
};

} // namespace

std::shared_ptr<const ProcessRunner> system_process_runner()
{
    static const auto runner = std::make_shared<const SystemProcessRunner>();
    return runner;
}

} // namespace corvanta::platform
