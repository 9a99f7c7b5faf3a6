#pragma once
// The phone API on a real web host on 127.0.0.1: a migrated database in a
// temporary HOME, both listeners on ports the system picks, the phone views
// on a fake clock, LAN access and the runtime in the test's hands. Requests
// go over real sockets to the LAN listener.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "data/app_settings.h"
#include "data/data_fixture.h"
#include "lan/phone_api.h"
#include "support/fake_clock.h"
#include "util/json_text.h"
#include "web/web_fixture.h"

namespace corvanta::testing {

struct Reply {
    int status = 0;
    util::Value json;
    std::string body;
    httplib::Headers headers;
};

class LanApiTest : public MigratedDatabaseTest {
protected:
    WebRig m_rig;
    FakeClock m_time;
    std::shared_ptr<Lines> m_trace = std::make_shared<Lines>();
    std::shared_ptr<std::atomic<bool>> m_lan_on = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<lan::PairingState> m_pairing;
    std::shared_ptr<lan::PhoneAccess> m_access;
    std::shared_ptr<lan::ScreenPresence> m_presence;
    std::shared_ptr<std::optional<lan::PhoneRuntime>> m_runtime
        = std::make_shared<std::optional<lan::PhoneRuntime>>();
    std::unique_ptr<web::WebHost> m_host;

    void SetUp() override
    {
        MigratedDatabaseTest::SetUp();
        // Codes 004217, 004218 …: each begins with zeros, which a JSON number would lose.
        m_pairing = std::make_shared<lan::PairingState>(m_time, [next = std::make_shared<std::uint32_t>(4217)] {
            return (*next)++;
        });
        m_access = std::make_shared<lan::PhoneAccess>();
        m_access->lan_enabled = [flag = m_lan_on] { return flag->load(); };
        m_access->clock = &m_time;
        m_access->trace = [lines = m_trace](std::string_view line) { lines->add(line); };
        m_access->seen_last = std::make_shared<lan::SeenLastThrottle>(m_time);
        m_presence = std::make_shared<lan::ScreenPresence>(m_time);
        lan::PhoneApiConfig phone;
        phone.access = m_access;
        phone.pairing = m_pairing;
        phone.presence = m_presence;
        phone.runtime = [slot = m_runtime] { return *slot; };
        phone.local_lan_host = [] { return std::string("192.168.7.20"); };
        auto config = m_rig.config();
        config.views.merge(lan::phone_views(std::move(phone)));
        m_host = std::make_unique<web::WebHost>(config);
        m_host->start_lan();
    }

    void TearDown() override
    {
        m_host.reset();
        MigratedDatabaseTest::TearDown();
    }

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", m_host->lan_port());
        c.set_read_timeout(std::chrono::seconds(10));
        return c;
    }

    static Reply reply_of(const httplib::Result& result)
    {
        EXPECT_TRUE(result) << "no answer";
        Reply reply;
        if (!result)
            return reply;
        reply.status = result->status;
        reply.body = result->body;
        reply.headers = result->headers;
        try {
            reply.json = util::parse_json(result->body);
        } catch (const std::exception&) {
        }
        return reply;
    }

    static httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

    Reply get(const std::string& target, const httplib::Headers& headers = {})
    {
        auto c = client();
        return reply_of(c.Get(target, headers));
    }

    Reply post(const std::string& target, const std::string& body, const httplib::Headers& headers = {})
    {
        auto c = client();
        return reply_of(c.Post(target, headers, body, "application/json"));
    }

    // Pairs a phone through the API and gives its token.
    std::string pair(const std::string& name)
    {
        const std::string code = m_pairing->create_pairing_code();
        const auto reply = post("/lan/api/pair/redeem", util::Value{{"name", name}, {"code", code}}.dump());
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json.value("token", std::string());
    }

    static util::Value error_body(const std::string& code) { return util::Value{{"success", false}, {"error", code}}; }

    void set_lan_enabled(bool on) { m_lan_on->store(on); }
};

} // namespace corvanta::testing
