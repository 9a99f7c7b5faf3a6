/*
 * Checks which SettingsAccessor answers follow the stored settings row at once and which keep an
 * earlier value until refresh_settings(). Most tests migrate the schema, edit the row through
 * store() behind the accessor's back, and compare the answers before and after a refresh. The last
 * test swaps in a credential store that blocks, then runs a read that needs the opened Hue key on
 * one thread and masked reads on another. That shows the masked reads finish while the key is
 * still out of reach.
 */
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "core/key_store.h"
#include "data/app_settings.h"
#include "data/data_fixture.h"
#include "data/database.h"
#include "data/encryption_helper.h"
#include "data/schema.h"
#include "devices/settings_accessor.h"

using namespace corvanta;
using corvanta::data::AppSettings;
using corvanta::devices::SettingsAccessor;
using corvanta::events::DeviceTypes;

namespace {

class SettingsAccessorTest : public corvanta::testing::FreshDatabaseTest {
protected:
    void create_database() { data::schema::migrate(); }

    // Edits the row without telling the accessor, so a test can observe a stale answer. The tables
    // must exist first, hence create_database() before any call.
    void store(const std::function<void(AppSettings&)>& change)
    {
        auto settings = AppSettings::load();
        change(settings);
        settings.save();
    }
};

// A credential store that answers only when the test opens its gate, as a
// keyring that waits for an unlock prompt does; then it asks the real store.
class GatedStore : public platform::CredentialStore {
public:
    explicit GatedStore(std::shared_ptr<platform::CredentialStore> inner)
        : m_inner(std::move(inner))
    {
    }

    std::optional<std::string> get_password(const std::string& service, const std::string& user) override
    {
        // The wait comes before the inner call, so the real store sees nothing until open().
        wait_at_gate();
        return m_inner->get_password(service, user);
    }
    void set_password(const std::string& service, const std::string& user, const std::string& password) override
    {
        wait_at_gate();
        m_inner->set_password(service, user, password);
    }
    void delete_password(const std::string& service, const std::string& user) override
    {
        wait_at_gate();
        m_inner->delete_password(service, user);
    }

    // m_calls never goes down, so a call that reached the gate before this wait began still counts
    // and can't be missed.
    void wait_until_called()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_calls > 0; });
    }
    void open()
    {
        // The flag changes under the mutex, so a caller can't test it, find it false and then
        // sleep through the notification. Nothing closes the gate again; later calls pass straight
        // through.
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    void wait_at_gate()
    {
        // Counts the call before blocking, which is what releases wait_until_called(). Both kinds
        // of waiter share one condition variable, hence notify_all. The wait gives up the mutex,
        // so open() can take it.
        std::unique_lock lock(m_mutex);
        ++m_calls;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }

    std::shared_ptr<platform::CredentialStore> m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
    bool m_open = false;
};

} // namespace

TEST_F(SettingsAccessorTest, without_a_database_every_read_answers_its_default)
{
    SettingsAccessor accessor;
    EXPECT_EQ(accessor.get_startup_page(), "settings_overview");
    EXPECT_FALSE(accessor.is_configured());
    EXPECT_EQ(accessor.get_non_sensitive_settings(), nullptr);
    EXPECT_EQ(accessor.get_sensitive_settings(), nullptr);
    EXPECT_FALSE(accessor.is_stay_awake_enabled());
    EXPECT_FALSE(accessor.get_hue_config());
    EXPECT_FALSE(accessor.get_awair_config());
    EXPECT_TRUE(accessor.get_enabled_device_types().empty());
    EXPECT_FALSE(std::filesystem::exists(m_db_path)); // nothing was created

    // The file appears: the cached null stays until a refresh; the refresh
    // records the file and the next read initialises.
    create_database();
    EXPECT_EQ(accessor.get_non_sensitive_settings(), nullptr);
    accessor.refresh_settings();
    EXPECT_FALSE(accessor.is_configured());
    // A row with default values enables just these two kinds.
    EXPECT_EQ(accessor.get_enabled_device_types(), (std::vector{DeviceTypes::KEYBOARD, DeviceTypes::AUDIO_MANAGER}));
}

