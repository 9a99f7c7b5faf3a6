// The rule editor group: the editor's pickers, rule saves, the rules list's
// follow-up calls that bring the running rules manager in step with rows the
// web views changed, key recording, the rules-pack export and the update
// start.
//
// A test run answers its execution id at once. When its actions have ended
// the open pages get a "rule_test_result" notice beside the rule-executed
// event: {"type", "execution_id", "success", "failed": [{"index", "reason"?}]},
// the reason a failure_reason code where the hub knows one, so the page can
// name each failed action and say why (also while Smart home is off, when
// no event reaches the pages).
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/clock.h"
#include "core/logger.h"
#include "data/rule_record.h"
#include "devices/device_manager.h"
#include "events/event_bus.h"
#include "events/validation_error.h"
#include "keyboard/keyboard_manager.h"
#include "rules/rule.h"
#include "rules/rule_completeness.h"
#include "rules/rule_storage.h"
#include "rules/rules_manager.h"
#include "ui/page_services.h"
#include "util/atomic_file.h"
#include "util/json_text.h"
#include "util/unicode.h"
#include "util/uuid.h"

namespace corvanta::ui {

namespace {

// The columns a rule save writes; a rolled-back update writes them back.
const std::vector<std::string> RULE_COLUMNS{
    "name", "description", "group", "is_enabled", "rule_version", "events", "actions", "conditions"};

const char* const PACK_PREFIX = "tarnwick_rules_";

const char* const PACK_SUFFIX = ".twpack";

std::string text_of(const Value& value)
{
    return value.is_string() ? value.get<std::string>() : util::to_str(value);
}

// A rule id from the page: trimmed, and in the canonical form the rules
// manager keys its rules by when it reads as a UUID.
std::string rule_id_of(const Value& value)
{
    const std::string trimmed = util::strip(text_of(value));
    const auto uuid = util::Uuid::try_parse(trimmed);
    return uuid ? uuid->str() : trimmed;
}

Value failure(const std::string& error) { return Value{{"success", false}, {"error", error}}; }

// "tarnwick_rules_20260115_093000.twpack" for 09:30:00 UTC on 15 January 2026.
std::string suggested_pack_name(const util::Timestamp& now)
{
    const auto t = now.to_utc().civil();
    return fmt::format("{}{:04}{:02}{:02}_{:02}{:02}{:02}{}", PACK_PREFIX, t.year, t.month, t.day, t.hour, t.minute,
        t.second, PACK_SUFFIX);
}

// One key recording: the first key press the bus hands out fills it.
struct KeyRecording {
    std::mutex mutex;
    std::optional<Value> key; // guarded by mutex
    util::ManualResetEvent filled;

    void offer(const events::Event& event)
    {
        {
            std::lock_guard lock(mutex);
            if (key)
                return;
            key = events::to_json_mapping(event, true);
        }
        filled.set();
    }

    Value take()
    {
        std::lock_guard lock(mutex);
        return *key;
    }
};

// The refusal of a save whose part cannot run as it stands.
const char* incomplete_text(rules::RulePart part)
{
    switch (part) {
    case rules::RulePart::TRIGGER: return "A trigger is incomplete";
    case rules::RulePart::CONDITION: return "A condition is incomplete";
    case rules::RulePart::ACTION: return "An action is incomplete";
    }
    return "A part of the rule is incomplete";
}

// The end of one test run, filled once on the loop thread.
// The notice of a finished test run, as a script for the pages.
std::string test_result_script(const std::string& execution_id, const rules::ExecutionResult& result)
{
    Value failed = Value::array();
    for (const auto& action : result.action_results) {
        if (!action.index || action.success.value_or(false))
            continue;
        Value entry{{"index", *action.index}};
        if (const auto reason = result.failure_reasons.find(*action.index); reason != result.failure_reasons.end())
            entry["reason"] = reason->second;
        failed.push_back(std::move(entry));
    }
    bool success = false;
    try {
        success = result.success().value_or(false);
    } catch (const std::exception&) {
        // a result that cannot tell its outcome counts as failed, as announced
    }
    const Value notice{{"type", "rule_test_result"}, {"execution_id", execution_id}, {"success", success},
        {"failed", std::move(failed)}};
    return "window.eventBus && window.eventBus.publish(" + util::dump_json(notice, {.compact = true}) + ");";
}

class RuleEditorService final : public RuleEditorCalls {
public:
    explicit RuleEditorService(RuleEditorParts parts)
        : m_parts(std::move(parts))
        , m_clock(m_parts.clock ? *m_parts.clock : core::SystemClock::instance())
        , m_logger(core::get_logger("app"))
    {
    }

    // ---- key recording ------------------------------------------------------

