#pragma once
// Fakes and a fixture for the action handler and pipeline tests: a device with
// a command table that records its calls, a sound player that plays nothing,
// a condition checker whose verdicts the test scripts, and gates that hold a
// coroutine on the loop until the test opens them. Everything waits for
// events, never for time.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "core/async_loop.h"
#include "core/logger.h"
#include "data/data_fixture.h"
#include "devices/device_manager.h"
#include "devices/fake_devices.h"
#include "devices/settings_accessor.h"
#include "events/event_bus.h"
#include "rules/action_handlers.h"
#include "rules/executor_api.h"
#include "rules/sound_player.h"
#include "states/state_manager.h"
#include "support/journal.h"
#include "support/log_capture.h"

namespace corvanta::rules::testing {

inline constexpr std::chrono::seconds PATIENCE = corvanta::testing::Journal::PATIENCE;

// Holds coroutines on the loop until open() is called (from any thread). The
// waits and the opening share the gate's state, so either may outlast it.
class Gate {
public:
    // Awaited on the loop only.
    boost::asio::awaitable<void> pass() const { return wait(m_state); }

    void open()
    {
        boost::asio::post(core::get_loop(), [state = m_state] {
            state->open = true;
            state->timer.cancel();
        });
    }

private:
    struct State {
        bool open = false; // read and written on the loop only
        boost::asio::steady_timer timer{core::get_loop(), boost::asio::steady_timer::time_point::max()};
    };

