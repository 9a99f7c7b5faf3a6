// The real program, run headless with its own data folder: start-up lines,
// the local UI over HTTP, an ordered exit on SIGTERM and the refusal of a
// second instance.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/application.h"
#include "support/temp_home.h"
#include "web/web_host.h"

extern char** environ;

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path program_path()
{
    return fs::read_symlink("/proc/self/exe").parent_path() / "corvanta";
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of the program with stdout and stderr kept in files.
class Hub {
public:
    explicit Hub(const fs::path& home)
        : m_out(home / "stdout.txt")
        , m_err(home / "stderr.txt")
    {
        std::vector<std::string> env_text{"HOME=" + home.string(), "CORVANTA_TEST_HEADLESS=1"};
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
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (out().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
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
    fs::path m_out;
    fs::path m_err;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Sends a GET for `target` to 127.0.0.1:port; the status line, or "" when
// nothing answers.
std::string http_get(int port, const std::string& target)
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

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!lan_port_problem(web::LAN_HOST, web::LAN_PORT).empty())
            GTEST_SKIP() << "the LAN port is in use by another program on this machine";
    }

    testing::TempHome m_home;
};

TEST_F(ProcessTest, starts_serves_the_ui_and_ends_in_order_on_sigterm)
{
    Hub hub(m_home.path());
    ASSERT_TRUE(hub.started());
    ASSERT_TRUE(hub.wait_for_output("[main] starting LAN server for mobile pairing")) << hub.out() << hub.err();
    EXPECT_NE(hub.out().find("Running in NORMAL mode (standard logging)\n"), std::string::npos);

    // Some UI port answers, and the request shows in this hub's access log.
    const std::string probe = "/dashboard?probe=" + std::to_string(hub.pid());
    bool answered = false;
    for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
        for (const int port : web::UI_PORTS) {
            if (http_get(port, probe).starts_with("HTTP/1.1 ") && hub.err().find(probe) != std::string::npos) {
                answered = true;
                break;
            }
        }
        if (!answered)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(answered) << hub.err();

    // A second instance finds the LAN port taken: one line, status 1, no start.
    {
        testing::TempHome second_home;
        Hub second(second_home.path());
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.wait_for_exit(10s), 1);
        EXPECT_EQ(second.err(), "Fatal error: cannot listen on 0.0.0.0:8525: Address already in use\n");
        EXPECT_EQ(second.out().find("Running in"), std::string::npos) << second.out();
        EXPECT_FALSE(fs::exists(second_home.path() / ".config")) << "the second instance wrote a data folder";
    }

    ASSERT_EQ(::kill(hub.pid(), SIGTERM), 0);
    EXPECT_EQ(hub.wait_for_exit(5s), 0) << hub.out() << hub.err();

    // The shut-down ran in its order: LAN listener, local web server, main loop.
    const std::string out = hub.out();
    const auto lan = out.find("[django_manager] stop_lan: LAN server stopped");
    const auto ui = out.find("Django server is not running");
    const auto dispatch = out.find("event_bus - INFO - Event bus processing stopped");
    ASSERT_NE(lan, std::string::npos) << out;
    ASSERT_NE(ui, std::string::npos) << out;
    ASSERT_NE(dispatch, std::string::npos) << out;
    EXPECT_LT(out.find("Django server stopped"), lan);
    EXPECT_LT(lan, ui);
    EXPECT_LT(ui, dispatch);
}

} // namespace
} // namespace corvanta::app