TEST_F(SettingsAccessorTest, default_row_and_enabled_kinds_in_fixed_order)
{
    create_database();
    SettingsAccessor accessor;
    EXPECT_FALSE(AppSettings::find()); // construction creates no row
    EXPECT_EQ(accessor.get_startup_page(), "settings_overview");

    EXPECT_EQ(accessor.get_enabled_device_types(), (std::vector{DeviceTypes::KEYBOARD, DeviceTypes::AUDIO_MANAGER}));
    EXPECT_TRUE(AppSettings::find()); // the mapping read created it
    EXPECT_FALSE(accessor.is_stay_awake_enabled());
    EXPECT_FALSE(accessor.get_hue_config());
    EXPECT_FALSE(accessor.get_awair_config());

    // With sound off the audio manager drops out, while the keyboard stays because its flag keeps
    // its default. stay_awake adds no device kind.
    store([](AppSettings& s) {
        s.awair_enabled = s.hue_enabled = s.divoom_enabled = s.stay_awake = true;
        s.sound_enabled = false;
    });
    accessor.refresh_settings();
    // The flags were set in the order Awair, Hue, Divoom, but the answer keeps its own order.
    EXPECT_EQ(accessor.get_enabled_device_types(),
        (std::vector{DeviceTypes::HUE, DeviceTypes::PIXOO, DeviceTypes::AWAIR, DeviceTypes::KEYBOARD}));
    EXPECT_TRUE(accessor.is_stay_awake_enabled());

    // sound_enabled is still false from the earlier store(), so switching off these four leaves no
    // kind at all.
    store([](AppSettings& s) { s.awair_enabled = s.hue_enabled = s.divoom_enabled = s.keycontroller_enabled = false; });
    accessor.refresh_settings();
    EXPECT_TRUE(accessor.get_enabled_device_types().empty());
}

TEST_F(SettingsAccessorTest, non_sensitive_mapping_is_cached_until_refresh)
{
    create_database();
    SettingsAccessor accessor;
    // Holding the first mapping keeps it alive past the refresh, so the new one can't land at the
    // same address and look unchanged.
    auto first = accessor.get_non_sensitive_settings();
    ASSERT_TRUE(first);
    store([](AppSettings& s) { s.stay_awake = true; });
    EXPECT_EQ(accessor.get_non_sensitive_settings(), first); // the same shared mapping
    EXPECT_FALSE(accessor.is_stay_awake_enabled());
    accessor.refresh_settings();
    EXPECT_NE(accessor.get_non_sensitive_settings(), first);
    EXPECT_TRUE(accessor.is_stay_awake_enabled());

    // The sensitive mapping is read anew every time and carries opened keys.
    store([](AppSettings& s) { s.hue_api_key = "secret-1"; });
    // No refresh lies between the store() and this read, nor before the next one with "secret-2".
    EXPECT_EQ((*accessor.get_sensitive_settings())["hue_api_key"], "secret-1");
    store([](AppSettings& s) { s.hue_api_key = "secret-2"; });
    EXPECT_EQ((*accessor.get_sensitive_settings())["hue_api_key"], "secret-2");
    // The cached mapping was built before a key was stored, so the field is empty here. A mapping
    // built afterwards would show the mask "***", as in the last test.
    EXPECT_EQ((*accessor.get_non_sensitive_settings())["hue_api_key"], "");
}

TEST_F(SettingsAccessorTest, hue_and_awair_configurations)
{
    create_database();
    SettingsAccessor accessor;
    store([](AppSettings& s) { s.hue_enabled = s.awair_enabled = true; });
    accessor.refresh_settings();
    auto hue = accessor.get_hue_config();
    ASSERT_TRUE(hue);
    // Being enabled is enough to get a configuration. A missing address comes back as nullopt, but
    // a missing key as an empty string, so callers have to test the two differently.
    EXPECT_EQ(hue->ip, std::nullopt);
    EXPECT_EQ(hue->api_key, "");
    ASSERT_TRUE(accessor.get_awair_config());
    EXPECT_EQ(accessor.get_awair_config()->awair_api_key, "");

    store([](AppSettings& s) {
        s.hue_ip = "192.168.1.20";
        s.hue_api_key = "hue-key";
        s.awair_api_key = "awair-token";
    });
    accessor.refresh_settings();
    hue = accessor.get_hue_config();
    EXPECT_EQ(hue->ip, "192.168.1.20");
    EXPECT_EQ(hue->api_key, "hue-key");
    EXPECT_EQ(accessor.get_awair_config()->awair_api_key, "awair-token");
}

