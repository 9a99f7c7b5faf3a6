#pragma once
// Shared set-up of the Pixoo tests: captured log lines and a client pointed at
// fake displays on loopback.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "fakes/fake_pixoo.h"
#include "pixoo/divoom_api.h"
#include "support/log_capture.h"

namespace corvanta::pixoo_tests {

struct Logged {
    std::shared_ptr<testing::LogCapture> capture = std::make_shared<testing::LogCapture>();
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("pixoo_test", capture);
    Logged() { logger->set_level(spdlog::level::trace); }

    // "<level> <message>" of every line at `at_least` or above.
    std::vector<std::string> lines(spdlog::level::level_enum at_least = spdlog::level::info) const
    {
        std::vector<std::string> out;
        for (const auto& line : capture->lines())
            if (line.level >= at_least)
                out.push_back(std::string(spdlog::level::to_string_view(line.level).data()) + " " + line.message);
        return out;
    }
};

// Client options for fakes listening on `port`, with short time-outs.
inline pixoo::DivoomApiOptions options_for(int port, std::chrono::milliseconds each = std::chrono::milliseconds(2000))
{
    pixoo::DivoomApiOptions options;
    options.port = static_cast<std::uint16_t>(port);
    options.command_timeouts = net::Timeouts::all(each);
    options.upload_timeouts = net::Timeouts::all(each);
    return options;
}

} // namespace corvanta::pixoo_tests
