#pragma once
// This process's data folder as a user leaves it with `bridge` paired (Hue
// link on, its address and key stored), and the wait until a running program
// has connected to it. The data folder of a test process is fixed by the
// first test that uses one, so a test that prepares it runs in a process of
// its own.
#include <chrono>

#include "core/app_info.h"
#include "data/app_settings.h"
#include "fakes/fake_hue_bridge.h"
#include "hue/stream_test_support.h"
#include "media/startup_database.h"
#include "support/hub_process.h"

namespace corvanta::testing {

// True when this process's data folder is the one below `home`.
inline bool data_folder_is_below(const std::filesystem::path& home)
{
    return core::BACKEND_PATH() == home / ".config" / core::APP_NAME;
}

// Serves the lamp resources and stores the pairing; false when the database
// could not be set up.
inline bool pair_bridge(fakes::FakeHueBridge& bridge)
{
    bridge.set_resources(LAMP_RESOURCES);
    if (!media::setup_database())
        return false;
    auto settings = data::AppSettings::load();
    settings.hue_enabled = true;
    settings.hue_ip = bridge.address();
    settings.hue_api_key = bridge.options().app_key;
    settings.save();
    return true;
}

// Waits until `hub` holds the bridge's event stream open and has added it.
inline bool wait_for_bridge(const Hub& hub, const fakes::FakeHueBridge& bridge)
{
    using namespace std::chrono_literals;
    return bridge.wait_open_streams(1, 30s) && hub.wait_for_output("Added device 001788fffe0c0de1 (HueDevice)", 30s);
}

} // namespace corvanta::testing