TEST_F(SettingsAccessorTest, startup_page_reads_the_row_while_is_configured_waits_for_a_refresh)
{
    create_database();
    SettingsAccessor accessor;
    EXPECT_FALSE(accessor.is_configured());
    store([](AppSettings& s) { s.has_completed_initial_settings = true; });
    // Both reads follow the same store() with no refresh between them: the page moves to
    // "dashboard" while is_configured() still answers false.
    EXPECT_EQ(accessor.get_startup_page(), "dashboard");
    EXPECT_FALSE(accessor.is_configured());
    accessor.refresh_settings();
    EXPECT_TRUE(accessor.is_configured());
}

TEST_F(SettingsAccessorTest, failing_refresh_read_prints_and_leaves_unconfigured)
{
    create_database();
    store([](AppSettings& s) { s.has_completed_initial_settings = true; });
    // Built after the row was saved, so it is configured without a call to refresh_settings().
    SettingsAccessor accessor;
    EXPECT_TRUE(accessor.is_configured());
    data::connection().exec("DROP TABLE baseapp_appsettings");
    ::testing::internal::CaptureStdout();
    accessor.refresh_settings();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the very start, which makes this a prefix check; the
    // error text after it is left open.
    EXPECT_EQ(out.rfind("Error refreshing settings: ", 0), 0u) << out;
    // The earlier true isn't kept when the refresh fails.
    EXPECT_FALSE(accessor.is_configured());
}

TEST_F(SettingsAccessorTest, shared_instance_is_one_object)
{
    EXPECT_EQ(&SettingsAccessor::instance(), &SettingsAccessor::instance());
}

// A device manager reading the Hue key waits for a keyring that does not answer;
// meanwhile every masked read answers, none of them asks the store, and the key
// arrives once the keyring does.
TEST_F(SettingsAccessorTest, masked_reads_do_not_wait_for_the_credential_store)
{
    create_database();
    data::reset_encryption_key_cache_for_testing(); // the key of this database's install, not an earlier one's
    // Must come before the gated store is installed: saving a key may need the credential store,
    // and this thread is the one that opens the gate.
    store([](AppSettings& s) {
        s.hue_enabled = s.stay_awake = true;
        s.hue_ip = "192.168.1.20";
        s.hue_api_key = "hue-key";
        s.has_completed_initial_settings = true;
    });
    SettingsAccessor accessor;
    // Wraps the store in use at this moment, so it has to be fetched before the replacement goes
    // in.
    auto gated = std::make_shared<GatedStore>(core::credential_store());
    core::set_credential_store_for_testing(gated);
    data::reset_encryption_key_cache_for_testing(); // as in a new process: the key must be read again
    // Puts the store back even when an ASSERT leaves the test early. It is declared before both
    // futures and so destroyed after them; a future from std::async waits for its thread, so
    // neither thread is still running when the store changes.
    struct Restore {
        ~Restore()
        {
            core::set_credential_store_for_testing(nullptr);
            data::reset_encryption_key_cache_for_testing();
        }
    } restore;

    auto hue = std::async(std::launch::async, [&] {
        auto config = accessor.get_hue_config();
        data::close_connection();
        return config;
    });
    // The masked reads start only once the key read is held at the gate. Otherwise they could
    // finish before it and prove nothing.
    gated->wait_until_called();

    auto masked = std::async(std::launch::async, [&] {
        // Refreshing first makes the answers come from reads done while the store is blocked, not
        // from an earlier cache.
        accessor.refresh_settings();
        std::vector<std::string> answers{accessor.get_startup_page(),
            accessor.is_configured() ? "configured" : "not configured",
            accessor.is_stay_awake_enabled() ? "stay awake" : "may sleep",
            accessor.get_non_sensitive_settings()->value("hue_api_key", "?")};
        accessor.get_enabled_device_types();
        data::close_connection();
        return answers;
    });
    // Guards against a hang only: a masked read never waits for the store.
    const bool answered = masked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Opened before the result is checked, so both threads can end even if a masked read did wait;
    // get() would otherwise block for good.
    gated->open();
    EXPECT_TRUE(answered) << "a masked read waited for the credential store";
    // The stored key is "hue-key", yet the masked mapping shows only "***".
    EXPECT_EQ(masked.get(), (std::vector<std::string>{"dashboard", "configured", "stay awake", "***"}));
    const auto config = hue.get();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->api_key, "hue-key");
    EXPECT_EQ(config->ip, "192.168.1.20");
}
