#pragma once
// ActionHandlers: what one action of a rule does. Each kind of action has one
// handler: a device command called by name through the device kind's command
// table, sounds handed to the sound player, a notification line, a state
// change one chain step deeper. Before an action runs, its own condition
// groups are tested.
//
// Every handler answers true when the action did what it names and false
// otherwise; none lets an error through: it writes one line on the logger and
// answers false. Only the condition test passes its errors on.
//
// Threads: the handlers are coroutines for the shared asynchronous loop, and
// several of them interleave there. Blocking work leaves the loop
// (core/worker_threads.h): state changes, which write the database, run on
// the database worker, playback requests on the worker pool; the loop goes on
// meanwhile.
// A caller keeps the handlers, and the action it passes, alive until the
// awaited handler has ended.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "events/event.h"
#include "rules/actions.h"
#include "rules/sound_player.h"

namespace spdlog {
class logger;
}
namespace corvanta::devices {
class DeviceManager;
}
namespace corvanta::states {
class StateManager;
}

namespace corvanta::rules {

class ConditionChecker;

// What the actions use of the application: its sound player and its state
// store. The application context provides them; tests put fakes behind them.
class ActionDependencies {
public:
    virtual ~ActionDependencies() = default;

    // The process's sound player (made on first use; never started here).
    virtual std::shared_ptr<SoundPlayer> audio_manager() = 0;
    // The process's state store; it outlives the dependencies object.
    virtual states::StateManager& state_manager() = 0;
};

// Why an action did not do what it names, where its handler can tell: fixed
// codes that the pages put into words.
namespace failure_reason {
inline constexpr std::string_view NO_AUDIO_OUTPUT = "no_audio_output";           // the output cannot be opened
inline constexpr std::string_view AUDIO_OFF = "audio_off";                       // the sound player is stopped
inline constexpr std::string_view MISSING_DEVICE = "missing_device";             // no device under the id
inline constexpr std::string_view DEVICE_NOT_CONNECTED = "device_not_connected"; // the device is not connected
inline constexpr std::string_view MISSING_ITEM = "missing_item";                 // the device has no such item
inline constexpr std::string_view MISSING_COMMAND = "missing_command";           // the kind has no such command
inline constexpr std::string_view ITEM_DISABLED = "item_disabled";               // the item is switched off for rules
inline constexpr std::string_view MISSING_STATE = "missing_state";               // no state under the id
} // namespace failure_reason

// The device commands a rule may send to a disabled item, so that a rule can
// enable it again: "enable_item", "disable_item", "toggle_item".
bool allowed_when_disabled(std::string_view method);

class ActionHandlers {
public:
    // The device registry must outlive the handlers. Every line goes to
    // `logger` (the rules engine's "rules_manager").
    ActionHandlers(devices::DeviceManager& device_manager, std::shared_ptr<ActionDependencies> dependencies,
        std::shared_ptr<spdlog::logger> logger);

    // May `action` run? True without asking when it has no condition groups
    // (or only empty ones) and when `evaluator` is null (a manual run);
    // otherwise the evaluator's verdict on its groups for `event`, which may
    // wait at a delay. The evaluator's errors reach the caller.
    boost::asio::awaitable<bool> action_conditions_pass(ConditionChecker* evaluator, events::EventPtr event,
        const Action& action) const;

    // Runs `action` with its kind's handler and answers the handler's verdict.
    // `chain_depth` is that of the trigger; a set-state action goes one deeper.
    // When the answer is false and the handler can tell why, `reason` (if
    // given, and kept alive by the caller until the await ends) is set to one
    // of the failure_reason codes; otherwise it is left alone.
    boost::asio::awaitable<bool> execute_action(const Action& action, std::int64_t chain_depth,
        std::string* reason = nullptr) const;

    boost::asio::awaitable<bool> execute_device_action(const DeviceCommandAction& action,
        std::string* reason = nullptr) const;
    boost::asio::awaitable<bool> execute_audio(const AudioAction& action, std::string* reason = nullptr) const;
    boost::asio::awaitable<bool> execute_notification(const NotificationAction& action) const;
    boost::asio::awaitable<bool> execute_set_state(const SetStateAction& action, std::int64_t chain_depth,
        std::string* reason = nullptr) const;

    const std::shared_ptr<spdlog::logger>& logger() const { return m_logger; }

private:
    devices::DeviceManager& m_device_manager;
    std::shared_ptr<ActionDependencies> m_dependencies;
    std::shared_ptr<spdlog::logger> m_logger;
};

} // namespace corvanta::rules
