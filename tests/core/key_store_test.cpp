/*
 * Tests how encryption keys are stored per install and how the store behind them is chosen.
 * KeyStoreTest puts a file store in a temporary folder into core, so the key functions run without
 * touching the configured one. The KeyStoreBackend tests instead go through the environment
 * variable and configure_credential_backend, with BackendEnvironment undoing the change to that
 * shared state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/app_info.h"
#include "core/key_store.h"
#include "platform/credential_store_file.h"
#include "platform/credential_store_secret_service.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace corvanta;

namespace {

constexpr const char* ID_A = "0d4c2a5e-9f3b-4c1d-8e2f-1a2b3c4d5e6f";
constexpr const char* ID_B = "7e8f9a0b-1c2d-4e3f-a4b5-c6d7e8f90a1b";

// Every operation throws the same error, which shows which key functions pass it on and which
// swallow it.
class UnusableStore : public platform::CredentialStore {
public:
    std::optional<std::string> get_password(const std::string&, const std::string&) override { fail(); }
    void set_password(const std::string&, const std::string&, const std::string&) override { fail(); }
    void delete_password(const std::string&, const std::string&) override { fail(); }

private:
    // Being marked noreturn lets get_password call this without a return statement of its own.
    [[noreturn]] static void fail() { throw platform::CredentialStoreError("keyring is locked"); }
};

class KeyStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = corvanta::testing::make_temp_dir("corvanta-keystore-");
        m_store = std::make_shared<platform::FileCredentialStore>(m_dir);
        core::set_credential_store_for_testing(m_store);
    }
    void TearDown() override
    {
        // The replacement is withdrawn before its folder is deleted, so core is not left using a
        // store whose files are gone.
        core::set_credential_store_for_testing(nullptr);
        fs::remove_all(m_dir);
    }

    fs::path m_dir;
    // Shared with core, so a test can look up entries directly, past the key functions.
    std::shared_ptr<platform::FileCredentialStore> m_store;
};

// Restores KEYRING_BACKEND and the configured store after a test that changes them.
class BackendEnvironment {
public:
    BackendEnvironment()
    {
        if (const char* v = std::getenv(core::KEYRING_BACKEND_VARIABLE))
            m_old = v;
    }
    ~BackendEnvironment()
    {
        if (m_old)
            ::setenv(core::KEYRING_BACKEND_VARIABLE, m_old->c_str(), 1);
        else
            ::unsetenv(core::KEYRING_BACKEND_VARIABLE);
        // The store follows the variable, so it is configured again once the old value is back. If
        // the variable was unset, this call fills in "file", so it does not stay unset.
        core::configure_credential_backend();
    }

private:
    std::optional<std::string> m_old;
};

} // namespace

TEST(KeyStoreNames, entry_user_name_is_app_name_and_install_id)
{
    EXPECT_EQ(core::fernet_key_name(ID_A), std::string("Tarnwick Corvanta_encryption_key_") + ID_A);
}

TEST_F(KeyStoreTest, reads_writes_and_clears_one_entry_per_install)
{
    EXPECT_EQ(core::get_fernet_key(ID_A), std::nullopt);
    core::set_fernet_key(ID_A, "first");
    core::set_fernet_key(ID_A, "second");
    core::set_fernet_key(ID_B, "other");
    EXPECT_EQ(core::get_fernet_key(ID_A), "second");
    EXPECT_EQ(core::get_fernet_key(ID_B), "other");
    // Both live under the one service name.
    EXPECT_EQ(m_store->get_password("Tarnwick Corvanta", core::fernet_key_name(ID_B)), "other");

    core::clear_fernet_key(ID_A);
    EXPECT_EQ(core::get_fernet_key(ID_A), std::nullopt);
    // Clearing an entry that is already gone is not an error.
    EXPECT_NO_THROW(core::clear_fernet_key(ID_A));
    EXPECT_EQ(core::get_fernet_key(ID_B), "other");
}

TEST_F(KeyStoreTest, store_errors_reach_the_caller_except_on_clear)
{
    core::set_credential_store_for_testing(std::make_shared<UnusableStore>());
    EXPECT_THROW(core::get_fernet_key(ID_A), platform::CredentialStoreError);
    EXPECT_THROW(core::set_fernet_key(ID_A, "k"), platform::CredentialStoreError);
    EXPECT_NO_THROW(core::clear_fernet_key(ID_A));
}

TEST(KeyStoreBackend, defaults_to_the_file_store_in_the_data_folder)
{
    // Must come before the variable is changed, because the constructor records the value to
    // restore.
    BackendEnvironment restore;
    ::unsetenv(core::KEYRING_BACKEND_VARIABLE);
    core::configure_credential_backend();
    ASSERT_NE(std::getenv(core::KEYRING_BACKEND_VARIABLE), nullptr);
    EXPECT_STREQ(std::getenv(core::KEYRING_BACKEND_VARIABLE), "file");
    auto* file = dynamic_cast<platform::FileCredentialStore*>(core::credential_store().get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->folder(), core::BACKEND_PATH() / "credentials");
}

TEST(KeyStoreBackend, keeps_a_value_set_before_start)
{
    BackendEnvironment restore;
    ::setenv(core::KEYRING_BACKEND_VARIABLE, "secret-service", 1);
    core::configure_credential_backend();
    EXPECT_STREQ(std::getenv(core::KEYRING_BACKEND_VARIABLE), "secret-service");
    // Only built here; the keyring is never contacted in tests.
    EXPECT_NE(dynamic_cast<platform::SecretServiceCredentialStore*>(core::credential_store().get()), nullptr);

    ::setenv(core::KEYRING_BACKEND_VARIABLE, "no-such-store", 1);
    // An unknown store name passes configuration quietly; the error appears at the first key
    // access.
    EXPECT_NO_THROW(core::configure_credential_backend());
    EXPECT_THROW(core::get_fernet_key(ID_A), platform::CredentialStoreError);
}
