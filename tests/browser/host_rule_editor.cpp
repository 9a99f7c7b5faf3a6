// The rule editor page in the browser host: the rule pages' views, the real
// rule editor group (for the editor's own calls) saving to the host's
// database and a real rules manager
// (condition evaluator and action executor over the host's fake devices),
// the real states group, and a keyboard manager on a fake key hook.
//
// Ops of its own:
//   {"op": "keyboard", "running": bool}                  starts or stops the keyboard manager
//   {"op": "press_key", "key_code": n, "key_name": text}  one key-down through the hook
//   {"op": "add_state", "name": text, "state_type": "bool" | "int" | "str", "default": value}
//                                                        a state (kept when one has the name); replies its id
//   {"op": "state_value", "name": text}                  the state's value as JSON text
//   {"op": "rule_json", "name": text}                    the stored rule's events, conditions and actions
//   {"op": "sound_output", "available": bool}            without an output every sound fails as the
//                                                        player's does ("Playback failed: no audio device: …")
//   {"op": "smart_home", "running": bool}                starts or stops the bus's dispatch, as the
//                                                        dashboard's Smart home switch does
// Every fixture op stops the keyboard manager, forgets the stored rules, in
// the database and the rules manager, gives the sounds their output back and
// the bus its dispatch.
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "audio/audio_manager.h"
#include "core/logger.h"
#include "data/rule_record.h"
#include "devices/device_manager.h"
#include "events/event_bus.h"
#include "events/event_type.h"
#include "fakes/fake_key_hook.h"
#include "keyboard/keyboard_manager.h"
#include "rules/action_executor.h"
#include "rules/action_handlers.h"
#include "rules/evaluator.h"
#include "rules/rules_manager.h"
#include "rules/sound_player.h"
#include "states/state_manager.h"
#include "ui/page_api.h"
#include "ui/page_services.h"
#include "util/json_text.h"
#include "views/rule_pages.h"

#include "browser/host_extension.h"
#include "browser/host_states.h"

