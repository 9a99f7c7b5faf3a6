/*
 * Runs the discovery functions against fake HTTP servers on 127.0.0.x, with a map in place of the
 * ARP table. A scan probes the hosts of the subnet, keeps those that answer like a display, and
 * takes their ids from their MACs; a lookup by id tries the cached address first and scans only
 * when that fails. The address cache outlives a single test, so the fixture empties it before and
 * after each one. The loops build a new LAN for each case wherever request counts or hosts matter.
 */
#include <map>

#include <gtest/gtest.h>

#include "core/async_loop.h"
#include "devices/lan_discovery.h"
#include "pixoo/pixoo_discovery.h"
#include "pixoo_fixture.h"

using namespace corvanta;
using pixoo::PixooRecord;

namespace {

// Hosts on 127.0.0.x sharing one port, as displays and other LAN hosts would.
struct LoopbackLan {
    // A router that answers every request with its HTML page.
    fakes::FakePixoo router{"000000000001", "127.0.0.2"};
    // Held by pointer so that the references handed out by add() stay valid when the vector grows.
    std::vector<std::unique_ptr<fakes::FakePixoo>> hosts;
    // What the ARP table knows.
    std::map<std::string, std::string> arp;

    // The page comes with status 200, so a probe that looked at the status alone would take the
    // router for a display.
    LoopbackLan() { router.script("POST", "/post", 200, "<html><body>Router login</body></html>", "text/html"); }

    fakes::FakePixoo& add(const std::string& host, const std::string& mac, bool in_arp = true)
    {
        // Each host listens on the router's port, since the client made by api() uses that one
        // port for every address.
        hosts.push_back(std::make_unique<fakes::FakePixoo>(mac, host, router.port()));
        // A host left out here still answers requests but has no known MAC, which is how the
        // failed lookup is played.
        if (in_arp)
            arp[host] = mac;
        return *hosts.back();
    }

    std::shared_ptr<pixoo::DivoomApi> api(const pixoo_tests::Logged& log) const
    {
        return pixoo::DivoomApi::create(log.logger, pixoo_tests::options_for(router.port()));
    }

    pixoo::PixooLanOptions options() const
    {
        pixoo::PixooLanOptions options;
        options.subnet_prefix = [] { return std::optional<std::string>("127.0.0"); };
        // The lambda holds its own copy of the table, taken when options() is called: hosts have
        // to be added before that, and later ones would have no MAC.
        options.arp_mac = [arp = arp](const std::string& ip) -> std::optional<std::string> {
            auto it = arp.find(ip);
            return it == arp.end() ? std::nullopt : std::optional(it->second);
        };
        return options;
    }
};

// The ids whose cache entries are cleared around each test. Keys keep the case of the id, so
// "3f4a5b" and "3F4A5B" are separate entries and both are listed; a test that uses a new id has to
// add it here.
const char* const IDS[] = {"3f4a5b", "3F4A5B", "000003", "000001", "aa0001", "bb0002"};

class PixooDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_cache();
        manager_log = corvanta::testing::LogCapture::attach("device_manager");
    }
    // The capture is detached so that lines logged by later tests do not go to this one's capture.
    void TearDown() override
    {
        manager_log->detach("device_manager");
        clear_cache();
    }
    static void clear_cache()
    {
        for (const char* id : IDS)
            devices::clear_cached_ip(pixoo::pixoo_cache_key(id));
    }
    // Returns the message of every captured line, whatever its level, so comparing with an exact
    // list also proves that nothing else was logged.
    std::vector<std::string> warnings() const
    {
        std::vector<std::string> out;
        for (const auto& line : manager_log->lines())
            out.push_back(line.message);
        return out;
    }

    pixoo_tests::Logged log;
    std::shared_ptr<corvanta::testing::LogCapture> manager_log;
};

