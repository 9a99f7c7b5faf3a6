/*
 * Exercises the one-row settings and install-identifier records against a real SQLite file, from
 * the first load to validation. Each test gets a new migrated database and a clock that moves only
 * by hand, so timestamps can be compared as exact text. Tests change a record object, save it,
 * then look at the row both through a new load and as raw column text, which reveals what was
 * normalised, sealed or left alone. The key tests also depend on a process-wide credential store
 * and a cached key, which have to be replaced and dropped together. The validation tests work on
 * objects in memory and save nothing.
 */
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "core/clock.h"
#include "core/key_store.h"
#include "data/app_settings.h"
#include "data/data_fixture.h"
#include "data/database.h"
#include "data/encryption_helper.h"
#include "data/install_identifier.h"
#include "data/schema.h"
#include "data/validation_error.h"
#include "platform/credential_store_file.h"
#include "support/temp_home.h"
#include "util/uuid.h"

using namespace corvanta;
using corvanta::testing::FreshDatabaseTest;
using data::AppSettings;
using data::InstallIdentifier;

namespace {

// Time stands still until a test assigns a new value. UTC and local time are the same instant
// here, so the results do not depend on the zone of the machine.
class FakeClock final : public core::Clock {
public:
    util::Timestamp now = util::Timestamp::parse_iso("2024-05-01T10:00:00+00:00").value();
    util::Timestamp utc_now() const override { return now; }
    util::Timestamp local_now() const override { return now; }
    core::MonotonicTime monotonic_now() const override { return {}; }
};

class SettingsTest : public FreshDatabaseTest {
protected:
    void SetUp() override
    {
        // The base class points the database at a new file, so it has to run before migrate
        // creates the tables there.
        FreshDatabaseTest::SetUp();
        data::set_record_clock(&m_clock);
        data::schema::migrate();
    }
    void TearDown() override
    {
        // The clock is a member of this fixture, so the global pointer to it is withdrawn before
        // the fixture is destroyed.
        data::set_record_clock(nullptr);
        FreshDatabaseTest::TearDown();
    }

    int row_count(const std::string& table)
    {
        // A table name cannot be bound as a statement parameter, so it is quoted as an identifier
        // and joined into the text.
        return data::connection().execAndGet("SELECT count(*) FROM \"" + table + "\"").getInt();
    }
    // Reads the column as it lies in the database, past the conversions of the record class. The
    // bracketed results keep a missing row and a NULL apart from ordinary text.
    std::string stored(const std::string& column)
    {
        SQLite::Statement q(data::connection(), "SELECT \"" + column + "\" FROM baseapp_appsettings WHERE id = 1");
        if (!q.executeStep())
            return "<no row>";
        return q.getColumn(0).isNull() ? "<null>" : q.getColumn(0).getString();
    }

