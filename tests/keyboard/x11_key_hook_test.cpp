// The X11 key hook end to end: keys typed with xdotool on an X server reach
// the bus as key-press events. Uses $DISPLAY when set, else starts its own
// Xvfb; skips only where Xvfb is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "events/event_bus.h"
#include "keyboard/key_event_sink.h"
#include "keyboard/keyboard_manager.h"
#include "platform/key_hook.h"
#include "platform/process_runner.h"
#include "util/named_thread.h"

extern char** environ;

namespace corvanta::testing {
namespace {

using namespace std::chrono_literals;

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// An X server for the tests of this file: the one of $DISPLAY (unless a
// private one is asked for), or a private Xvfb that picks a free display
// number itself (-displayfd) and is stopped with the object.
class XServer {
public:
    explicit XServer(bool private_server = false)
    {
        if (const char* display = std::getenv("DISPLAY"); display && *display && !private_server) {
            m_display = display;
            return;
        }
        if (!on_path("Xvfb")) {
            m_skip_reason = "Xvfb is not installed (apt-get install xvfb) and no DISPLAY is set: "
                            "the X11 key hook cannot be tested here";
            return;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        constexpr int DISPLAY_FD = 3;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], DISPLAY_FD);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // -noreset: without it the server resets when its last client leaves
        // (a hook stopped between tests), and a connection made meanwhile fails.
        std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(DISPLAY_FD), "-nolisten", "tcp",
                                      "-noreset", "-screen", "0", "320x240x24", "+extension", "RECORD"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        while (m_pid > 0 && ::poll(&ready, 1, 10'000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty()) {
            m_display = ":" + number;
            if (!std::getenv("DISPLAY")) {
                m_set_display = true;
                ::setenv("DISPLAY", m_display.c_str(), 1); // for xdotool; unset again at the end
            }
        }
    }
    ~XServer()
    {
        if (m_set_display)
            ::unsetenv("DISPLAY");
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return m_display; }
    const std::string& skip_reason() const { return m_skip_reason; }

private:
    std::string m_display;
    std::string m_skip_reason;
    bool m_set_display = false;
    pid_t m_pid = -1;
};

class X11KeyHookTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new XServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!s_server->skip_reason().empty())
            GTEST_SKIP() << s_server->skip_reason();
        ASSERT_FALSE(s_server->display().empty()) << "Xvfb did not start";
    }

    // Types with xdotool on the test's display; `args` follow "xdotool".
    static void xdotool(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = platform::system_process_runner()->run(argv, 10s);
        ASSERT_EQ(result.exit_status, 0) << result.err;
    }

    static XServer* s_server;
};

XServer* X11KeyHookTest::s_server = nullptr;

TEST_F(X11KeyHookTest, typed_keys_arrive_on_the_bus_as_key_press_events)
{
    events::EventBus bus;
    KeyEventSink sink(bus);
    keyboard::KeyboardManager manager(bus, platform::make_x11_key_hook(s_server->display()));
    manager.start();

    xdotool({"key", "a", "Return", "a"});
    xdotool({"keydown", "b", "keyup", "b"}); // the release adds nothing
    const auto events = sink.wait_for(4);
    ASSERT_EQ(events.size(), 4u);
    const auto& first = KeyEventSink::key(events[0]);
    EXPECT_EQ(first.key_name, "a");
    EXPECT_EQ(first.key_code, 30); // KEY_A of the kernel's key codes
    EXPECT_EQ(KeyEventSink::key(events[1]).key_name, "Return");
    EXPECT_EQ(KeyEventSink::key(events[1]).key_code, 28);
    EXPECT_EQ(*events[2], *events[0]) << "a key is named alike at every press";
    EXPECT_EQ(KeyEventSink::key(events[3]).key_name, "b");
    manager.stop();
    bus.stop_processing();
}

TEST_F(X11KeyHookTest, keys_typed_while_stopped_publish_nothing_and_a_restart_hooks_once)
{
    events::EventBus bus;
    KeyEventSink sink(bus);
    keyboard::KeyboardManager manager(bus, platform::make_x11_key_hook(s_server->display()));
    manager.start();
    manager.stop();
    xdotool({"key", "x"});
    manager.start();
    xdotool({"key", "y", "z"});
    const auto events = sink.wait_for(2);
    manager.stop();
    bus.stop_processing();
    ASSERT_EQ(events.size(), 2u); // one event per press: no second hook was left behind, x never arrived
    EXPECT_EQ(KeyEventSink::key(events[0]).key_name, "y");
    EXPECT_EQ(KeyEventSink::key(events[1]).key_name, "z");
}

TEST_F(X11KeyHookTest, callbacks_run_on_the_hooks_own_thread)
{
    auto hook = platform::make_x11_key_hook(s_server->display());
    std::promise<std::string> thread_name;
    auto named = thread_name.get_future();
    std::once_flag once;
    hook->on_press([&](const platform::KeyDown&) {
        std::call_once(once, [&] { thread_name.set_value(util::current_thread_name()); });
    });
    xdotool({"key", "q"});
    ASSERT_EQ(named.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(named.get(), "KeyboardHookThread");
    hook->unhook_all();
}

// Xlib ends the process when a connection breaks, unless told otherwise: the
// hook's connections must only end the hook.
TEST_F(X11KeyHookTest, a_vanishing_x_server_ends_the_hook_not_the_process)
{
    auto server = std::make_unique<XServer>(true);
    ASSERT_FALSE(server->display().empty()) << "the second Xvfb did not start";
    auto hook = platform::make_x11_key_hook(server->display());
    hook->on_press([](const platform::KeyDown&) {});
    server.reset(); // the server is gone once this returns
    hook->unhook_all();
    SUCCEED() << "still running";
}

TEST(X11KeyHookFailureTest, a_display_that_cannot_be_opened_refuses_the_hook)
{
    auto hook = platform::make_x11_key_hook(":987");
    EXPECT_THROW(hook->on_press([](const platform::KeyDown&) {}), platform::KeyHookError);
    hook->unhook_all(); // nothing registered: nothing to do
}

} // namespace
} // namespace corvanta::testing
