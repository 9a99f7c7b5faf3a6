#pragma once
// The X display of a GoogleTest run that opens windows: ensure() gives the one
// DISPLAY names or starts an Xvfb (xvfb_server.h), which is stopped at the end
// of the run. It returns an empty text when a display is ready and otherwise
// why there is none (for GTEST_SKIP). Main thread only.
#include <string>

#include <gtest/gtest.h>

#include "support/xvfb_server.h"

namespace corvanta::testing {

class XvfbDisplay : public ::testing::Environment {
public:
    static std::string ensure()
    {
        static XvfbDisplay* display = [] {
            auto* environment = new XvfbDisplay;
            ::testing::AddGlobalTestEnvironment(environment); // owned by GoogleTest from here on
            return environment;
        }();
        return display->m_server.start();
    }

    void TearDown() override { m_server.stop(); }

private:
    XvfbServer m_server;
};

} // namespace corvanta::testing