    FakeClock m_clock;
};

TEST_F(SettingsTest, load_creates_row_one_with_the_defaults)
{
    // Looking for the record must not create it; only load does.
    EXPECT_FALSE(AppSettings::find());
    const auto s = AppSettings::load();
    EXPECT_EQ(s.id, 1);
    EXPECT_EQ(row_count("baseapp_appsettings"), 1);
    // Passing true asks for the credentials unmasked. Because the dumped text is compared, the
    // order of the keys is pinned as well as their values.
    EXPECT_EQ(s.to_dict(true).dump(),
        R"({"sync_enabled":false,"sound_enabled":true,"keycontroller_enabled":true,"stay_awake":false,)"
        R"("app_theme":"light","divoom_enabled":false,"hue_enabled":false,"hue_ip":null,"awair_enabled":false,)"
        R"("hue_api_key":"","awair_api_key":""})");
    EXPECT_EQ(s.language, "en");
    EXPECT_FALSE(s.has_completed_initial_settings);
    EXPECT_FALSE(s.usage_data_enabled);
    EXPECT_FALSE(s.usage_data_last_sent_at);
    EXPECT_EQ(s.assets_revision, 0);
    EXPECT_TRUE(s.lan_enabled);
    // The stored form is UTC without an offset, and it has no fraction when the microseconds are
    // zero.
    EXPECT_EQ(stored("created_at"), "2024-05-01 10:00:00");
    EXPECT_EQ(stored("updated_at"), "2024-05-01 10:00:00");
    EXPECT_EQ(stored("hue_ip"), "<null>");
    EXPECT_EQ(stored("hue_api_key"), "");
    EXPECT_EQ(s.str(), "AppSettings object (1)");

    // With the clock an hour later, a row that was created again would carry 11:00:00 instead of
    // the first load's 10:00:00.
    m_clock.now = m_clock.now + std::chrono::hours(1);
    const auto again = AppSettings::load();
    EXPECT_EQ(again.created_at, s.created_at);
    EXPECT_EQ(row_count("baseapp_appsettings"), 1);
}

TEST_F(SettingsTest, install_identifier_is_made_once_and_kept)
{
    const auto first = InstallIdentifier::load();
    EXPECT_EQ(first.id, 1);
    // A UUID in text form is 32 hex digits and 4 hyphens, 36 characters in all.
    EXPECT_EQ(first.str().size(), 36u);
    EXPECT_EQ(util::Uuid::parse(first.install_id).version(), 4);
    EXPECT_EQ(util::Uuid::parse(first.install_id).str(), first.install_id); // lower case, hyphenated
    SQLite::Statement q(data::connection(), "SELECT install_id FROM baseapp_installidentifier");
    ASSERT_TRUE(q.executeStep());
    // The column holds the hex form while the object holds the hyphenated one, so a raw query has
    // to use the former.
    EXPECT_EQ(q.getColumn(0).getString(), util::Uuid::parse(first.install_id).hex());

    // Removing leaves the row in place: the next load returns the same identifier instead of
    // making a new one.
    first.remove();
    EXPECT_EQ(InstallIdentifier::load().install_id, first.install_id);
    EXPECT_NE(InstallIdentifier().install_id, first.install_id); // a new object gets a new id
    EXPECT_EQ(row_count("baseapp_installidentifier"), 1);
}

TEST_F(SettingsTest, racing_first_loads_share_one_row)
{
    // Sized before the threads start and not resized later, so each thread can write its own
    // element without a lock.
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] {
            ids[i] = InstallIdentifier::load().install_id;
            AppSettings::load();
        });
    for (auto& t : threads)
        t.join();
    // Eight loads that returned one and the same identifier leave a set of size 1. A thread that
    // kept its own losing identifier would make the set larger.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
    EXPECT_EQ(row_count("baseapp_installidentifier"), 1);
    EXPECT_EQ(row_count("baseapp_appsettings"), 1);
}

TEST_F(SettingsTest, saving_a_new_object_overwrites_row_one_and_delete_does_nothing)
{
    AppSettings::load();
    AppSettings fresh;
    fresh.id = 7; // forced back to 1
    fresh.language = "de";
    fresh.app_theme = "dark";
    fresh.hue_enabled = true;
    // Stored in the short form: leading zeros are dropped and the run of zero groups folds up,
    // giving 2001:db8::1.
    fresh.hue_ip = "2001:0db8:0000:0000:0000:0000:0000:0001";
    fresh.assets_revision = 3;
    // The half second comes back from the column as .500000, since a fraction is written with six
    // digits.
    fresh.usage_data_last_sent_at = util::Timestamp::parse_iso("2024-04-30T08:15:00.5+00:00");
    // Moves the time to 10:05, which makes the new object's creation stamp distinguishable from
    // that of the 10:00 row it replaces.
    m_clock.now = m_clock.now + std::chrono::minutes(5);
    fresh.save();
    fresh.remove();

    EXPECT_EQ(row_count("baseapp_appsettings"), 1);
    const auto s = AppSettings::load();
    EXPECT_EQ(s.id, 1);
    EXPECT_EQ(s.language, "de");
    EXPECT_EQ(s.app_theme, "dark");
    EXPECT_EQ(s.hue_ip.value(), "2001:db8::1");
    EXPECT_EQ(s.assets_revision, 3);
    EXPECT_EQ(stored("usage_data_last_sent_at"), "2024-04-30 08:15:00.500000");
    EXPECT_EQ(s.usage_data_last_sent_at, fresh.usage_data_last_sent_at);
    EXPECT_EQ(stored("created_at"), "2024-05-01 10:05:00"); // a new object's save stamps creation
    EXPECT_EQ(s.to_dict()["hue_ip"], "2001:db8::1");

    // An object that came from the database keeps its creation time. At 10:10 its save moves
    // updated_at only, and created_at stays 10:05.
    auto loaded = AppSettings::load();
    loaded.hue_ip = "";
    m_clock.now = m_clock.now + std::chrono::minutes(5);
    loaded.save();
    EXPECT_EQ(stored("hue_ip"), "<null>");
    EXPECT_EQ(stored("created_at"), "2024-05-01 10:05:00"); // kept by later saves
    EXPECT_EQ(stored("updated_at"), "2024-05-01 10:10:00");
    EXPECT_TRUE(AppSettings::load().to_dict()["hue_ip"].is_null());
}

