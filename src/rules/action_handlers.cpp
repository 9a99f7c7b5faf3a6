/*
 * Carries out one rule action at a time: execute_action picks the handler by the type held in the
 * action variant, and the handler does the work and answers true or false. Calls that may block
 * are packed into a function object and awaited on a worker, with results brought back through a
 * shared flag, while the coroutine itself resumes to judge them. Failure codes travel separately
 * through an optional string, which a handler fills only when it can name the cause. The condition
 * test is a separate step that the caller has to make first, since execute_action does not look at
 * conditions.
 */
#include "rules/action_handlers.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "core/worker_threads.h"
#include "devices/device.h"
#include "devices/device_manager.h"
#include "rules/executor_api.h"
#include "states/state_manager.h"
#include "util/value.h"

namespace corvanta::rules {

namespace asio = boost::asio;

namespace {

constexpr std::array<std::string_view, 3> ALLOW_WHEN_DISABLED = {"enable_item", "disable_item", "toggle_item"};

std::string describe(const std::exception& error) { return error.what(); }

// A null `reason` means that the caller does not want the code, so handlers can call this without
// testing the pointer.
void tell(std::string* reason, std::string_view why)
{
    if (reason)
        *reason = why;
}

// A list made up only of empty groups counts as having no conditions, so such an action runs
// without asking the evaluator.
bool has_conditions(const ConditionGroups& groups)
{
    return std::any_of(groups.begin(), groups.end(), [](const auto& group) { return !group.empty(); });
}

// Any non-cryptographic generator serves; each thread has its own.
std::size_t pick_index(std::size_t size)
{
    // The distribution includes both ends, so a size of 3 gives 0, 1 or 2. `size` must be at least
    // 1, because 0 - 1 would wrap to the largest std::size_t; execute_audio returns on an empty
    // list before it gets here.
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(generator);
}

} // namespace

bool allowed_when_disabled(std::string_view method)
{
    return std::find(ALLOW_WHEN_DISABLED.begin(), ALLOW_WHEN_DISABLED.end(), method) != ALLOW_WHEN_DISABLED.end();
}

ActionHandlers::ActionHandlers(devices::DeviceManager& device_manager,
    std::shared_ptr<ActionDependencies> dependencies, std::shared_ptr<spdlog::logger> logger)
    : m_device_manager(device_manager)
    , m_dependencies(std::move(dependencies))
    , m_logger(std::move(logger))
{
}

asio::awaitable<bool> ActionHandlers::action_conditions_pass(ConditionChecker* evaluator, events::EventPtr event,
    const Action& action) const
{
    const ConditionGroups& groups = conditions_of(action);
    if (!has_conditions(groups) || !evaluator)
        co_return true;
    co_return co_await evaluator->evaluate_conditions(std::move(event), groups);
}

asio::awaitable<bool> ActionHandlers::execute_action(const Action& action, std::int64_t chain_depth,
    std::string* reason) const
{
    // The handlers are awaited inside the try block, so errors raised after their own catch
    // blocks, for example by is_connected() or output_unavailable(), still end here as a logged
    // false.
    try {
        // The variant holds one of the four kinds, so every action has its handler.
        if (const auto* set_state = std::get_if<SetStateAction>(&action))
            co_return co_await execute_set_state(*set_state, chain_depth, reason);
        if (const auto* device = std::get_if<DeviceCommandAction>(&action))
            co_return co_await execute_device_action(*device, reason);
        if (const auto* notification = std::get_if<NotificationAction>(&action))
            co_return co_await execute_notification(*notification);
        co_return co_await execute_audio(std::get<AudioAction>(action), reason);
    } catch (const std::exception& error) {
        // A cancelled wait in a handler is a std::exception too and becomes a plain false, so the
        // cancellation that run_action_at_index passes on can only come from the condition test.
        m_logger->error("Error executing action {}: {}", qualified_name(type_of(action)), describe(error));
    }
    co_return false;
}

asio::awaitable<bool> ActionHandlers::execute_device_action(const DeviceCommandAction& action,
    std::string* reason) const
{
    // Declared outside the try block because the search for a reason at the end needs them after
    // an exception as well.
    std::shared_ptr<devices::Device> device;
    bool has_item = true;
    try {
        device = m_device_manager.get_device(action.device_id());
        if (!device) {
            m_logger->warn("Device not found: {}", action.device_id());
            tell(reason, failure_reason::MISSING_DEVICE);
            co_return false;
        }
        // A missing item stops nothing here (the device logs it); the device decides.
        auto item = device->get_item(action.item_id());
        has_item = item != nullptr;
        // For a disabled item "enable_item" still goes through, while a method outside the allowed
        // list ends here before the command is even looked up. A missing item is not treated as
        // disabled.
        if (item && !item->is_enabled && !allowed_when_disabled(action.method())) {
            m_logger->info("Blocked command for disabled item {}: {}", action.item_id(), action.method());
            tell(reason, failure_reason::ITEM_DISABLED);
            co_return false;
        }
        const devices::CommandEntry* command = device->find_command_entry(action.method());
        if (!command) {
            // Set before the throw: the catch block below only logs, and the later search for a
            // reason leaves a code that is already set alone.
            tell(reason, failure_reason::MISSING_COMMAND);
            throw std::invalid_argument("Device " + device->id() + " has no command " +
                util::repr_string(action.method()));
        }
        // Runs before the handler, so an exception from the check keeps the command from being
        // started.
        devices::check_command_arguments(*command, action.parameters());
        // The handler gets copies it can own while it is suspended; the action keeps its values
        // for the warning below.
        std::string item_id = action.item_id();
        util::Value parameters = action.parameters();
        const bool done = co_await command->handler(device, std::move(item_id), std::move(parameters));
        if (done)
            co_return true;
        m_logger->warn("Device command failed: {}.{}({}, {})", action.device_id(), action.method(),
            action.item_id(), util::to_str(action.parameters()));
    } catch (const std::exception& error) {
        m_logger->error("Error executing device command action: {}", describe(error));
    }
    // A command the device refused or failed: what the hub can see of why.
    if (reason && reason->empty() && device) {
        // When the item is missing and the device is also disconnected, the missing item is
        // reported. If neither holds, the reason stays empty and the caller gets a bare false.
        if (!has_item)
            tell(reason, failure_reason::MISSING_ITEM);
        else if (!device->is_connected())
            tell(reason, failure_reason::DEVICE_NOT_CONNECTED);
    }
    co_return false;
}

asio::awaitable<bool> ActionHandlers::execute_audio(const AudioAction& action, std::string* reason) const
{
    std::shared_ptr<SoundPlayer> player;
    try {
        player = m_dependencies->audio_manager();
        if (!player)
            throw std::runtime_error("no sound player");
        if (!player->is_running()) {
            m_logger->warn("Audio manager is not running, skipping audio action");
            tell(reason, failure_reason::AUDIO_OFF);
            co_return false;
        }
        std::vector<std::string> file_ids = action.file_ids();
        // Nothing to play counts as failure, without a reason code.
        if (file_ids.empty())
            co_return false;
        // Reduces the list to one entry, which also decides `blocking` below: three files in
        // RANDOM mode become one non-blocking request, while in another mode they become three
        // blocking ones.
        if (action.playback_mode() == PlaybackMode::RANDOM)
            file_ids = {file_ids[pick_index(file_ids.size())]};

        // One sound is only handed over; a list plays one sound after another.
        const bool blocking = file_ids.size() > 1;
        bool all_accepted = true;
        for (const std::string& file_id : file_ids) {
            // Shared with the request, so the flag outlives whichever of the two sides ends first.
            // It starts as false, so only an explicit yes from the player counts as accepted.
            auto accepted = std::make_shared<bool>(false);
            // Named, not a temporary of the co_await expression: g++ 12 mishandles those.
            std::function<void()> request = [player, file_id, blocking, accepted] {
                *accepted = player->play_sound(file_id, blocking);
            };
            // Waiting for each request before making the next keeps the sounds in list order and
            // leaves the loop free during a blocking one.
            co_await core::run_on_worker_pool(std::move(request));
            // The first refusal ends the list: if the second of three sounds is refused, the third
            // is never requested and the action fails, although the first was accepted.
            if (!*accepted) {
                all_accepted = false;
                break;
            }
        }
        if (all_accepted)
            co_return true;
    } catch (const std::exception& error) {
        m_logger->error("Error executing audio: {}", describe(error));
    }
    // A sound that did not play for want of an output says so; other refusals
    // (no such record, an unreadable file) have no word of their own here.
    if (player && player->output_unavailable())
        tell(reason, failure_reason::NO_AUDIO_OUTPUT);
    co_return false;
}

// Writes the message to the log and awaits nothing, so it runs through without giving other tasks
// a turn.
asio::awaitable<bool> ActionHandlers::execute_notification(const NotificationAction& action) const
{
    try {
        m_logger->info("Notification ({}): {}", action.notification_type(), action.message());
        co_return true;
    } catch (const std::exception& error) {
        m_logger->error("Error executing notification: {}", describe(error));
    }
    co_return false;
}

asio::awaitable<bool> ActionHandlers::execute_set_state(const SetStateAction& action, std::int64_t chain_depth,
    std::string* reason) const
{
    // Set on the database worker, read here once the work is back.
    auto missing = std::make_shared<bool>(false);
    try {
        // The store writes the state's row inside these calls: off the loop.
        std::function<void()> apply = [dependencies = m_dependencies, state_id = action.state_id(), op = action.op(),
                         value = action.value(), amount = action.amount(), depth = chain_depth + 1, missing] {
            // The existence test comes before the change in the same job, so the flag is already
            // set if the change then throws.
            states::StateManager& store = dependencies->state_manager();
            *missing = store.get_state(state_id) == nullptr;
            switch (op) {
            case SetStateOp::TOGGLE:
                store.toggle(state_id, depth);
                break;
            case SetStateOp::INCREMENT:
                store.increment(state_id, amount, depth);
                break;
            case SetStateOp::DECREMENT:
                // Decrement is an increment by the negated amount: 5 becomes -5, and -5 becomes 5.
                // The smallest 64-bit value has no positive counterpart, and negating it would be
                // undefined behaviour, so it is refused.
                if (amount == std::numeric_limits<std::int64_t>::min())
                    throw std::overflow_error("decrement amount out of range: " + std::to_string(amount));
                store.increment(state_id, -amount, depth);
                break;
            case SetStateOp::SET:
                store.set_value(state_id, value, depth);
                break;
            }
        };
        co_await core::run_on_database_worker(std::move(apply));
        co_return true;
    } catch (const std::exception& error) {
        m_logger->error("Error executing set_state action: {}", describe(error));
    }
    // Reached only after an exception; a change that went through has already answered true.
    if (*missing)
        tell(reason, failure_reason::MISSING_STATE);
    co_return false;
}

} // namespace corvanta::rules
