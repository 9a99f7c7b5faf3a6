/*
 * Exercises the application context and main loop with their real managers, replacing only the
 * keyboard hook and the data folder. The fixture prepares a database, then cases build a context,
 * give it a rules manager and create a loop over both. Events are published on the context's bus
 * and their effects are polled for, since they need not be there when publish returns. The last
 * case stands apart from the fixture and checks the process-wide registry.
 */
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/main_loop.h"
#include "audio/audio_manager.h"
#include "data/database.h"
#include "devices/device_manager.h"
#include "devices/settings_accessor.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "fakes/fake_key_hook.h"
#include "keyboard/keyboard_manager.h"
#include "media/startup_database.h"
#include "rules/rule.h"
#include "rules/rule_storage.h"
#include "rules/rules_manager.h"
#include "states/state_manager.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "util/json_text.h"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;

// Each case starts from a fresh data folder with a set-up database, as the
// program has it when the context is built.
class AppContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database has to exist before the settings are refreshed from it.
        ASSERT_TRUE(media::setup_database());
        devices::SettingsAccessor::instance().refresh_settings();
    }
    // Fixture members are destroyed after TearDown, so the connection is closed while the
    // temporary home still exists.
    void TearDown() override { data::close_connection(); }

    std::shared_ptr<AppContext> build()
    {
        // The fake hook keeps the tests off the real keyboard, and the private device manager is
        // asked for so that cases do not share one.
        return AppContext::create(AppContextOptions{
            .private_device_manager = true, .key_hook = std::make_shared<testing::FakeKeyHook>()});
    }

    testing::TempHome m_home;
};

// Polls `done` until it holds or a generous limit passes.
template <class Done>
bool eventually(Done done)
{
    // 500 rounds of 10 ms make at least 5 seconds. The check after the loop catches a change that
    // arrives during the last sleep.
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST_F(AppContextTest, builds_every_manager_and_tears_down_cleanly)
{
    auto context = build();
    ASSERT_NE(context->device_manager(), nullptr);
    EXPECT_FALSE(context->rules_manager());
    EXPECT_FALSE(context->event_bus().processing());

    // The audio manager comes with its first reader and stays the same one.
    auto audio = context->audio_manager();
    EXPECT_EQ(audio, context->audio_manager());
    EXPECT_FALSE(audio->running());

    context->set_rules_manager(make_rules_manager(context));
    auto loop = MainLoop::create(context, context->rules_manager(), devices::SettingsAccessor::instance());
    EXPECT_EQ(loop->rules_manager(), context->rules_manager());

    // Start and stop are idempotent, and the loop goes through several cycles.
    loop->stop();
    // The second cycle shows that a stopped loop can be started again; the doubled calls show that
    // repeating start or stop changes nothing.
    for (int cycle = 0; cycle < 2; ++cycle) {
        loop->start();
        loop->start();
        EXPECT_TRUE(loop->is_running());
        EXPECT_TRUE(context->event_bus().processing());
        loop->stop();
        loop->stop();
        EXPECT_FALSE(loop->is_running());
        EXPECT_FALSE(context->event_bus().processing());
        EXPECT_FALSE(context->keyboard_manager().running());
        EXPECT_FALSE(audio->running());
    }

    context->set_rules_manager(nullptr);
    EXPECT_FALSE(context->rules_manager());
    loop.reset();
    context.reset();
}

TEST_F(AppContextTest, a_stored_rule_runs_through_the_real_engine)
{
    auto context = build();
    const auto lamp = context->state_manager().create_state("Lamp", states::StateType::BOOL, util::Value(false));

    util::Value mapping = util::parse_json(R"({"name": "Key lights the lamp",
        "events": [{"type": "key_press", "key_code": 65}],
        "actions": [{"type": "set_state", "op": "set", "value": true}]})");
    // The id is known only once the state has been created, so it is added to the parsed mapping
    // afterwards.
    mapping["actions"][0]["state_id"] = lamp->id;
    rules::Rule rule = rules::Rule::from_json(mapping);
    // The rule is stored before the rules manager is made, so the engine can only get it from the
    // database.
    rules::save_to_database(rule);

    context->set_rules_manager(make_rules_manager(context));
    auto loop = MainLoop::create(context, context->rules_manager(), devices::SettingsAccessor::instance());
    loop->start();

    context->event_bus().publish(std::make_shared<const events::Event>(events::KeyPressEvent{.key_code = 65}));
    // The lamp was created as false and the test never sets it, so true can only come from the
    // rule's action.
    EXPECT_TRUE(eventually([&] { return context->state_manager().get_state(lamp->id)->value == util::Value(true); }));

    loop->stop();
    context->set_rules_manager(nullptr);
}

TEST_F(AppContextTest, a_settings_change_queued_while_stopped_restarts_the_managers_after_start)
{
    auto log = testing::LogCapture::attach("app");
    auto context = build();
    context->set_rules_manager(make_rules_manager(context));
    auto loop = MainLoop::create(context, context->rules_manager(), devices::SettingsAccessor::instance());

    struct Case {
        bool full_restart;
        bool restarts;
    };
    for (const Case& c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.full_restart);
        // Without this, lines from the first round would satisfy the checks of the second.
        log->clear();
        context->event_bus().publish(
            std::make_shared<const events::Event>(events::SettingsChangedEvent{.full_restart = c.full_restart}));
        // The event was published while the loop is stopped, so it must still be waiting in the
        // queue.
        EXPECT_FALSE(log->contains("Settings changed, updating managers..."));
        loop->start();
        EXPECT_TRUE(eventually([&] { return log->contains("Settings changed, updating managers..."); }));
        if (c.restarts)
            EXPECT_TRUE(eventually([&] { return log->contains("Managers updated successfully"); }));
        loop->stop();
        // Checked after stop(), so that the round without a restart has had its whole run in which
        // to log these lines wrongly.
        EXPECT_EQ(log->contains("Device manager updated with new settings"), c.restarts);
        EXPECT_EQ(log->contains("Managers updated successfully"), c.restarts);
    }
    // Gives device builds begun by the full restart up to 5 seconds to finish before the context
    // goes away.
    EXPECT_TRUE(context->device_manager()->wait_for_builds(5s));
    context->set_rules_manager(nullptr);
    log->detach("app");
}

TEST(ProcessRegistry, holds_what_start_up_registered)
{
    testing::TempHome home;
    // Holds only if nothing earlier in this process has left a main loop registered.
    EXPECT_FALSE(get_main_loop());
    ASSERT_TRUE(media::setup_database());
    auto context = AppContext::create(AppContextOptions{.private_device_manager = true});
    set_runtime(context);
    EXPECT_EQ(get_runtime(), context);
    // Clears the registry so that it does not keep this context alive beyond the test.
    set_runtime(nullptr);
    data::close_connection();
}

} // namespace
} // namespace corvanta::app
