/*
 * Wires the bus, the managers and the rules engine together, and takes them down again in a chosen
 * order. A context is created first and filled second; make_rules_manager() then builds the engine
 * on the finished context, and its caller stores the result with set_rules_manager(). Two locks
 * are in play: the context's own guards the late-made audio manager and the rules slot, while the
 * registry's guards the process-wide context and loop pointers.
 */
#include "app/app_context.h"

#include <stdexcept>
#include <utility>

#include "audio/audio_manager.h"
#include "awair/awair_device.h"
#include "core/logger.h"
#include "core/stay_awake_manager.h"
#include "devices/device_manager.h"
#include "devices/settings_accessor.h"
#include "events/event_bus.h"
#include "events/time_event_publisher.h"
#include "hue/hue_device.h"
#include "keyboard/keyboard_manager.h"
#include "pixoo/pixoo_device.h"
#include "rooms/room_service.h"
#include "rules/action_executor.h"
#include "rules/audio_sound_player.h"
#include "rules/evaluator.h"
#include "rules/rules_manager.h"
#include "states/state_manager.h"

namespace corvanta::app {

namespace {

// What rule actions need of the context. Held by the action executor, which
// the context itself owns through the rules manager, so it keeps only a weak
// reference back.
class ContextActions final : public rules::ActionDependencies {
public:
    explicit ContextActions(std::weak_ptr<AppContext> context)
        : m_context(std::move(context))
    {
    }

    // Goes through the context, so the first action that needs sound also creates the audio
    // manager. Each call wraps that one manager in a new player.
    std::shared_ptr<rules::SoundPlayer> audio_manager() override
    {
        return std::make_shared<rules::AudioSoundPlayer>(live()->audio_manager());
    }

    // The ownership taken by live() ends with this statement, so the reference holds only while
    // another owner keeps the context alive.
    states::StateManager& state_manager() override { return live()->state_manager(); }

private:
    // Turns the weak reference into ownership for the length of one call. An action that runs
    // after the context has died gets an exception instead of a null pointer.
    std::shared_ptr<AppContext> live() const
    {
        auto context = m_context.lock();
        if (!context)
            throw std::runtime_error("application context is gone");
        return context;
    }

