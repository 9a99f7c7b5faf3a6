/*
 * Feeds one hand-written list of Hue resources through build_inventory and checks the items that
 * come out: their order, their types, their field values and the warnings logged on the way. The
 * list mixes well-formed entries with ones made to be refused, so a single run shows that a bad
 * resource costs itself and not its neighbours. The second test covers inputs that must give an
 * empty inventory, and reuses the same list with an empty bridge id.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "devices/hue_items.h"
#include "hue/inventory.h"
#include "support/log_capture.h"
#include "util/json_text.h"

using namespace corvanta;
using corvanta::util::parse_json;

namespace {

// Three entries are there to be refused: "broken" has text where its services list belongs, "odd"
// has a light but no zigbee_connectivity service, and t2 carries "warm" as a temperature. Buttons
// b4 and b5, owned by a sensor and by nobody, are dropped without a warning. The expectations
// below depend on these ids and on their order.
const char* RESOURCES = R"([
  {"type": "device", "id": "sw", "metadata": {"name": "Dimmer"},
   "services": [{"rid": "b1", "rtype": "button"}, {"rid": "b2", "rtype": "button"}, {"rid": "m9", "rtype": "motion"}]},
  {"type": "device", "id": "sen", "metadata": {},
   "services": [{"rid": "m1", "rtype": "motion"}, {"rid": "ll1", "rtype": "light_level"},
                {"rid": "t1", "rtype": "temperature"}, {"rid": "c1", "rtype": "contact"}]},
  {"type": "device", "id": "lamp", "metadata": {"name": "Lamp", "archetype": "classic_bulb"},
   "services": [{"rid": "l1", "rtype": "light"}, {"rid": "z1", "rtype": "zigbee_connectivity"}]},
  {"type": "device", "id": "plug", "metadata": {"name": "Kettle", "archetype": "plug"},
   "services": [{"rid": "l2", "rtype": "light"}, {"rid": "z2", "rtype": "zigbee_connectivity"}]},
  {"type": "device", "id": "odd", "metadata": {"name": "No connectivity"},
   "services": [{"rid": "l3", "rtype": "light"}]},
  {"type": "device", "id": "both", "metadata": {"name": "Button lamp"},
   "services": [{"rid": "b3", "rtype": "button"}, {"rid": "l4", "rtype": "light"}, {"rid": "z4", "rtype": "zigbee_connectivity"}]},
  {"type": "device", "id": "broken", "services": "not a list"},
  {"type": "light", "id": "l1", "on": {"on": true}},
  {"type": "light", "id": "l2", "on": {"on": false}},
  {"type": "light", "id": "l3", "on": {"on": false}},
  {"type": "light", "id": "l4", "on": {"on": true}},
  {"type": "zigbee_connectivity", "id": "z1", "status": "connected"},
  {"type": "zigbee_connectivity", "id": "z2", "status": "disconnected"},
  {"type": "zigbee_connectivity", "id": "z4", "status": "connected"},
  {"type": "button", "id": "b1", "owner": {"rid": "sw", "rtype": "device"}, "metadata": {"control_id": 1}},
  {"type": "button", "id": "b2", "owner": {"rid": "sw", "rtype": "device"}, "metadata": {"control_id": 2}},
  {"type": "button", "id": "b3", "owner": {"rid": "both", "rtype": "device"}, "metadata": {"control_id": 1}},
  {"type": "button", "id": "b4", "owner": {"rid": "sen", "rtype": "device"}, "metadata": {"control_id": 1}},
  {"type": "button", "id": "b5", "metadata": {"control_id": 1}},
  {"type": "motion", "id": "m9", "owner": {"rid": "sw"}, "motion": {"motion": true}},
  {"type": "motion", "id": "m1", "owner": {"rid": "sen"}, "enabled": true, "motion": {"motion": true, "motion_valid": true}},
  {"type": "light_level", "id": "ll1", "owner": {"rid": "sen"}, "enabled": false, "light": {"light_level": 25001}},
  {"type": "temperature", "id": "t1", "owner": {"rid": "sen"}, "temperature": {"temperature_report": {"temperature": 21.5}}},
  {"type": "temperature", "id": "t2", "owner": {"rid": "sen"}, "temperature": {"temperature": "warm"}},
  {"type": "contact", "id": "c1", "owner": {"rid": "sen"}, "contact_report": {"state": "contact"}}
])";

TEST(InventoryTest, resources_become_items_in_order_with_odd_ones_skipped)
{
    auto capture = std::make_shared<corvanta::testing::LogCapture>();
    auto logger = std::make_shared<spdlog::logger>("inventory_test", capture);
    auto items = hue::build_inventory("bridge1", parse_json(RESOURCES), logger);

    std::vector<std::string> ids;
    // The expected order goes by kind, not by place in the list: "both" stands last among the
    // well-formed devices yet comes second. b3 is absent although its owner is an item, because
    // that owner ended as a light.
    for (const auto& entry : items)
        ids.push_back(entry.id);
    // "both" was stored as a switch first and keeps that place as a light.
    EXPECT_EQ(ids, (std::vector<std::string>{"sw", "both", "sen", "lamp", "plug", "b1", "b2"}));

    auto sw = std::dynamic_pointer_cast<devices::HueSwitch>(items.find("sw"));
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->name, "Dimmer");
    EXPECT_EQ(sw->get_button_ids(), (std::vector<std::string>{"b1", "b2"}));
    // The lookup goes by control_id, which is 2 for b2, and must return the very object held in
    // the inventory, since shared pointers compare by address.
    EXPECT_EQ(sw->get_button(2), items.find("b2"));
    // b2 has no name in its metadata, so this text has to come from its control_id.
    EXPECT_EQ(items.find("b2")->name, "brightness up button");

    auto sensor = std::dynamic_pointer_cast<devices::HueSensor>(items.find("sen"));
    ASSERT_TRUE(sensor);
    // "sen" has metadata without a name, which gives an empty name and no refusal. It also lists
    // no zigbee_connectivity service and still counts as connected, while the same gap makes "odd"
    // fail as a light.
    EXPECT_EQ(sensor->name, "");
    EXPECT_TRUE(sensor->is_connected);
    EXPECT_EQ(sensor->motion, true);
    // ll1 has a level of 25001 but is disabled, so no value is taken from it.
    EXPECT_EQ(sensor->light_level, std::nullopt);
    EXPECT_EQ(sensor->temperature, 21.5); // the unreadable t2 was skipped, not stored
    EXPECT_EQ(sensor->contact, true);

    EXPECT_TRUE(std::dynamic_pointer_cast<devices::HueLight>(items.find("both")));
    EXPECT_TRUE(std::dynamic_pointer_cast<devices::HueLight>(items.find("lamp")));
    // "plug" and "lamp" both offer a light service; the archetype "plug" is what sets their types
    // apart.
    auto plug = std::dynamic_pointer_cast<devices::HuePlug>(items.find("plug"));
    ASSERT_TRUE(plug);
    EXPECT_FALSE(plug->is_connected);

    // Keeps the text before the first colon, so the reason given after it can be reworded freely;
    // a message without a colon is kept whole. "broken" comes after "odd" in the list but warns
    // first, so the order of these lines matters too.
    std::vector<std::string> warnings;
    for (const auto& line : capture->lines())
        if (line.level == spdlog::level::warn)
            warnings.push_back(line.message.substr(0, line.message.find(':')));
    EXPECT_EQ(warnings,
        (std::vector<std::string>{"Skipped Hue resource broken", "Skipped Hue resource odd", "Skipped Hue resource t2"}));
}

TEST(InventoryTest, nothing_to_read_gives_no_items)
{
    // An empty list, a null and an object in place of a list are all accepted quietly. The null
    // logger shows that these inputs need no logger.
    for (const char* text : {"[]", "null", R"({"data": []})"})
        EXPECT_EQ(hue::build_inventory("bridge1", parse_json(text), nullptr).size(), 0u) << text;
    EXPECT_EQ(hue::build_inventory("", parse_json(RESOURCES), nullptr).size(), 0u);
}

} // namespace