// A save with a list of names touches those columns and no others. That includes updated_at, which
// stays at 10:00 although the clock has moved, until a caller names it as well.
TEST_F(SettingsTest, restricted_save_writes_only_the_named_fields)
{
    auto s = AppSettings::load();
    m_clock.now = m_clock.now + std::chrono::minutes(1);
    s.language = "fr";
    s.app_theme = "dark"; // not named: stays as stored
    s.save({"language"});
    EXPECT_EQ(stored("language"), "fr");
    EXPECT_EQ(stored("app_theme"), "light");
    EXPECT_EQ(stored("updated_at"), "2024-05-01 10:00:00");

    s.save({"app_theme", "updated_at"});
    EXPECT_EQ(stored("app_theme"), "dark");
    EXPECT_EQ(stored("updated_at"), "2024-05-01 10:01:00");

    // An unknown name is an error rather than being skipped, so a misspelt field cannot lose a
    // change unnoticed.
    EXPECT_THROW(s.save({"colour"}), std::invalid_argument);
    // The row disappears behind the object's back. A restricted save only updates, so it reports
    // the missing row and must not create one with the remaining fields unset.
    data::connection().exec("DELETE FROM baseapp_appsettings");
    EXPECT_THROW(s.save({"language"}), data::RowNotFoundError);
    EXPECT_EQ(row_count("baseapp_appsettings"), 0);
}

// Follows a credential through the record: sealed in its column, plain in a loaded object, and
// shown as *** in the mapping unless the caller asks for the real value.
TEST_F(SettingsTest, credentials_are_sealed_in_the_row_and_masked_in_the_mapping)
{
    const std::string hue_key(40, 'k');
    auto s = AppSettings::load();
    s.hue_api_key = hue_key;
    s.awair_api_key = "t";
    s.save();
    const auto first_token = stored("hue_api_key");
    // The sealed text is longer than what it seals, here 140 characters for a key of 40, and the
    // key must not appear inside it.
    EXPECT_EQ(first_token.size(), 140u);
    EXPECT_EQ(first_token.rfind("gAAAAA", 0), 0u);
    EXPECT_EQ(first_token.find(hue_key), std::string::npos);

    const auto loaded = AppSettings::load();
    EXPECT_EQ(loaded.hue_api_key, hue_key);
    EXPECT_EQ(loaded.awair_api_key, "t");
    EXPECT_EQ(loaded.to_dict()["hue_api_key"], "***");
    EXPECT_EQ(loaded.to_dict()["awair_api_key"], "***");
    EXPECT_EQ(loaded.to_dict(true)["hue_api_key"], hue_key);

    s.save();
    // Saving the same key again gives different column text, so equal credentials cannot be
    // recognised by comparing columns. Only a load shows that the value is the same.
    EXPECT_NE(stored("hue_api_key"), first_token); // a fresh seal each time
    EXPECT_EQ(AppSettings::load().hue_api_key, hue_key);

    auto cleared = AppSettings::load(); // opened, so the user may clear it
    cleared.hue_api_key = "";
    cleared.save();
    EXPECT_EQ(stored("hue_api_key"), "");
    EXPECT_EQ(AppSettings::load().to_dict()["hue_api_key"], "");
}

