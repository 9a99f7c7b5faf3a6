#pragma once
// A page API on a fresh, migrated database and a fake window host with the
// main window open, for the groups whose services work on stored records,
// registered devices and windows. The test registers its devices by id and
// hands its services to open_page_api().
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/data_fixture.h"
#include "devices/device.h"
#include "events/event_bus.h"
#include "platform/fake_window_host.h"
#include "ui/page_api.h"
#include "ui/viewer_windows.h"
#include "util/json_text.h"

namespace corvanta::ui::testing {

inline constexpr const char* UI_ORIGIN = "http://127.0.0.1:8520";
// UUID text that no record has.
inline constexpr const char* UNKNOWN_ID = "0b7c3d4e-1111-4222-8333-444455556666";

class PageGroupTest : public corvanta::testing::MigratedDatabaseTest {
protected:
    void TearDown() override
    {
        m_api.reset();
        MigratedDatabaseTest::TearDown();
    }

    // The registered devices as the services find them.
    DeviceLookup device_lookup() const
    {
        return [registry = m_registry](const std::string& id) -> std::shared_ptr<devices::Device> {
            const auto found = registry->find(id);
            return found == registry->end() ? nullptr : found->second;
        };
    }

    // Builds the page API of `services` (with m_viewers) on a new host and
    // opens its main window.
    void open_page_api(PageServices services)
    {
        services.viewers = m_viewers;
        m_host = std::make_shared<platform::testing::FakeWindowHost>();
        m_api = PageApi::create(std::move(services), m_bus);
        m_api->attach_host(m_host, std::string(UI_ORIGIN) + "/");
        platform::WindowSetup main;
        main.url = std::string(UI_ORIGIN) + "/";
        m_main = m_host->create_window(main);
        m_api->set_webview_window(m_main);
    }

    util::Value call(const std::string& method, const std::vector<util::Value>& args = {})
    {
        const auto reply = m_api->call(method, args);
        EXPECT_TRUE(reply.ok) << method << ": " << reply.text;
        return reply.ok ? util::parse_json(reply.text) : util::Value();
    }

    // The message of a call that fails as a whole.
    std::string failure(const std::string& method, const std::vector<util::Value>& args = {})
    {
        const auto reply = m_api->call(method, args);
        EXPECT_FALSE(reply.ok) << method << " answered " << reply.text;
        return reply.text;
    }

    events::EventBus m_bus; // never started: published events wait in its queue
    std::shared_ptr<std::map<std::string, std::shared_ptr<devices::Device>>> m_registry
        = std::make_shared<std::map<std::string, std::shared_ptr<devices::Device>>>();
    std::shared_ptr<ViewerWindows> m_viewers = std::make_shared<ViewerWindows>();
    std::shared_ptr<platform::testing::FakeWindowHost> m_host;
    std::shared_ptr<PageApi> m_api;
    platform::WindowId m_main = 0;
};

} // namespace corvanta::ui::testing
