#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "events/event_bus.h"
#include "fakes/fake_key_hook.h"
#include "keyboard/key_event_sink.h"
#include "keyboard/keyboard_manager.h"
#include "support/log_capture.h"

namespace corvanta::testing {
namespace {

using keyboard::KeyboardManager;
using platform::KeyDown;

class KeyboardManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_capture = LogCapture::attach("KeyboardManager");
        m_bus_capture = LogCapture::attach("event_bus");
    }
    void TearDown() override
    {
        m_manager.stop();
        m_bus.stop_processing();
        m_capture->detach("KeyboardManager");
        m_bus_capture->detach("event_bus");
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> result;
        for (const auto& line : m_capture->lines())
            result.push_back(line.message);
        return result;
    }

    std::shared_ptr<LogCapture> m_capture;
    std::shared_ptr<LogCapture> m_bus_capture;
    events::EventBus m_bus;
    KeyEventSink m_sink{m_bus};
    std::shared_ptr<FakeKeyHook> m_hook = std::make_shared<FakeKeyHook>();
    KeyboardManager m_manager{m_bus, m_hook};
};

TEST(KeyInfoTest, missing_fields_take_their_stand_ins)
{
    struct Case {
        std::optional<int> scan_code;
        const char* name; // none when null
        std::int64_t code;
        std::string expected_name;
    };
    const std::vector<Case> cases{
        {30, "a", 30, "a"},
        {std::nullopt, "a", -1, "a"},
        {28, nullptr, 28, "unknown"},
        {std::nullopt, nullptr, -1, "unknown"},
        {0, "", 0, ""},
    };
    for (const auto& c : cases) {
        KeyDown key{c.scan_code, c.name ? std::optional<std::string>(c.name) : std::nullopt};
        const auto [code, name] = keyboard::extract_key_info(key);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(name, c.expected_name);
    }
}

TEST_F(KeyboardManagerTest, each_key_down_while_running_publishes_one_key_press_event)
{
    m_hook->press({30, "a"}); // not started: nothing
    m_manager.start();
    m_hook->press({30, "a"});
    m_hook->press({std::nullopt, std::nullopt});
    const auto events = m_sink.wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(KeyEventSink::key(events[0]).key_code, 30);
    EXPECT_EQ(KeyEventSink::key(events[0]).key_name, "a");
    EXPECT_EQ(KeyEventSink::key(events[1]).key_code, -1);
    EXPECT_EQ(KeyEventSink::key(events[1]).key_name, "unknown");
}

TEST_F(KeyboardManagerTest, two_presses_of_one_key_are_two_events_that_match_as_triggers)
{
    m_manager.start();
    m_hook->press({2, "1"});
    m_hook->press({2, "1"});
    const auto events = m_sink.wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0], events[1]);
    EXPECT_EQ(*events[0], *events[1]);
}

TEST_F(KeyboardManagerTest, start_and_stop_act_once_and_a_restart_leaves_one_callback)
{
    m_manager.stop(); // never started: nothing at all
    EXPECT_EQ(m_hook->unhooks(), 0);
    EXPECT_TRUE(messages().empty());

    m_manager.start();
    m_manager.start();
    EXPECT_EQ(m_hook->registrations(), 1);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Starting KeyboardManager...", "KeyboardManager started listening"}));

    m_manager.stop();
    m_hook->press({30, "a"}); // stopped: nothing
    m_manager.start();
    EXPECT_EQ(m_hook->callbacks(), 1u);
    m_hook->press({48, "b"});
    const auto events = m_sink.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(KeyEventSink::key(events[0]).key_name, "b");
}

TEST_F(KeyboardManagerTest, a_hook_that_cannot_be_installed_fails_start)
{
    m_hook->refuse_with("cannot open the X display");
    EXPECT_THROW(m_manager.start(), platform::KeyHookError);
    EXPECT_TRUE(m_manager.running());
    EXPECT_FALSE(m_manager.listening()); // no hook: nothing is heard
}

TEST_F(KeyboardManagerTest, listening_lasts_from_an_installed_hook_to_stop)
{
    EXPECT_FALSE(m_manager.listening());
    m_manager.start();
    EXPECT_TRUE(m_manager.listening());
    m_manager.stop();
    EXPECT_FALSE(m_manager.listening());
}

TEST_F(KeyboardManagerTest, no_log_line_names_a_key)
{
    m_manager.start();
    m_hook->press({987654, "secret_key_name"});
    ASSERT_EQ(m_sink.wait_for(1).size(), 1u);
    m_manager.stop();
    for (const auto& capture : {m_capture, m_bus_capture}) {
        for (const auto& line : capture->lines()) {
            EXPECT_EQ(line.message.find("987654"), std::string::npos) << line.message;
            EXPECT_EQ(line.message.find("secret_key_name"), std::string::npos) << line.message;
        }
    }
    EXPECT_TRUE(m_bus_capture->contains("Published event: ")); // the bus did log the event, without its keys
}

} // namespace
} // namespace corvanta::testing
