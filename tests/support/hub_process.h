#pragma once
// The real `corvanta` program run as a child process with its own data folder
// and no desktop window, for tests and benchmarks that watch it from outside:
// its output kept in files, its exit status, and plain HTTP GETs on loopback.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvanta::testing {

using namespace std::chrono_literals;

// The program, built next to the test or benchmark binary.
inline std::filesystem::path program_path()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "corvanta";
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of the program with stdout and stderr kept in files.
class Hub {
public:
    // `log_mode`: the LOG_MODE the program sees; none leaves it unset.
    // `headless`: false lets the program open its real desktop window (on the
    // display DISPLAY names).
    explicit Hub(const std::filesystem::path& home, std::optional<std::string> log_mode = std::nullopt,
        bool headless = true)
        : m_out(home / "stdout.txt")
        , m_err(home / "stderr.txt")
    {
        std::vector<std::string> env_text{"HOME=" + home.string()};
        if (headless)
            env_text.emplace_back("CORVANTA_TEST_HEADLESS=1");
        if (log_mode)
            env_text.push_back("LOG_MODE=" + *log_mode);
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text(*entry);
            if (!text.starts_with("HOME=") && !text.starts_with("CORVANTA_TEST_HEADLESS=")
                && !text.starts_with("LOG_MODE="))
                env_text.emplace_back(text);
        }
        std::vector<char*> env;
        for (auto& text : env_text)
            env.push_back(text.data());
        env.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string program = program_path().string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int rc = posix_spawn(&m_pid, program.c_str(), &files, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&files);
        if (rc != 0)
            m_pid = -1;
    }
    ~Hub()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            wait_for_exit(5s);
        }
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    std::string out() const { return read_file(m_out); }
    std::string err() const { return read_file(m_err); }

    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 10s) const
    {
        return wait_for_text(m_out, text, limit);
    }
    bool wait_for_error_output(const std::string& text, std::chrono::milliseconds limit = 10s) const
    {
        return wait_for_text(m_err, text, limit);
    }

    // The exit status, or none when the process is still running after `limit`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!m_status) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(10ms);
        }
        return m_status;
    }

private:
    static bool wait_for_text(
        const std::filesystem::path& file, const std::string& text, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (read_file(file).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::filesystem::path m_out;
    std::filesystem::path m_err;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Sends a GET for `target` to 127.0.0.1:port; the status line, or "" when
// nothing answers.
inline std::string http_get(int port, const std::string& target)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
            + "\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t got;
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return reply.substr(0, reply.find("\r\n"));
}

// The first of `ports` on which this hub answers a GET, seen by a request that
// shows up in the hub's own access log; none when none does within `limit`.
inline std::optional<int> answering_ui_port(const Hub& hub, const std::vector<int>& ports,
    std::chrono::milliseconds limit = 5s)
{
    const std::string probe = "/dashboard?probe=" + std::to_string(hub.pid());
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        for (const int port : ports) {
            if (http_get(port, probe).starts_with("HTTP/1.1 ") && hub.err().find(probe) != std::string::npos)
                return port;
        }
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

} // namespace corvanta::testing