    static boost::asio::awaitable<void> wait(std::shared_ptr<State> state)
    {
        if (!state->open)
            co_await state->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

using corvanta::testing::Journal;

// A device kind whose commands record their calls in the journal
// "<method>(<item>, <args>)":
//   "set_brightness" takes the required argument "brightness" and answers true;
//   "ping" takes nothing and answers true; "refuse" answers false;
//   "explode" throws; "wait" passes the device's gate first.
class CommandDevice : public devices::fakes::FakeDevice {
public:
    CommandDevice(std::string id)
        : FakeDevice(std::move(id), "Commands", devices::DeviceTypes::PIXOO)
    {
    }

    Journal calls;
    Gate gate;

protected:
    std::span<const devices::CommandEntry> kind_commands() const override
    {
        static constexpr devices::CommandParameter BRIGHTNESS[] = {{"brightness", true}};
        static constexpr devices::CommandEntry TABLE[] = {
            {"set_brightness", &answer_true, BRIGHTNESS},
            {"ping", &answer_true},
            {"refuse", &answer_false},
            {"explode", &explode},
            {"wait", &wait},
        };
        return TABLE;
    }

private:
    static void record(const std::shared_ptr<devices::Device>& self, const std::string& method,
        const std::string& item_id, const util::Value& args)
    {
        static_cast<CommandDevice&>(*self).calls.add(method + "(" + item_id + ", " + args.dump() + ")");
    }
    static boost::asio::awaitable<bool> answer_true(std::shared_ptr<devices::Device> self, std::string item_id,
        util::Value args)
    {
        record(self, args.contains("brightness") ? "set_brightness" : "ping", item_id, args);
        co_return true;
    }
    static boost::asio::awaitable<bool> answer_false(std::shared_ptr<devices::Device> self, std::string item_id,
        util::Value args)
    {
        record(self, "refuse", item_id, args);
        co_return false;
    }
    static boost::asio::awaitable<bool> explode(std::shared_ptr<devices::Device> self, std::string item_id,
        util::Value args)
    {
        record(self, "explode", item_id, args);
        throw std::runtime_error("bridge unreachable");
        co_return false;
    }
    static boost::asio::awaitable<bool> wait(std::shared_ptr<devices::Device> self, std::string item_id,
        util::Value args)
    {
        co_await static_cast<CommandDevice&>(*self).gate.pass();
        record(self, "wait", item_id, args);
        co_return true;
    }
};

// Plays nothing. Requests are journalled as "play <id>" or "wait <id>"
// (blocking); a blocking request holds its worker until release(<id>).
// Ids in `refused` answer false, ids in `failing` throw; `no_output` is what
// it says of its output.
class FakeSoundPlayer : public SoundPlayer {
public:
    bool is_running() const override { return running; }
    bool output_unavailable() const override { return no_output; }

    bool play_sound(const std::string& audio_id, bool blocking) override
    {
        if (core::on_loop_thread())
            played_on_loop = true;
        {
            std::unique_lock lock(m_mutex);
            if (blocking && m_playing)
                overlapped = true;
            m_playing = m_playing || blocking;
        }
        requests.add((blocking ? "wait " : "play ") + audio_id);
        if (failing.contains(audio_id))
            throw std::runtime_error("decoder crashed");
        if (refused.contains(audio_id))
            return finish(false);
        if (blocking) {
            std::unique_lock lock(m_mutex);
            if (!m_released.wait_for(lock, PATIENCE, [&] { return m_done.contains(audio_id); }))
                return false;
        }
        return finish(true);
    }

    void release(const std::string& audio_id)
    {
        std::lock_guard lock(m_mutex);
        m_done.insert(audio_id);
        m_released.notify_all();
    }

    std::atomic<bool> running{true};
    std::atomic<bool> no_output{false}; // what output_unavailable() answers
    std::set<std::string> refused;
    std::set<std::string> failing;
    Journal requests;
    std::atomic<bool> overlapped{false};     // a blocking request came while another played
    std::atomic<bool> played_on_loop{false}; // a request blocked the loop thread

private:
    bool finish(bool answer)
    {
        std::lock_guard lock(m_mutex);
        m_playing = false;
        return answer;
    }

    std::mutex m_mutex;
    std::condition_variable m_released;
    std::set<std::string> m_done;
    bool m_playing = false;
};

// A condition checker scripted by the first condition of the first group: a
// state condition whose state id says what happens.
//   "pass" / "fail"  the verdict;
//   "gate:<n>"       waits at gate n, then passes;
//   "throw"          a std::runtime_error ("condition broke");
//   "cancel"         ends like a cancelled wait (operation_aborted);
//   "alien"          throws a value that is no std::exception.
// Every call is journalled as "<state id>" with the event's type when it has one.
class ScriptedChecker : public ConditionChecker {
public:
    boost::asio::awaitable<bool> evaluate_conditions(events::EventPtr event, const ConditionGroups& groups) override
    {
        const auto& first = std::get<StateCondition>(groups.at(0).at(0));
        const std::string& script = first.state_id();
        calls.add(script + (event ? std::string(" on ") + std::string(events::to_string(events::type_of(*event))) : ""));
        if (script.rfind("gate:", 0) == 0) {
            co_await gate(script.substr(5)).pass();
            co_return true;
        }
        if (script == "throw")
            throw std::runtime_error("condition broke");
        if (script == "cancel")
            throw boost::system::system_error(boost::asio::error::operation_aborted);
        if (script == "alien")
            throw 42;
        co_return script == "pass";
    }

    Gate& gate(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_gates[name];
        if (!slot)
            slot = std::make_unique<Gate>();
        return *slot;
    }

    Journal calls;

private:
    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Gate>> m_gates;
};

// The condition groups that drive ScriptedChecker: [[state condition <script>]].
inline ConditionGroups scripted(const std::string& script)
{
    return {{StateCondition(StateCondition::Fields{
        .operator_ = ConditionOperator::EQUALS, .state_id = script, .value = util::Value(true)})}};
}

class FakeDependencies : public ActionDependencies {
public:
    FakeDependencies(std::shared_ptr<FakeSoundPlayer> player, states::StateManager& states)
        : m_player(std::move(player))
        , m_states(states)
    {
    }
    std::shared_ptr<SoundPlayer> audio_manager() override { return m_player; }
    states::StateManager& state_manager() override
    {
        if (core::on_loop_thread())
            states_used_on_loop = true;
        return m_states;
    }

    std::atomic<bool> states_used_on_loop{false};

private:
    std::shared_ptr<FakeSoundPlayer> m_player;
    states::StateManager& m_states;
};

// A migrated database, a state store, a device registry holding one
// CommandDevice "dev" with the items "lamp" (enabled) and "off" (disabled),
// a fake sound player, and the lines of the "rules_manager" logger.
class ActionFixture : public corvanta::testing::MigratedDatabaseTest {
protected:
    void SetUp() override
    {
        MigratedDatabaseTest::SetUp();
        m_states = std::make_unique<states::StateManager>(m_bus);
        m_devices = std::make_unique<devices::DeviceManager>(m_bus, m_settings, devices::DeviceBuilders{});
        ASSERT_TRUE(m_devices->wait_for_builds(PATIENCE));
        m_device = devices::make_device<CommandDevice>("dev");
        m_device->put(std::make_shared<devices::DeviceItem>(devices::ItemFields{
            .id = "lamp", .device_id = "dev", .name = "Lamp", .is_connected = true}));
        m_device->put(std::make_shared<devices::DeviceItem>(devices::ItemFields{
            .id = "off", .device_id = "dev", .name = "Off", .is_connected = true, .is_enabled = false}));
        m_devices->add_device(m_device);
        m_player = std::make_shared<FakeSoundPlayer>();
        m_dependencies = std::make_shared<FakeDependencies>(m_player, *m_states);
        m_log = corvanta::testing::LogCapture::attach("rules_manager");
        m_device_log = corvanta::testing::LogCapture::attach("device_logger");
    }

    void TearDown() override
    {
        m_log->detach("rules_manager");
        m_device_log->detach("device_logger");
        m_bus.stop_processing();
        m_devices.reset();
        m_states.reset();
        MigratedDatabaseTest::TearDown();
    }

    static std::shared_ptr<spdlog::logger> logger() { return core::get_logger("rules_manager"); }

    // "level message" lines of "rules_manager".
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& line : m_log->lines())
            out.push_back(std::string(spdlog::level::to_string_view(line.level).data()) + " " + line.message);
        return out;
    }

    events::EventBus m_bus;
    devices::SettingsAccessor m_settings;
    std::unique_ptr<states::StateManager> m_states;
    std::unique_ptr<devices::DeviceManager> m_devices;
    std::shared_ptr<CommandDevice> m_device;
    std::shared_ptr<FakeSoundPlayer> m_player;
    std::shared_ptr<FakeDependencies> m_dependencies;
    std::shared_ptr<corvanta::testing::LogCapture> m_log;
    std::shared_ptr<corvanta::testing::LogCapture> m_device_log;
};

} // namespace corvanta::rules::testing