    std::weak_ptr<AppContext> m_context;
};

// Holds owning pointers: a registered context or loop stays alive until it is replaced or the
// process ends, even after other owners let go.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<AppContext> runtime;
    std::shared_ptr<MainLoop> main_loop;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

std::shared_ptr<AppContext> AppContext::create(AppContextOptions options)
{
    // The constructor is private, which rules out make_shared. Since it has finished before the
    // parts are built, an exception from the build still runs the destructor, on a context whose
    // later members are null.
    std::shared_ptr<AppContext> context(new AppContext(std::move(options)));
    context->build_core_dependencies();
    return context;
}

AppContext::AppContext(AppContextOptions options)
    : m_options(std::move(options))
{
}

void AppContext::build_core_dependencies()
{
    m_event_bus = std::make_shared<events::EventBus>();
    m_time_event_publisher = std::make_unique<events::TimeEventPublisher>(*m_event_bus);
    // The builders must be registered before a device manager exists, because its device build
    // starts on a thread of its own.
    awair::register_awair_builder(devices::device_builders());
    hue::register_hue_builder(devices::device_builders());
    pixoo::register_pixoo_builder(devices::device_builders());
    // m_device_manager points at the manager in use either way; m_own_device_manager is filled
    // only for a private one. The shared one is not the context's to destroy.
    if (m_options.private_device_manager) {
        m_own_device_manager = std::make_unique<devices::DeviceManager>(
            *m_event_bus, devices::SettingsAccessor::instance(), devices::device_builders());
        m_device_manager = m_own_device_manager.get();
    } else {
        m_device_manager = &devices::DeviceManager::create_shared(*m_event_bus);
    }
    m_keyboard_manager = m_options.key_hook
        ? std::make_unique<keyboard::KeyboardManager>(*m_event_bus, m_options.key_hook)
        : std::make_unique<keyboard::KeyboardManager>(*m_event_bus);
    m_stay_awake_manager = m_options.power_inhibitor
        ? std::make_unique<core::StayAwakeManager>(m_options.power_inhibitor)
        : std::make_unique<core::StayAwakeManager>();
    m_state_manager = std::make_unique<states::StateManager>(*m_event_bus);
    // Reads the bus and the state manager above while it is built.
    m_room_manager = std::make_unique<rooms::RoomService>(*this);
}

// Rules go first, then event processing stops, and only then do the managers go. The bus object
// itself is released after this body, as a member declared ahead of the managers that were given
// references to it.
AppContext::~AppContext()
{
    {
        std::lock_guard lock(m_mutex);
        m_rules_manager.reset();
    }
    if (m_event_bus)
        m_event_bus->stop_processing();
    m_room_manager.reset();
    m_state_manager.reset();
    m_stay_awake_manager.reset();
    m_keyboard_manager.reset();
    // Stopped explicitly because the pointer is shared and another holder could keep the object
    // alive. It is null if nobody ever asked for audio.
    if (m_audio_manager)
        m_audio_manager->stop();
    m_own_device_manager.reset();
    m_time_event_publisher.reset();
}

std::shared_ptr<audio::AudioManager> AppContext::audio_manager()
{
    // Held across the creation so that two first readers get the same manager. The factory must
    // not call back into a method that takes this lock, since std::mutex is not recursive.
    std::lock_guard lock(m_mutex);
    if (!m_audio_manager) {
        m_audio_manager = m_options.make_audio_manager ? m_options.make_audio_manager()
                                                       : std::make_shared<audio::AudioManager>();
    }
    return m_audio_manager;
}

// Hands out a copy of the pointer, so a caller can finish its work with the manager even if the
// slot is cleared meanwhile.
std::shared_ptr<rules::RulesManager> AppContext::rules_manager() const
{
    std::lock_guard lock(m_mutex);
    return m_rules_manager;
}

void AppContext::set_rules_manager(std::shared_ptr<rules::RulesManager> manager)
{
    std::lock_guard lock(m_mutex);
    m_rules_manager = std::move(manager);
}

std::shared_ptr<rules::RulesManager> make_rules_manager(const std::shared_ptr<AppContext>& context)
{
    // The evaluator gets raw pointers into the context, so the engine must not be used once the
    // context is gone.
    auto evaluator = std::make_shared<rules::ConditionEvaluator>(rules::ConditionEvaluator::Sources{
        .device_manager = context->device_manager(), .state_manager = &context->state_manager()});
    auto executor = std::make_shared<rules::ActionExecutor>(*context->device_manager(),
        std::make_shared<ContextActions>(context), core::get_logger(rules::RulesManager::LOGGER_NAME));
    return std::make_shared<rules::RulesManager>(context->event_bus(),
        rules::RulesManager::Parts{.condition_evaluator = std::move(evaluator), .action_executor = std::move(executor)});
}

void set_runtime(std::shared_ptr<AppContext> context)
{
    std::lock_guard lock(registry().mutex);
    registry().runtime = std::move(context);
}

std::shared_ptr<AppContext> get_runtime()
{
    // The copy is made under the lock and keeps the context alive for the caller; it is null until
    // set_runtime() has run.
    std::lock_guard lock(registry().mutex);
    return registry().runtime;
}

void set_main_loop(std::shared_ptr<MainLoop> loop)
{
    std::lock_guard lock(registry().mutex);
    registry().main_loop = std::move(loop);
}

std::shared_ptr<MainLoop> get_main_loop()
{
    std::lock_guard lock(registry().mutex);
    return registry().main_loop;
}

} // namespace corvanta::app