    Value key_recording(const Value& timeout) override
    {
        // Key presses reach the bus's handlers only while it dispatches, that
        // is while Smart home is on; a recording would wait for nothing.
        if (!m_parts.event_bus.processing())
            return Value{{"error", "activate smart home first"}};
        if (!m_parts.keyboard_manager.running())
            return Value{{"error", "activate keyboard first in settings"}};
        const double seconds = std::max(0.0, util::to_float(timeout));
        std::unique_lock recording(m_recording_lock, std::try_to_lock);
        if (!recording.owns_lock())
            return Value{{"error", "already recording a key"}};

        auto cell = std::make_shared<KeyRecording>();
        const events::EventHandler handler("RuleEditor.key_recording", [cell](const events::EventPtr& event) {
            cell->offer(*event);
        });
        struct Subscription {
            events::EventBus& bus;
            const events::EventHandler& handler;
            std::unique_lock<std::mutex>& recording;
            // The lock first, so a new recording can start while this one
            // still waits for a handler call under way to end.
            ~Subscription()
            {
                recording.unlock();
                bus.unsubscribe(events::EventType::KEY_PRESS, handler);
            }
        } subscription{m_parts.event_bus, handler, recording};
        m_parts.event_bus.subscribe(events::EventType::KEY_PRESS, handler);

        if (!cell->filled.wait_for(std::chrono::duration<double>(seconds)))
            return Value{{"error", "timeout - no key recorded"}};
        return cell->take();
    }

    // ---- look-ups -------------------------------------------------------------

    Value get_trigger_devices() override { return devices().get_trigger_devices(); }
    Value get_action_devices() override { return devices().get_action_devices(); }
    Value get_trigger_items(const Value& device_id) override
    {
        return devices().get_trigger_items(text_of(device_id));
    }
    Value get_action_items(const Value& device_id) override
    {
        return devices().get_action_items(text_of(device_id));
    }
    Value get_item_triggers(const Value& device_id, const Value& item_id) override
    {
        return devices().get_item_triggers(text_of(device_id), text_of(item_id));
    }
    Value get_item_commands(const Value& device_id, const Value& item_id) override
    {
        return devices().get_item_commands(text_of(device_id), text_of(item_id));
    }

    // ---- rules ------------------------------------------------------------------

    Value save_rule(const Value& rule_data) override
    {
        try {
            return save(rule_data);
        } catch (const events::ValidationError& error) {
            return failure(error.what());
        } catch (const std::exception& error) {
            m_logger->error("Failed to save rule: {}", error.what());
            return failure(error.what());
        }
    }

    Value delete_rule(const Value& rule_id) override
    {
        try {
            rules_manager()->delete_rule(rule_id_of(rule_id));
            return Value{{"success", true}, {"message", "Rule deleted successfully"}};
        } catch (const std::exception& error) {
            m_logger->error("Failed to delete rule: {}", error.what());
            return failure(error.what());
        }
    }

    Value copy_rule(const Value& rule_id) override
    {
        try {
            const auto row = data::Rule::find(rule_id_of(rule_id));
            if (!row)
                return failure("Not found");
            auto rule = std::make_shared<rules::Rule>(rules::Rule::from_row(*row, m_clock));
            rules_manager()->add_rule(rule);
            return Value{{"success", true}, {"rule_id", rule->id()}};
        } catch (const std::exception& error) {
            m_logger->error("Failed to copy rule into manager: {}", error.what());
            return failure(error.what());
        }
    }

    Value toggle_rule(const Value& rule_id, const Value& enable) override
    {
        try {
            const std::string id = rule_id_of(rule_id);
            const bool on = util::truthy(enable);
            const auto manager = rules_manager();
            if (on)
                manager->enable_rule(id);
            else
                manager->disable_rule(id);
            m_logger->info("[toggle_rule] pywebview: rule {} enable={}", id, on ? "True" : "False");
            return Value{{"success", true}};
        } catch (const std::exception& error) {
            m_logger->error("Failed to toggle rule: {}", error.what());
            return failure(error.what());
        }
    }

    Value test_rule_actions(const Value& rule_id) override
    {
        const auto manager = rules_manager();
        const auto rule = manager->get_rule(rule_id_of(rule_id));
        if (!rule)
            return nullptr;
        // The id is known only once the run has started; the run may end first.
        struct Run {
            std::mutex mutex;
            std::optional<std::string> id;
            std::optional<rules::ExecutionResult> early;
        };
        auto run = std::make_shared<Run>();
        const auto publish = m_parts.publish_to_pages;
        const auto tell = [publish](const std::string& id, const rules::ExecutionResult& result) {
            if (publish)
                publish(test_result_script(id, result));
        };
        const std::string execution_id
            = manager->execute_actions(rule, [run, tell](const rules::ExecutionResult& result) {
                  std::unique_lock lock(run->mutex);
                  if (!run->id) {
                      run->early = result;
                      return;
                  }
                  const std::string id = *run->id;
                  lock.unlock();
                  tell(id, result);
              });
        std::optional<rules::ExecutionResult> early;
        {
            std::lock_guard lock(run->mutex);
            run->id = execution_id;
            early = std::move(run->early);
        }
        if (early)
            tell(execution_id, *early);
        return execution_id;
    }

    // ---- export and update ----------------------------------------------------