TEST_F(PixooDiscoveryTest, discovery_names_displays_in_mac_order_and_caches_them)
{
    struct Host {
        const char* ip;
        const char* mac;
        bool in_arp;
    };
    struct Case {
        const char* name;
        std::vector<Host> hosts;
        std::vector<PixooRecord> records;
        std::vector<std::string> warnings;
    };
    // An id is the last six digits of the MAC: 0c1d2e3f4a5b gives 3f4a5b. Numbers follow the MAC,
    // so aaaaaaaa0001 is "Pixoo 1" although its address, .30, comes after .21. A display without a
    // usable MAC is dropped before the names are given, which is why the one left beside it is
    // "Pixoo64" and not "Pixoo 1". Four digits are too few for an id and end in the same warning.
    const Case cases[] = {
        {"one display", {{"127.0.0.20", "0c1d2e3f4a5b", true}}, {{"3f4a5b", "Pixoo64", "127.0.0.20"}}, {}},
        {"two displays, MAC order beats address order",
            {{"127.0.0.21", "bbbbbbbb0002", true}, {"127.0.0.30", "aaaaaaaa0001", true}},
            {{"aa0001", "Pixoo 1", "127.0.0.30"}, {"bb0002", "Pixoo 2", "127.0.0.21"}}, {}},
        {"a MAC that cannot be read",
            {{"127.0.0.22", "bbbbbbbb0002", false}, {"127.0.0.23", "aaaaaaaa0001", true}},
            {{"aa0001", "Pixoo64", "127.0.0.23"}},
            {"Pixoo at 127.0.0.22 responded but MAC lookup failed; skipping"}},
        {"a MAC too short to give an id", {{"127.0.0.24", "4a5b", true}}, {},
            {"Pixoo at 127.0.0.24 responded but MAC lookup failed; skipping"}},
        {"no displays", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_cache();
        manager_log->clear();
        // A new LAN for each case starts the router's request count at zero, which the check for
        // exactly one probe relies on.
        LoopbackLan lan;
        // Hosts that are not Pixoos: an error status and a JSON reply without "LightSwitch".
        lan.add("127.0.0.3", "000000000003").script("POST", "/post", 404, "{}");
        lan.add("127.0.0.4", "000000000004").script("POST", "/post", 200, R"({"error_code": 0})");
        for (const auto& host : c.hosts)
            lan.add(host.ip, host.mac, host.in_arp);
        auto records = core::run_sync(pixoo::find_pixoo_devices(lan.api(log), lan.options()));
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(warnings(), c.warnings);
        for (const auto& record : c.records)
            EXPECT_EQ(devices::get_cached_ip(pixoo::pixoo_cache_key(record.id)), record.ip);
        // The scan asks each address once, and a host that turns out not to be a display gets no
        // second request.
        EXPECT_EQ(lan.router.count("POST", "/post"), 1u);
        EXPECT_EQ(lan.router.bodies(), std::vector<std::string>{R"({"Command":"Channel/GetAllConf"})"});
    }
    // Without a network to scan: nothing.
    LoopbackLan lan;
    // A display is present, so the empty result can only come from the missing subnet prefix.
    lan.add("127.0.0.20", "0c1d2e3f4a5b");
    auto options = lan.options();
    options.subnet_prefix = [] { return std::optional<std::string>(); };
    EXPECT_TRUE(core::run_sync(pixoo::find_pixoo_devices(lan.api(log), options)).empty());
}

TEST_F(PixooDiscoveryTest, the_probe_wants_both_status_keys_from_a_2xx_json_reply)
{
    struct Case {
        int status;
        const char* body;
        const char* content_type;
        bool pixoo;
    };
    // Both "error_code" and "LightSwitch" have to be there, whatever LightSwitch holds: 0 passes
    // as well as 1. Any 2xx status will do, as 201 shows, but 204 has no body to read. A full
    // reply with 404 is refused, and so is valid JSON that is not an object.
    const Case cases[] = {
        {200, R"({"error_code": 0, "LightSwitch": 1})", "application/json", true},
        {204, "", "text/plain", false},
        {201, R"({"error_code": 0, "LightSwitch": 0})", "application/json", true},
        {200, R"({"error_code": 0})", "application/json", false},
        {200, R"({"LightSwitch": 1})", "application/json", false},
        {200, R"([1])", "application/json", false},
        {404, R"({"error_code": 0, "LightSwitch": 1})", "application/json", false},
        {200, "<html>printer</html>", "text/html", false},
    };
    LoopbackLan lan;
    auto api = lan.api(log);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        lan.router.script("POST", "/post", c.status, c.body, c.content_type);
        EXPECT_EQ(core::run_sync(pixoo::is_pixoo(api, "127.0.0.2", lan.options())), c.pixoo);
    }
    // Nobody at the address.
    EXPECT_FALSE(core::run_sync(pixoo::is_pixoo(api, "127.0.0.99", lan.options())));
    // Covers all the probes above, the one without an answer included: a host that is no display
    // is an ordinary result during a scan and leaves no log line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST_F(PixooDiscoveryTest, a_lookup_tries_the_cached_address_before_scanning)
{
    // The key holds the id as the caller gave it.
    const std::string key = pixoo::pixoo_cache_key("3F4A5B");
    struct Case {
        const char* name;
        const char* cached;  // "" for no entry
        const char* display; // where the display answers now, "" when it is off
        bool cached_is_stranger;
        std::optional<std::string> result;
        bool scanned;
    };
    // In the second case a real display answers at the cached address, but its MAC ends in 000000,
    // so the id check has to reject it and start a scan. In the last one both the cached address
    // and the scan fail.
    const Case cases[] = {
        {"cache still right", "127.0.0.20", "127.0.0.20", false, "127.0.0.20", false},
        {"cached address now holds another display", "127.0.0.21", "127.0.0.20", true, "127.0.0.20", true},
        {"cached address gone silent", "127.0.0.99", "127.0.0.20", false, "127.0.0.20", true},
        {"no cache entry", "", "127.0.0.20", false, "127.0.0.20", true},
        {"display switched off", "127.0.0.20", "", false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_cache();
        LoopbackLan lan;
        // Never cached and never the display looked for, so a request arriving here shows that a
        // scan took place.
        auto& bystander = lan.add("127.0.0.40", "aaaaaaaa0001");
        if (*c.display)
            lan.add(c.display, "0c1d2e3f4a5b");
        if (c.cached_is_stranger)
            lan.add(c.cached, "0c1d2e000000");
        if (*c.cached)
            devices::set_cached_ip(key, c.cached);
        auto found = core::run_sync(pixoo::resolve_pixoo_ip(lan.api(log), "3F4A5B", lan.options()));
        // The id is compared without regard to case, and stored as given.
        EXPECT_EQ(found, c.result);
        // A scan that finds the display cancels the probes still under way,
        // so the bystander is sure to be asked only by a scan that finds nothing.
        const auto asked = bystander.count("POST", "/post");
        if (!c.scanned)
            EXPECT_EQ(asked, 0u);
        else if (!c.result)
            EXPECT_EQ(asked, 1u);
        // The cache ends up matching the result in each case: a found address replaces the old
        // one, and when nothing is found the outdated entry is gone too.
        EXPECT_EQ(devices::get_cached_ip(key), c.result);
    }
}

TEST_F(PixooDiscoveryTest, an_html_page_at_the_cached_address_leads_to_a_scan)
{
    LoopbackLan lan;
    lan.add("127.0.0.20", "0c1d2e3f4a5b");
    // The router answers with status 200, so unlike a silent address this entry can be rejected
    // only by the content of its reply.
    devices::set_cached_ip(pixoo::pixoo_cache_key("3f4a5b"), "127.0.0.2"); // the router
    EXPECT_EQ(core::run_sync(pixoo::resolve_pixoo_ip(lan.api(log), "3f4a5b", lan.options())), "127.0.0.20");
    EXPECT_EQ(devices::get_cached_ip(pixoo::pixoo_cache_key("3f4a5b")), "127.0.0.20");
}

// Ids match whichever side is in upper case. "4a5b" does not match itself because it is too short
// for an id, and an empty id matches nothing although every string ends with it. The name depends
// on position and total: 1 of 1 is "Pixoo64", 1 of 2 is "Pixoo 1". The cache key leaves the case
// of the id as it is.
TEST(PixooNames, ids_names_and_keys)
{
    EXPECT_TRUE(pixoo::mac_matches_item_id("0c1d2e3f4a5b", "3F4A5B"));
    EXPECT_TRUE(pixoo::mac_matches_item_id("0C1D2E3F4A5B", "3f4a5b"));
    EXPECT_FALSE(pixoo::mac_matches_item_id("0c1d2e3f4a5b", "3f4a5c"));
    EXPECT_FALSE(pixoo::mac_matches_item_id("4a5b", "4a5b"));
    EXPECT_FALSE(pixoo::mac_matches_item_id("0c1d2e3f4a5b", ""));
    EXPECT_EQ(pixoo::friendly_pixoo_name(1, 1), "Pixoo64");
    EXPECT_EQ(pixoo::friendly_pixoo_name(1, 2), "Pixoo 1");
    EXPECT_EQ(pixoo::friendly_pixoo_name(12, 12), "Pixoo 12");
    EXPECT_EQ(pixoo::pixoo_cache_key("3F4a5b"), "pixoo-3F4a5b");
}

} // namespace
