// The real program, run headless with its own data folder: start-up lines,
// the local UI over HTTP, an ordered exit on SIGTERM and the refusal of a
// second instance.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "app/application.h"
#include "core/app_info.h"
#include "core/start_trace.h"
#include "data/app_settings.h"
#include "fakes/fake_hue_bridge.h"
#include "hue/stream_test_support.h"
#include "media/startup_database.h"
#include "rules/rule.h"
#include "rules/rule_storage.h"
#include "paired_bridge.h"
#include "support/hub_process.h"
#include "util/json_text.h"
#include "support/temp_home.h"
#include "web/web_host.h"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using testing::Hub;
namespace fs = std::filesystem;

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
    EXPECT_TRUE(testing::answering_ui_port(hub, {std::begin(web::UI_PORTS), std::end(web::UI_PORTS)}))
        << hub.err();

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

TEST_F(ProcessTest, a_bridge_event_runs_a_stored_rule_whose_command_reaches_the_bridge)
{
    // The data folder is prepared from this process, whose data folder is
    // fixed by the first test that used one.
    if (!testing::data_folder_is_below(m_home.path()))
        GTEST_SKIP() << "prepares the program's data folder from this process: run it alone (ctest does)";

    // The data folder prepared as a user would leave it: a bridge paired and
    // a rule that switches the lamp off again whenever it is switched on.
    fakes::FakeHueBridge bridge;
    ASSERT_TRUE(testing::pair_bridge(bridge));
    auto rule = rules::Rule::from_json(util::parse_json(R"({"name": "Lamp stays off",
        "events": [{"type": "light", "device_id": "001788fffe0c0de1", "item_id": "lamp", "is_on": true}],
        "actions": [{"type": "device_action", "device_id": "001788fffe0c0de1", "item_id": "lamp",
                     "method": "turn_off_light"}]})"));
    rules::save_to_database(rule);

    Hub hub(m_home.path());
    ASSERT_TRUE(hub.started());
    ASSERT_TRUE(testing::wait_for_bridge(hub, bridge)) << hub.out() << hub.err();

    // The bridge reports the lamp switched on; the rule's command comes back.
    bridge.stream_push(testing::lamp_update(R"("on": {"on": true})"));
    ASSERT_TRUE(bridge.wait_for_puts(1, 10s)) << hub.out() << hub.err();
    const auto puts = bridge.puts();
    EXPECT_EQ(puts[0].path, "/clip/v2/resource/light/l1");
    EXPECT_EQ(puts[0].body, R"({"on":{"on":false}})");

    ASSERT_EQ(::kill(hub.pid(), SIGTERM), 0);
    EXPECT_EQ(hub.wait_for_exit(5s), 0) << hub.out() << hub.err();
    EXPECT_EQ(bridge.puts().size(), 1u) << "the echo of the command ran the rule again";
}

