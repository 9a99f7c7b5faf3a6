// The real program with its desktop window on a virtual display: the window
// module loads, the window shows the main page of the UI server, and SIGTERM
// ends the program in order.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/application.h"
#include "support/hub_process.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"
#include "web/web_host.h"

namespace {

using namespace std::chrono_literals;

bool wait_for_error_text(const corvanta::testing::Hub& hub, const std::string& text, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (hub.err().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(ProgramWindow, OpensTheMainPageAndEndsOnSigterm)
{
    if (const auto why = corvanta::testing::XvfbDisplay::ensure(); !why.empty())
        GTEST_SKIP() << why;
    if (!corvanta::app::lan_port_problem(corvanta::web::LAN_HOST, corvanta::web::LAN_PORT).empty())
        GTEST_SKIP() << "the LAN port is in use by another program on this machine";
    corvanta::testing::TempHome home;
    corvanta::testing::Hub hub(home.path(), std::nullopt, /*headless=*/false);
    ASSERT_TRUE(hub.started());

    // The window's own request for its first page shows in the access log.
    EXPECT_TRUE(wait_for_error_text(hub, "] \"GET /", 30s)) << hub.out() << hub.err();
    EXPECT_EQ(hub.err().find("Cannot load the window module"), std::string::npos) << hub.err();

    ::kill(hub.pid(), SIGTERM);
    EXPECT_EQ(hub.wait_for_exit(10s), 0) << hub.out() << hub.err();
}

} // namespace
