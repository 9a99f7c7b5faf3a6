/*
 * Tests how MobileDeviceDevice turns stored phones into items, and when a reload publishes an
 * event. The fixture supplies a migrated database, a fake clock and an event bus. Tests store
 * phones with add_phone, build the device and compare pairs of name and connection. Whether a
 * phone counts as connected follows from its last seen time and the clock, so moving the clock and
 * reloading is enough to change it.
 */
#include "devices/phone_device.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "data/data_fixture.h"
#include "data/mobile_device_record.h"
#include "data/schema.h"
#include "events/event_bus.h"
#include "item_test_support.h"
#include "support/fake_clock.h"

namespace corvanta::devices {
namespace {

using namespace std::chrono_literals;
using util::Timestamp;

// The window is open at its far end: 119.999999 s ago is still connected, exactly 120 s ago is
// not. A time in the future counts as connected, and a phone never seen does not.
TEST(MobileDeviceIsConnected, follows_the_seen_time_window)
{
    const Timestamp now = Timestamp::from_civil({2026, 3, 1, 12, 0, 0, 0, 0});
    struct Case {
        const char* name;
        std::optional<Timestamp> seen_last;
        bool connected;
    };
    const Case cases[] = {
        {"never seen", std::nullopt, false},
        {"seen 119 s ago", now - 119s, true},
        {"seen 119.999999 s ago", now - 119999999us, true},
        {"seen exactly 120 s ago", now - 120s, false},
        {"seen an hour ago", now - 1h, false},
        {"seen just now", now, true},
        {"seen in the future", now + 1h, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mobile_device_is_connected(c.seen_last, now), c.connected) << c.name;
    // The form without a time; with no seen time the answer does not depend on the clock.
    EXPECT_FALSE(mobile_device_is_connected(std::nullopt));
}

// The members are public because the case lambdas below reach them through a PhoneDeviceTest
// reference, which protected access would not allow from a test class derived from it.
class PhoneDeviceTest : public testing::FreshDatabaseTest {
public:
    void SetUp() override
    {
        // Goes first, since the migration works on the database that the base class prepares.
        FreshDatabaseTest::SetUp();
        data::schema::migrate();
    }

    // Leaving out seen_last stores a phone that was never seen. The returned id lets a test find
    // the record again.
    std::string add_phone(const std::string& name, std::optional<Timestamp> seen_last = std::nullopt)
    {
        data::MobileDevice phone;
        phone.name = name;
        phone.issue_token();
        phone.seen_last = seen_last;
        phone.save();
        return phone.id;
    }

    // The bus is attached after construction, so the first load cannot queue anything on m_bus.
    std::shared_ptr<MobileDeviceDevice> registered_device()
    {
        auto device = make_device<MobileDeviceDevice>(m_clock);
        device->set_event_bus(&m_bus);
        return device;
    }

    // Keeps the order of get_items, so a comparison checks the sorting too.
    static std::vector<std::pair<std::string, bool>> rows(const std::shared_ptr<MobileDeviceDevice>& device)
    {
        std::vector<std::pair<std::string, bool>> result;
        for (const auto& item : device->get_items())
            result.emplace_back(item->name, item->is_connected);
        return result;
    }

    testing::FakeClock m_clock;
    events::EventBus m_bus; // never started: published events stay queued
};

TEST_F(PhoneDeviceTest, builds_items_in_name_order_with_their_connection)
{
    std::string pixel = add_phone("Pixel", m_clock.utc_now() - 30s);
    add_phone("Android tablet");
    add_phone("iPhone", m_clock.utc_now() - 10min);

    auto device = make_device<MobileDeviceDevice>(m_clock);
    EXPECT_EQ(device->connection_state(), ConnectionState::CONNECTED);
    using Rows = std::vector<std::pair<std::string, bool>>;
    // Upper case sorts before lower case, so "Pixel" precedes "iPhone". Seen 30 s ago lies within
    // the window, 10 minutes ago does not.
    EXPECT_EQ(rows(device), (Rows{{"Android tablet", false}, {"Pixel", true}, {"iPhone", false}}));

    util::Value map = device->to_dict();
    EXPECT_EQ(item_tests::text(map["items"][1]),
        R"({"id": ")" + pixel + R"(", "name": "Pixel", "type": "mobile", "is_connected": true, "is_enabled": true, )"
        R"("has_triggers": false, "accepts_commands": false})");
    // The items were checked above; without them the device's own keys can be compared as one
    // text.
    map.erase("items");
    EXPECT_EQ(item_tests::text(map),
        R"({"id": "mobile_device", "name": "Mobile Devices", "type": "mobile_device", "is_connected": true})");
    EXPECT_FALSE(device->can_be_action_device());
    EXPECT_FALSE(device->can_be_trigger_device());
}

// With the table gone the read fails. Construction must still succeed and leave a device in error
// without items.
TEST_F(PhoneDeviceTest, unreadable_phones_leave_the_device_in_error)
{
    data::connection().exec("DROP TABLE baseapp_mobiledevice");
    auto device = make_device<MobileDeviceDevice>(m_clock);
    EXPECT_EQ(device->connection_state(), ConnectionState::ERROR);
    EXPECT_TRUE(device->get_items().empty());
}

TEST_F(PhoneDeviceTest, reload_follows_the_stored_phones_and_the_clock)
{
    using Rows = std::vector<std::pair<std::string, bool>>;
    struct Case {
        const char* name;
        std::function<void(PhoneDeviceTest&, const std::string& phone_id)> change;
        bool notify;
        Rows rows;
        std::size_t published;
    };
    // The phone is stored as seen 1 s ago, so advancing 2 minutes makes it 121 s and silent. With
    // notify false the rows change all the same, but nothing is published. A reload that finds no
    // difference publishes nothing either.
    const Case cases[] = {
        {"nothing changed", [](PhoneDeviceTest&, const std::string&) {}, true, {{"Phone", true}}, 0},
        {"fell silent", [](PhoneDeviceTest& t, const std::string&) { t.m_clock.advance(2min); }, true,
            {{"Phone", false}}, 1},
        {"fell silent, not told", [](PhoneDeviceTest& t, const std::string&) { t.m_clock.advance(2min); }, false,
            {{"Phone", false}}, 0},
        {"renamed",
            [](PhoneDeviceTest&, const std::string& id) {
                auto phone = data::MobileDevice::find(id);
                phone->name = "Renamed";
                phone->save();
            },
            true, {{"Renamed", true}}, 1},
        {"paired", [](PhoneDeviceTest& t, const std::string&) { t.add_phone("Another"); }, true,
            {{"Another", false}, {"Phone", true}}, 1},
        {"deleted", [](PhoneDeviceTest&, const std::string& id) { data::MobileDevice::find(id)->remove(); }, true,
            {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so phones of the case before have to go first.
        for (const auto& stored : data::MobileDevice::all())
            stored.remove();
        // Relative to the current clock, because earlier cases have moved it on.
        std::string id = add_phone("Phone", m_clock.utc_now() - 1s);
        auto device = registered_device();
        // Nothing drains the bus and it keeps the events of earlier cases, so only the growth from
        // here on is compared.
        const std::size_t queued = m_bus.queue_size();

        c.change(*this, id);
        device->reload_from_db(c.notify);
        EXPECT_EQ(rows(device), c.rows);
        EXPECT_EQ(m_bus.queue_size() - queued, c.published);
    }
}

} // namespace
} // namespace corvanta::devices