    Value export_rules_pack() override
    {
        const auto parent = m_parts.main_window ? m_parts.main_window() : std::nullopt;
        if (!parent || !parent->host)
            return failure("Save dialog unavailable");

        platform::SaveDialogSetup setup;
        setup.suggested_name = suggested_pack_name(m_clock.utc_now());
        setup.file_types = {
            {"Tarnwick rules pack (*.twpack)", {"*.twpack"}},
            {"All files (*.*)", {"*"}},
        };
        std::optional<std::string> chosen;
        try {
            chosen = parent->host->save_file_dialog(parent->window, setup);
        } catch (const std::exception& error) {
            m_logger->error("export_rules_pack dialog failed: {}", error.what());
            return failure(error.what());
        }
        if (!chosen || chosen->empty())
            return Value{{"success", false}, {"cancelled", true}};

        try {
            if (!m_parts.write_pack)
                throw std::runtime_error("Rules packs are not available");
            // Written beside the chosen file, never held whole: the old file
            // is replaced whole or stays as it was.
            util::write_file_atomically(*chosen, [this](const util::ByteSink& write) { m_parts.write_pack(write); });
            return Value{{"success", true}, {"path", *chosen}};
        } catch (const std::exception& error) {
            m_logger->error("export_rules_pack write failed: {}", error.what());
            return failure(error.what());
        }
    }

    Value run_update(const Value& installer_url, const Value& filename) override
    {
        if (!m_parts.run_app_update)
            throw std::runtime_error("The update service is not available");
        return m_parts.run_app_update(text_of(installer_url), text_of(filename));
    }

private:
    devices::DeviceManager& devices() { return m_parts.device_manager; }

    std::shared_ptr<rules::RulesManager> rules_manager() const
    {
        auto manager = m_parts.rules_manager ? m_parts.rules_manager() : nullptr;
        if (!manager)
            throw std::runtime_error("The rules manager is not running");
        return manager;
    }

    // Checks the rule and hands it to the running rules manager before its row
    // is written; when the engine step fails after the write, the row goes
    // back to what it was, so the database and the engine never part.
    Value save(const Value& rule_data)
    {
        if (!rule_data.is_object())
            throw std::invalid_argument("Rule data must be an object");
        const auto given = [&](const char* key) { return rule_data.contains(key) && util::truthy(rule_data[key]); };
        if (!given("name"))
            return failure("Rule name is required");
        if (!given("events"))
            return failure("At least one trigger is required");
        if (!given("actions"))
            return failure("At least one action is required");

        auto rule = std::make_shared<rules::Rule>(rules::Rule::from_json(rule_data, m_clock));
        if (const auto part = rules::first_incomplete_part(*rule))
            return failure(incomplete_text(*part));
        const bool is_update = rule_data.contains("id") && util::truthy(rule_data["id"]);

        if (data::Rule::name_exists(rule->name(), is_update ? std::optional<std::string_view>(rule->id()) : std::nullopt))
            return Value{{"success", false}, {"error_code", "rule_name_exists"}, {"params", {{"name", rule->name()}}}};

        const auto previous_row = data::Rule::find(rule->id());
        const auto previous_held = rules_manager()->get_rule(rule->id());
        rules::save_to_database(*rule);
        try {
            const auto manager = rules_manager();
            if (is_update)
                manager->update_rule(rule);
            else
                manager->add_rule(rule);
        } catch (const std::exception&) {
            roll_back(rule, previous_row, previous_held);
            throw;
        }
        return Value{{"success", true}, {"rule_id", rule->id()}, {"message", "Rule saved successfully"}};
    }

    // Puts the rule's row, and the rules manager's record where one still
    // runs, back as they were before the save. A failure to do so is logged;
    // the save's own failure is what the page hears of.
    void roll_back(const rules::RulePtr& rule, const std::optional<data::Rule>& previous_row,
        const rules::RulePtr& previous_held)
    {
        try {
            if (previous_row) {
                data::Rule row = *previous_row;
                row.save(RULE_COLUMNS);
            } else if (const auto written = data::Rule::find(rule->id())) {
                written->remove();
            }
        } catch (const std::exception& error) {
            m_logger->error("Failed to roll back rule {}: {}", rule->id(), error.what());
        }
        try {
            const auto manager = m_parts.rules_manager ? m_parts.rules_manager() : nullptr;
            if (!manager)
                return;
            if (previous_held)
                manager->update_rule(previous_held);
            else if (manager->get_rule(rule->id()) == rule)
                manager->delete_rule(rule->id());
        } catch (const std::exception& error) {
            m_logger->error("Failed to restore rule {} in the rules manager: {}", rule->id(), error.what());
        }
    }

    RuleEditorParts m_parts;
    const core::Clock& m_clock;
    std::shared_ptr<spdlog::logger> m_logger;
    std::mutex m_recording_lock; // held for the whole of one key recording
};

} // namespace

std::shared_ptr<RuleEditorCalls> rule_editor_calls(RuleEditorParts parts)
{
    return std::make_shared<RuleEditorService>(std::move(parts));
}

} // namespace corvanta::ui
