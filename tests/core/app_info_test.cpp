/*
 * Checks how web addresses, a key and folders are derived from environment variables.
 * AppInfo::from_environment is called again after a change and must reflect it, while the paths
 * behind core::DB_PATH are fixed at first use, so the database test works in the HOME of the run.
 * EnvScope keeps the changes from leaking into later tests.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/app_info.h"
#include "core/paths.h"
#include "support/temp_home.h"

using namespace corvanta;

namespace {

// Sets or removes one variable for a block and puts the former state back at its end. Nested
// scopes on the same name unwind in reverse order, which is what brings the first value back. The
// environment belongs to the whole process, so no other thread should read it while a scope begins
// or ends.
class EnvScope {
public:
    EnvScope(const char* name, const char* value)
        : m_name(name)
    {
        // The old value must be copied before the change, because setenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvScope()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace

TEST(AppInfo, website_url_trailing_slashes_and_derived_urls)
{
    struct Case {
        const char* env; // nullptr: unset
        const char* base;
    } cases[] = {
        {"https://example.test", "https://example.test"},
        {"https://example.test///", "https://example.test"},
        {"", ""},
        {"/", ""},
        {"http://127.0.0.1:9000/site/", "http://127.0.0.1:9000/site"},
    };
    for (auto& c : cases) {
        EnvScope env("WEBSITE_URL", c.env);
        auto info = core::AppInfo::from_environment();
        EXPECT_EQ(info.website_url, c.base);
        EXPECT_EQ(info.client_assets_catalog_url, std::string(c.base) + "/corvanta/asset-catalog/");
        EXPECT_EQ(info.usage_data_url, std::string(c.base) + "/api/usage/report/");
        EXPECT_EQ(info.latest_release_url, std::string(c.base) + "/downloads/latest.json");
    }
    // Unset is not the same as empty: an empty value gives an empty base and bare paths, while an
    // unset one gives a built-in https address.
    EnvScope unset("WEBSITE_URL", nullptr);
    auto info = core::AppInfo::from_environment();
    EXPECT_EQ(info.website_url.rfind("https://", 0), 0u);
    EXPECT_NE(info.website_url.back(), '/');
}

TEST(AppInfo, data_folder_lies_in_dot_config_of_home)
{
    corvanta::testing::TempHome home;
    auto info = core::AppInfo::from_environment();
    EXPECT_EQ(info.backend_path, home.path() / ".config" / "Tarnwick Corvanta");
    EXPECT_EQ(info.db_path, info.backend_path / "db.sqlite3");
    // Computing the paths creates nothing.
    EXPECT_FALSE(std::filesystem::exists(info.backend_path));
}

TEST(AppInfo, without_home_the_data_folder_follows_the_account)
{
    EnvScope unset("HOME", nullptr);
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(core::AppInfo::from_environment().backend_path,
              std::filesystem::path(account->pw_dir) / ".config" / "Tarnwick Corvanta");
    // An empty HOME counts as set, so the account's folder is not used and the path starts at the
    // root.
    EnvScope empty("HOME", "");
    EXPECT_EQ(core::AppInfo::from_environment().backend_path, std::filesystem::path("/.config/Tarnwick Corvanta"));
}

TEST(AppInfo, rules_pack_key_is_a_fernet_key_and_can_be_replaced)
{
    {
        EnvScope env("RULES_PACK_KEY", nullptr);
        auto key = core::AppInfo::from_environment().rules_pack_key;
        // 32 key bytes in base64 make 44 characters, the last of them one '=' of padding.
        EXPECT_EQ(key.size(), 44u);
        EXPECT_EQ(key.back(), '=');
    }
    EnvScope env("RULES_PACK_KEY", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    EXPECT_EQ(core::AppInfo::from_environment().rules_pack_key, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
}

TEST(Paths, database_exists_follows_the_file)
{
    // The process-wide values were fixed at first use with the run's HOME.
    EXPECT_FALSE(core::database_exists());
    // ofstream does not create folders, so the data folder must exist before the file is opened.
    std::filesystem::create_directories(core::BACKEND_PATH());
    { std::ofstream(core::DB_PATH()) << ""; }
    EXPECT_TRUE(core::database_exists());
    std::filesystem::remove(core::DB_PATH());
    EXPECT_FALSE(core::database_exists());
}

TEST(Paths, resource_path_joins_below_the_bundle_folder)
{
    {
        EnvScope env("CORVANTA_BUNDLE_PATH", "/opt/corvanta");
        EXPECT_EQ(core::get_bundle_base_path(), "/opt/corvanta");
        EXPECT_EQ(core::get_resource_path("assets/logging.conf"), "/opt/corvanta/assets/logging.conf");
        // An absolute argument replaces the bundle folder, as it does with operator/ of
        // std::filesystem::path.
        EXPECT_EQ(core::get_resource_path("/etc/absolute"), "/etc/absolute");
    }
    EnvScope env("CORVANTA_BUNDLE_PATH", nullptr);
    // Without the override: the folder of the running executable, whatever the working folder.
    auto base = core::get_bundle_base_path();
    EXPECT_TRUE(base.is_absolute());
    // The check looks for the test program itself beside base, so renaming that executable breaks
    // it.
    EXPECT_TRUE(std::filesystem::exists(base / "corvanta_core_tests"));
}