TEST_F(ProcessTest, the_logging_mode_comes_from_log_mode)
{
    struct Case {
        std::optional<std::string> log_mode;
        std::string line;
    };
    const std::string normal = "Running in NORMAL mode (standard logging)";
    const Case cases[] = {
        {std::nullopt, normal},
        {"normal", normal},
        {"", normal},
        {"debug", normal},
        {"PRINT_ONLY", "Running in PRINT ONLY mode (no logging, print statements only)"},
        {"DEBUG", "Running in DEBUG mode (full logging, debug messages enabled)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log_mode.value_or("(unset)"));
        testing::TempHome home;
        Hub hub(home.path(), c.log_mode);
        ASSERT_TRUE(hub.wait_for_output("[main] starting LAN server for mobile pairing")) << hub.out() << hub.err();
        ASSERT_EQ(::kill(hub.pid(), SIGTERM), 0);
        EXPECT_EQ(hub.wait_for_exit(5s), 0);
        const std::string out = hub.out();
        EXPECT_NE(out.find(c.line + "\n"), std::string::npos) << out;
        // Info lines of the loggers show in the normal and debug modes only.
        EXPECT_EQ(out.find(" - INFO - Event bus processing started") != std::string::npos,
            c.log_mode != "PRINT_ONLY") << out;
    }
}

// Takes a variable out of this process's environment (so that programs it
// starts do not see it) and puts it back afterwards.
class WithoutVariable {
public:
    explicit WithoutVariable(const char* name)
        : m_name(name)
    {
        if (const char* value = std::getenv(name))
            m_value = value;
        ::unsetenv(name);
    }
    ~WithoutVariable()
    {
        if (m_value)
            ::setenv(m_name, m_value->c_str(), 1);
    }
    WithoutVariable(const WithoutVariable&) = delete;
    WithoutVariable& operator=(const WithoutVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_value;
};

// On a machine without a desktop the window cannot open: the critical line is
// logged, everything shuts down in order, and the process fails with one line
// saying what the window needs.
TEST_F(ProcessTest, without_a_display_the_program_fails_saying_what_the_window_needs)
{
    std::optional<Hub> hub;
    {
        const WithoutVariable display("DISPLAY");
        const WithoutVariable wayland("WAYLAND_DISPLAY");
        hub.emplace(m_home.path(), std::nullopt, /*headless=*/false);
    }
    ASSERT_TRUE(hub->started());
    EXPECT_EQ(hub->wait_for_exit(30s), 1) << hub->out() << hub->err();

    const std::string out = hub->out();
    const std::string err = hub->err();
    const std::string line = "Fatal error: the window needs a graphical desktop, and DISPLAY is not set\n";
    EXPECT_TRUE(err.ends_with(line)) << err;
    EXPECT_EQ(err.find("Fatal error"), err.size() - line.size()) << "more than one line of failure: " << err;
    const std::string logged = out + err;
    EXPECT_NE(logged.find("Critical error opening webview window: cannot open the display"), std::string::npos)
        << logged;
    // The ordered shut-down ran before the process ended.
    EXPECT_NE(out.find("[django_manager] stop_lan: LAN server stopped"), std::string::npos) << out;
    EXPECT_NE(out.find("Event bus processing stopped"), std::string::npos) << out;
}

// The start trace the start benchmark reads: the steps in the start-up order,
// the page's warm-up beside them, and nothing at all without the setting.
TEST_F(ProcessTest, the_start_trace_marks_the_steps_in_start_up_order_only_when_asked)
{
    const auto steps_of = [](const std::string& err) {
        std::vector<std::string> steps;
        std::istringstream lines(err);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.starts_with(core::START_TRACE_PREFIX))
                continue;
            const auto step = line.find(' ', core::START_TRACE_PREFIX.size());
            steps.push_back(line.substr(step + 1));
        }
        return steps;
    };
    {
        ::setenv(core::START_TRACE_ENV, "1", 1);
        Hub hub(m_home.path());
        ::unsetenv(core::START_TRACE_ENV);
        ASSERT_TRUE(hub.started());
        ASSERT_TRUE(testing::answering_ui_port(hub, {std::begin(web::UI_PORTS), std::end(web::UI_PORTS)}, 10s))
            << hub.err();
        // The threads beside the start end when they end (later than the
        // serving UI on a slow or instrumented build): they are waited for.
        const std::vector<std::string> asides{"asset catalog synced", "page warm-up done", "certificate store read"};
        for (const std::string& aside : asides)
            EXPECT_TRUE(hub.wait_for_error_output(" " + aside + "\n", 30s)) << aside << "\n" << hub.err();
        ASSERT_EQ(::kill(hub.pid(), SIGTERM), 0);
        EXPECT_EQ(hub.wait_for_exit(5s), 0) << hub.out() << hub.err();
        std::vector<std::string> steps = steps_of(hub.err());
        for (const std::string& aside : asides) {
            const auto found = std::find(steps.begin(), steps.end(), aside);
            EXPECT_NE(found, steps.end()) << aside;
            if (found != steps.end())
                steps.erase(found);
        }
        EXPECT_EQ(steps, (std::vector<std::string>{"main", "UI port bound", "LAN port checked",
                             "credential store chosen", "database ready", "logging configured", "context built",
                             "rules manager built", "main loop started", "LAN listener started", "start page read",
                             "UI server serving"}));
    }
    Hub quiet(m_home.path());
    ASSERT_TRUE(quiet.started());
    ASSERT_TRUE(testing::answering_ui_port(quiet, {std::begin(web::UI_PORTS), std::end(web::UI_PORTS)}, 10s));
    ASSERT_EQ(::kill(quiet.pid(), SIGTERM), 0);
    EXPECT_EQ(quiet.wait_for_exit(5s), 0);
    EXPECT_TRUE(steps_of(quiet.err()).empty()) << quiet.err();
}

} // namespace
} // namespace corvanta::app