// The key file of the credential store refused for its mode, as after a restore
// from a backup: the credentials cannot be opened, but nothing the user does
// short of entering or clearing a credential may change its sealed column, and
// once the file is mended the same tokens open again.
TEST_F(SettingsTest, refused_key_file_never_costs_a_stored_credential)
{
    namespace fs = std::filesystem;
    const auto key_dir = corvanta::testing::make_temp_dir("corvanta-keys-");
    const auto store = std::make_shared<platform::FileCredentialStore>(key_dir);
    core::set_credential_store_for_testing(store);
    // Drops the key held in memory, so the next use has to fetch it from the store as a newly
    // started process would.
    const auto new_process = [] { data::reset_encryption_key_cache_for_testing(); };
    // Undoes the global changes in its destructor, so this also happens when a failed assertion or
    // an exception leaves the test early. The cached key goes too, since it belongs to a store
    // that is being removed, and the error code keeps the removal from throwing inside a
    // destructor.
    struct Restore {
        fs::path dir;
        ~Restore()
        {
            core::set_credential_store_for_testing(nullptr);
            data::reset_encryption_key_cache_for_testing();
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } restore{key_dir};

    // One thing a user may do to a record that was read while its key was refused, and what must
    // be left of the Hue key afterwards.
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> act; // on the record read while the key is refused
        bool save_fails;
        const char* hue_after;                 // the Hue key read once the file is mended
    };
    // Only entering a new key fails, because it would have to be sealed with the key that is
    // unavailable. The other actions succeed and must leave the token alone, even if they name the
    // credential columns or save the same object twice.
    const std::vector<Case> cases{
        {"unrelated save", [](AppSettings& s) { s.language = "de"; s.save(); }, false, "hue-key"},
        {"save naming the credentials", [](AppSettings& s) { s.save({"hue_api_key", "awair_api_key"}); }, false,
            "hue-key"},
        {"a second unrelated save", [](AppSettings& s) { s.save(); s.stay_awake = true; s.save(); }, false, "hue-key"},
        {"new key entered", [](AppSettings& s) { s.hue_api_key = "other-key"; s.save(); }, true, "hue-key"},
        {"field left empty, as a form shows it", [](AppSettings& s) { s.hue_api_key = ""; s.save(); }, false,
            "hue-key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended with the file mended, so this load and save can seal new
        // credentials and every case starts from the same state.
        new_process();
        auto s = AppSettings::load();
        s.hue_api_key = "hue-key";
        s.awair_api_key = "awair-token";
        s.save();
        // Sealing the same value twice gives different text, so equality with these remembered
        // tokens later proves that the column was not written again.
        const auto hue_token = stored("hue_api_key");
        const auto awair_token = stored("awair_api_key");

        // Both steps are needed: with the key still in memory, the new mode of the file would not
        // be noticed.
        new_process();
        fs::permissions(store->file(), fs::perms(0644));
        ::testing::internal::CaptureStdout();
        // Masking needs to know only that a credential is present, so KeepSealed leaves the key
        // alone. A refused key file would show as output, hence the check for silence.
        const auto masked = AppSettings::load(data::Credentials::KeepSealed).to_dict();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a masked read needs no key";
        EXPECT_EQ(masked["hue_api_key"], "***");
        EXPECT_EQ(masked["awair_api_key"], "***");

        ::testing::internal::CaptureStdout();
        // The ordinary load does try to open the tokens. It does not throw when the key is refused
        // but marks the credential KeyUnavailable, so the rest of the settings stay usable.
        auto refused = AppSettings::load();
        EXPECT_EQ(refused.hue_api_key.state(), data::SealedState::KeyUnavailable);
        EXPECT_FALSE(refused.hue_api_key.empty()) << "a stored credential still counts as set";
        EXPECT_EQ(refused.to_dict()["hue_api_key"], "***");
        EXPECT_EQ(refused.to_dict(true)["hue_api_key"], "") << "a token is never handed on as the credential";
        if (c.save_fails)
            EXPECT_THROW(c.act(refused), platform::CredentialStoreError);
        else
            EXPECT_NO_THROW(c.act(refused));
        ::testing::internal::GetCapturedStdout();

        if (std::string(c.hue_after).empty())
            EXPECT_EQ(stored("hue_api_key"), "");
        else
            EXPECT_EQ(stored("hue_api_key"), hue_token) << "the sealed column keeps its bytes";
        // No case changes the Awair credential, so its token must be the same in all of them,
        // including the case that names it in the save.
        EXPECT_EQ(stored("awair_api_key"), awair_token);

        new_process();
        // With mode 0600 back and the cached state dropped, the old tokens must open again, which
        // shows that the key itself was never replaced.
        fs::permissions(store->file(), fs::perms(0600));
        const auto mended = AppSettings::load();
        EXPECT_EQ(mended.to_dict(true)["hue_api_key"], c.hue_after);
        EXPECT_EQ(mended.to_dict(true)["awair_api_key"], "awair-token");
    }
}

// Validation gathers its findings instead of stopping at the first, so a form can mark all fields
// together. A missing value counts only while its link is enabled: with Hue on, a null address and
// the key present, the one error is for hue_ip.
TEST_F(SettingsTest, clean_reports_every_missing_field_at_once)
{
    struct Case {
        bool hue;
        const char* ip;
        const char* hue_key;
        bool awair;
        const char* awair_key;
        std::map<std::string, std::string> errors;
    };
    const std::string ip_msg = "Hue IP Address is required when Hue Link is enabled";
    const std::string hue_msg = "Hue API Key is required when Hue Link is enabled";
    const std::string awair_msg = "Awair API Key is required when Awair Link is enabled";
    const std::vector<Case> cases{
        {false, "", "", false, "", {}},
        {true, "10.0.0.2", "key", false, "", {}},
        {true, "", "", false, "", {{"hue_ip", ip_msg}, {"hue_api_key", hue_msg}}},
        {true, "10.0.0.2", "", true, "", {{"hue_api_key", hue_msg}, {"awair_api_key", awair_msg}}},
        {true, nullptr, "key", false, "", {{"hue_ip", ip_msg}}},
        {false, nullptr, "", true, "token", {}},
    };
    for (const auto& c : cases) {
        AppSettings s;
        s.hue_enabled = c.hue;
        // A null pointer in the table means no address. It is tested first because a std::string
        // must not be built from a null pointer.
        s.hue_ip = c.ip ? std::optional<std::string>(c.ip) : std::nullopt;
        s.hue_api_key = c.hue_key;
        s.awair_enabled = c.awair;
        s.awair_api_key = c.awair_key;
        std::map<std::string, std::string> found;
        // When nothing is thrown the map stays empty, which is what the valid cases expect.
        try {
            s.clean();
        } catch (const data::ValidationError& error) {
            for (const auto& [field, messages] : error.errors()) {
                // Stops the test if a field has no message or several, so taking the first one
                // below is sound and complete.
                ASSERT_EQ(messages.size(), 1u);
                found[field] = messages[0];
            }
        }
        EXPECT_EQ(found, c.errors);
    }
}

// The template has to be looked up with its placeholders still in it, and the labels on their own,
// before they are joined. A sentence filled in English first would not be found in the table and
// would come back untranslated.
TEST_F(SettingsTest, clean_translates_templates_and_labels_before_filling)
{
    // The transparent comparison lets find take a string_view without building a string for it.
    const std::map<std::string, std::string, std::less<>> german{
        {"%(ip)s is required when %(hue_link)s is enabled", "%(ip)s ist nötig, wenn %(hue_link)s an ist"},
        {"Hue IP Address", "Hue-IP-Adresse"},
        {"Hue Link", "Hue-Verbindung"},
    };
    const data::Translate translate = [&](std::string_view id) {
        auto it = german.find(id);
        // An unknown text comes back unchanged, so a partial translation falls back to the source
        // wording.
        return it == german.end() ? std::string(id) : it->second;
    };
    AppSettings s;
    s.hue_enabled = true;
    s.hue_api_key = "key";
    try {
        s.clean(translate);
        FAIL() << "no error";
    } catch (const data::ValidationError& error) {
        EXPECT_EQ(error.messages("hue_ip"), std::vector<std::string>{"Hue-IP-Adresse ist nötig, wenn Hue-Verbindung an ist"});
    }
}

// Each case changes one field of a default object, so the message can come from that field alone.
// The length limit applies to the plain key, not to the sealed column: 100 characters pass and 101
// are refused, although a sealed key of 40 already takes 140.
TEST_F(SettingsTest, full_clean_checks_lengths_choices_and_addresses)
{
    struct Case {
        std::function<void(AppSettings&)> change;
        std::string field;
        std::string message; // empty: valid
    };
    const std::vector<Case> cases{
        {[](AppSettings& s) { s.hue_api_key = std::string(100, 'k'); }, "", ""},
        {[](AppSettings& s) { s.hue_api_key = std::string(101, 'k'); }, "hue_api_key",
            "Ensure this value has at most 100 characters (it has 101)."},
        {[](AppSettings& s) { s.awair_api_key = std::string(201, 'k'); }, "awair_api_key",
            "Ensure this value has at most 200 characters (it has 201)."},
        {[](AppSettings& s) { s.hue_ip = "999.1.1.1"; }, "hue_ip", "Enter a valid IPv4 or IPv6 address."},
        {[](AppSettings& s) { s.hue_ip = " 10.0.0.2 "; }, "", ""},
        {[](AppSettings& s) { s.language = "xx"; }, "language", "Value 'xx' is not a valid choice."},
        {[](AppSettings& s) { s.language = ""; }, "language", "This field cannot be blank."},
        {[](AppSettings& s) { s.app_theme = "blue"; }, "app_theme", "Value 'blue' is not a valid choice."},
        {[](AppSettings& s) { s.assets_revision = -1; }, "assets_revision",
            "Ensure this value is greater than or equal to 0."},
    };
    for (const auto& c : cases) {
        AppSettings s;
        c.change(s);
        if (c.message.empty()) {
            // Valid cases end here. The block below expects an exception and would report them as
            // wrongly accepted.
            EXPECT_NO_THROW(s.full_clean());
            continue;
        }
        try {
            s.full_clean();
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const data::ValidationError& error) {
            // Compares the whole list, so a second message for the same field would fail too.
            EXPECT_EQ(error.messages(c.field), std::vector<std::string>{c.message});
        }
    }
    // Full cleaning does more than accept the padded address: it writes the trimmed form back into
    // the object.
    AppSettings padded;
    padded.hue_ip = " 10.0.0.2 ";
    padded.full_clean();
    EXPECT_EQ(padded.hue_ip.value(), "10.0.0.2");
}

TEST_F(SettingsTest, labels_come_from_the_field_definitions)
{
    EXPECT_EQ(AppSettings::label("hue_ip"), "Hue IP Address");
    EXPECT_EQ(AppSettings::label("lan_enabled"), "Mobile access on Wi-Fi");
    // This label is the field name with a space for the underscore, unlike the two above, whose
    // wording differs from their names.
    EXPECT_EQ(AppSettings::label("assets_revision"), "assets revision");
    // Pins the size and the last entry of the list, so adding, removing or reordering languages
    // means changing these lines as well.
    EXPECT_EQ(data::LANGUAGE_CHOICES.size(), 25u);
    EXPECT_EQ(data::LANGUAGE_CHOICES.back().value, "ja");
}

} // namespace