namespace corvanta::browser_host {
namespace {

using util::Value;

// Whether the sounds have an output (the "sound_output" op).
std::atomic<bool> g_sound_output{true};

// The page under test plays no sound: every sound counts as played, or, with
// no output, fails as the real player's does.
class SilentPlayer final : public rules::SoundPlayer {
public:
    bool is_running() const override { return true; }
    bool play_sound(const std::string&, bool) override
    {
        if (!g_sound_output)
            throw audio::PlaybackError("Playback failed: no audio device: none in the browser host");
        return true;
    }
    bool output_unavailable() const override { return !g_sound_output; }
};

class HostActions final : public rules::ActionDependencies {
public:
    explicit HostActions(std::shared_ptr<states::StateManager> states)
        : m_states(std::move(states))
    {
    }
    std::shared_ptr<rules::SoundPlayer> audio_manager() override { return std::make_shared<SilentPlayer>(); }
    states::StateManager& state_manager() override { return *m_states; }

private:
    std::shared_ptr<states::StateManager> m_states;
};

// The editor's calls go to the real group; the rule list's follow-up calls,
// the pack export and the update start stay with the recording fake that the
// other pages' tests read.
class EditorCalls final : public ui::RuleEditorCalls {
public:
    EditorCalls(std::shared_ptr<ui::RuleEditorCalls> real, std::shared_ptr<ui::RuleEditorCalls> fake)
        : m_real(std::move(real))
        , m_fake(std::move(fake))
    {
    }
    Value key_recording(const Value& timeout) override { return m_real->key_recording(timeout); }
    Value get_trigger_devices() override { return m_real->get_trigger_devices(); }
    Value get_action_devices() override { return m_real->get_action_devices(); }
    Value get_trigger_items(const Value& device_id) override { return m_real->get_trigger_items(device_id); }
    Value get_action_items(const Value& device_id) override { return m_real->get_action_items(device_id); }
    Value get_item_triggers(const Value& device_id, const Value& item_id) override
    {
        return m_real->get_item_triggers(device_id, item_id);
    }
    Value get_item_commands(const Value& device_id, const Value& item_id) override
    {
        return m_real->get_item_commands(device_id, item_id);
    }
    Value save_rule(const Value& rule_data) override { return m_real->save_rule(rule_data); }
    Value test_rule_actions(const Value& rule_id) override { return m_real->test_rule_actions(rule_id); }
    Value delete_rule(const Value& rule_id) override { return m_fake->delete_rule(rule_id); }
    Value copy_rule(const Value& rule_id) override { return m_fake->copy_rule(rule_id); }
    Value toggle_rule(const Value& rule_id, const Value& enable) override { return m_fake->toggle_rule(rule_id, enable); }
    Value export_rules_pack() override { return m_fake->export_rules_pack(); }
    Value run_update(const Value& installer_url, const Value& filename) override
    {
        return m_fake->run_update(installer_url, filename);
    }

private:
    std::shared_ptr<ui::RuleEditorCalls> m_real;
    std::shared_ptr<ui::RuleEditorCalls> m_fake;
};

// What the extension keeps for the life of the host process.
struct RuleEditorHost {
    std::shared_ptr<testing::FakeKeyHook> hook = std::make_shared<testing::FakeKeyHook>();
    std::shared_ptr<keyboard::KeyboardManager> keyboard;
    std::shared_ptr<states::StateManager> states;
    std::shared_ptr<rules::RulesManager> rules;
    events::EventBus* bus = nullptr;
    std::weak_ptr<ui::PageApi> api; // set once the page API object exists
};

std::shared_ptr<RuleEditorHost> g_host;

void setup(HostEnv& env)
{
    auto host = std::make_shared<RuleEditorHost>();
    host->bus = &env.bus;
    host->keyboard = std::make_shared<keyboard::KeyboardManager>(env.bus, host->hook);
    host->states = host_state_manager(env.bus);
    auto evaluator = std::make_shared<rules::ConditionEvaluator>(
        rules::ConditionEvaluator::Sources{.device_manager = &env.devices, .state_manager = host->states.get()});
    auto executor = std::make_shared<rules::ActionExecutor>(env.devices, std::make_shared<HostActions>(host->states),
        core::get_logger(rules::RulesManager::LOGGER_NAME));
    host->rules = std::make_shared<rules::RulesManager>(
        env.bus, rules::RulesManager::Parts{.condition_evaluator = evaluator, .action_executor = executor});

    std::weak_ptr<rules::RulesManager> rules = host->rules;
    auto real = ui::rule_editor_calls(ui::RuleEditorParts{
        .device_manager = env.devices,
        .keyboard_manager = *host->keyboard,
        .event_bus = env.bus,
        .rules_manager = [rules] { return rules.lock(); },
        .main_window = [] { return std::optional<ui::DialogParent>(); },
        // Never reached: these calls go to the fake (EditorCalls).
        .write_pack = [](const util::ByteSink&) { throw std::logic_error("pack export goes to the fake group"); },
        .run_app_update = [](const std::string&, const std::string&) -> Value {
            throw std::logic_error("update start goes to the fake group");
        },
        .publish_to_pages = [weak_host = std::weak_ptr<RuleEditorHost>(host)](const std::string& script) {
            const auto held = weak_host.lock();
            if (const auto api = held ? held->api.lock() : nullptr)
                api->forwarder().publish_script(script);
        },
    });
    env.services.rule_editor = std::make_shared<EditorCalls>(std::move(real), env.services.rule_editor);
    env.services.states = ui::state_calls(host->states);
    env.views.merge(views::rule_page_views());
    g_host = host;
}

// Another extension may have removed the rows already: the rules manager
// forgets every rule it lists as well.
void forget_rules()
{
    for (const auto& row : data::Rule::all()) {
        g_host->rules->delete_rule(row.id);
        row.remove();
    }
    for (const auto type : events::ALL_EVENT_TYPES)
        for (const auto& rule : g_host->rules->listed_rules(type))
            g_host->rules->delete_rule(rule->id());
}

std::optional<std::string> op(const std::string& name, const Value& request)
{
    if (name == "keyboard") {
        if (request.at("running").get<bool>())
            g_host->keyboard->start();
        else
            g_host->keyboard->stop();
        return "";
    }
    if (name == "press_key") {
        g_host->hook->press(platform::KeyDown{
            .scan_code = request.at("key_code").get<int>(), .name = request.at("key_name").get<std::string>()});
        return "";
    }
    if (name == "add_state") {
        const std::string state_name = request.at("name");
        auto state = g_host->states->get_state_by_name(state_name);
        if (!state)
            state = g_host->states->create_state(state_name,
                states::parse_state_type(request.at("state_type").get<std::string>()), request.value("default", Value()));
        return state->id;
    }
    if (name == "smart_home") {
        if (request.at("running").get<bool>())
            g_host->bus->start_processing();
        else
            g_host->bus->stop_processing();
        return "";
    }
    if (name == "sound_output") {
        g_sound_output = request.at("available").get<bool>();
        return "";
    }
    if (name == "state_value") {
        auto state = g_host->states->get_state_by_name(request.at("name").get<std::string>());
        if (!state)
            throw std::invalid_argument("no such state");
        return util::dump_json(state->value, {.compact = true});
    }
    if (name == "rule_json") {
        for (const auto& row : data::Rule::all()) {
            if (row.name != request.at("name").get<std::string>())
                continue;
            return util::dump_json(Value{{"events", row.events.value_or(Value())},
                {"conditions", row.conditions}, {"actions", row.actions.value_or(Value())}});
        }
        throw std::invalid_argument("no such rule");
    }
    return std::nullopt;
}

const bool registered = register_host_extension({
    .name = "rule_editor",
    .setup = setup,
    .started = [](const std::shared_ptr<ui::PageApi>& api) { g_host->api = api; },
    .fixture = [](const Value&) {
        g_host->keyboard->stop();
        g_host->bus->start_processing();
        forget_rules();
        g_sound_output = true;
    },
    .op = op,
});

} // namespace
} // namespace corvanta::browser_host
