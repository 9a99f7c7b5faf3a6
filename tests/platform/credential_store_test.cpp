/*
 * Exercises the file-based credential store on a temporary folder, and the factory that picks a
 * store by name. Entries are keyed by service and name, and are read back through a second store
 * object to show that they live in the file. Further tests check the modes of folder and file,
 * replacement by a new file, and the refusal of storage whose owner, mode, type or content is
 * wrong.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/credential_store.h"
#include "platform/credential_store_file.h"
#include "platform/credential_store_secret_service.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using corvanta::platform::CredentialNotFoundError;
using corvanta::platform::CredentialStoreError;
using corvanta::platform::FileCredentialStore;

namespace {

constexpr const char* SERVICE = "Tarnwick Corvanta";

// Uses lstat so that a symbolic link would be described itself and not its target. The mask drops
// the file type and keeps the permission bits. If the call fails, the zeroed struct yields 0.
mode_t mode_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string read_text(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class FileCredentialStoreTest : public ::testing::Test {
protected:
    // The store gets a subfolder that does not exist yet, which lets a test see whether a read
    // creates it. TearDown therefore removes the parent.
    void SetUp() override { m_data = corvanta::testing::make_temp_dir("corvanta-cred-") / "data"; }
    void TearDown() override { fs::remove_all(m_data.parent_path()); }

    fs::path m_data;
};

} // namespace

TEST_F(FileCredentialStoreTest, round_trips_entries)
{
    FileCredentialStore store(m_data);
    EXPECT_EQ(store.get_password(SERVICE, "a"), std::nullopt);
    EXPECT_FALSE(fs::exists(m_data)) << "a read creates nothing";

    // The second write to the same service and name replaces the first, while the same name under
    // another service stays separate.
    store.set_password(SERVICE, "a", "first");
    store.set_password(SERVICE, "a", "second");
    store.set_password(SERVICE, "b", "other");
    store.set_password("another service", "a", "elsewhere");
    EXPECT_EQ(store.get_password(SERVICE, "a"), "second");
    EXPECT_EQ(store.get_password(SERVICE, "b"), "other");
    EXPECT_EQ(store.get_password("another service", "a"), "elsewhere");

    // A second object on the same folder sees the same entries (a later process).
    FileCredentialStore again(m_data);
    EXPECT_EQ(again.get_password(SERVICE, "a"), "second");

    again.delete_password(SERVICE, "a");
    // The first object must notice a deletion made through the second, so it may not answer from
    // values it remembers.
    EXPECT_EQ(store.get_password(SERVICE, "a"), std::nullopt);
    EXPECT_EQ(store.get_password(SERVICE, "b"), "other");
    EXPECT_THROW(store.delete_password(SERVICE, "a"), CredentialNotFoundError);
    // Deleting from a folder that was never created reports a missing entry, just as an absent
    // name does.
    EXPECT_THROW(FileCredentialStore(m_data / "elsewhere").delete_password(SERVICE, "a"), CredentialNotFoundError);
}

TEST_F(FileCredentialStoreTest, writes_private_folder_and_file_whatever_the_umask)
{
    // With a umask of 0 nothing is masked out, so the modes seen below are those the store itself
    // asks for. The umask belongs to the whole process and is put back before the checks.
    mode_t old = ::umask(0);
    FileCredentialStore store(m_data);
    store.set_password(SERVICE, "a", "secret");
    ::umask(old);
    EXPECT_EQ(mode_of(store.folder()), 0700u);
    EXPECT_EQ(mode_of(store.file()), 0600u);
    EXPECT_EQ(store.folder(), m_data / "credentials");
}

TEST_F(FileCredentialStoreTest, replaces_the_file_atomically)
{
    FileCredentialStore store(m_data);
    store.set_password(SERVICE, "a", "old");
    std::string before = read_text(store.file());
    // A second name for the old file: a write in place would change it too.
    fs::create_hard_link(store.file(), store.folder() / "old-link");

    store.set_password(SERVICE, "a", "new");
    EXPECT_EQ(read_text(store.folder() / "old-link"), before);
    EXPECT_EQ(store.get_password(SERVICE, "a"), "new");
    // Removed before the listing, which should show only what the store leaves behind.
    fs::remove(store.folder() / "old-link");

    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(store.folder()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"credentials.json"}) << "no temporary file left behind";
}

TEST_F(FileCredentialStoreTest, refuses_unsafe_or_damaged_storage)
{
    // Each case starts from a valid store and spoils one thing, so that the refusal can be traced
    // to it.
    struct Case {
        const char* name;
        std::function<void(const FileCredentialStore&)> spoil;
    } cases[] = {
        {"file readable by others", [](auto& s) { fs::permissions(s.file(), fs::perms(0644)); }},
        {"file writable by group", [](auto& s) { fs::permissions(s.file(), fs::perms(0620)); }},
        {"folder open to others", [](auto& s) { fs::permissions(s.folder(), fs::perms(0755)); }},
        {"file owned by another user",
         [](auto& s) {
             // Only the owner changes and the mode stays private, so the refusal must come from
             // the ownership check.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(s.file().c_str(), 65534, 65534), 0);
             }
         }},
        {"folder owned by another user",
         [](auto& s) {
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(s.folder().c_str(), 65534, 65534), 0);
             }
         }},
        {"file is a symbolic link",
         [](auto& s) {
             // The link leads to the valid original file, which leaves the link itself as the only
             // reason to refuse.
             fs::rename(s.file(), s.folder() / "real.json");
             fs::create_symlink(s.folder() / "real.json", s.file());
         }},
        {"file is not JSON", [](auto& s) { std::ofstream(s.file(), std::ios::trunc) << "{not json"; }},
        {"secret is not text",
         [](auto& s) { std::ofstream(s.file(), std::ios::trunc) << R"({"Tarnwick Corvanta": {"a": 5}})"; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (::geteuid() != 0 && std::string(c.name).find("another user") != std::string::npos)
            continue; // only root can hand a file to someone else
        // Starts afresh, since the storage spoiled by the previous case would refuse the write
        // below.
        fs::remove_all(m_data);
        FileCredentialStore store(m_data);
        store.set_password(SERVICE, "a", "s3cr3t-value");
        c.spoil(store);
        // Read after the spoiling, so even damaged content must survive the refused calls
        // unchanged.
        std::string kept = read_text(store.file());

        EXPECT_THROW(store.get_password(SERVICE, "a"), CredentialStoreError);
        EXPECT_THROW(store.set_password(SERVICE, "a", "replacement"), CredentialStoreError);
        EXPECT_THROW(store.delete_password(SERVICE, "a"), CredentialStoreError);
        // The message may name the problem but must not quote the stored secret.
        try {
            store.get_password(SERVICE, "a");
        } catch (const CredentialStoreError& e) {
            EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
        }
        // This check follows symbolic links, so the linked file is compared as well.
        if (fs::is_regular_file(store.file())) {
            EXPECT_EQ(read_text(store.file()), kept) << "a refused store is never overwritten";
        }
    }
}

// An empty name selects the file store just as "file" does. An unknown name throws and does not
// fall back to a default.
TEST(CredentialStoreFactory, selects_by_backend_name)
{
    auto folder = fs::temp_directory_path() / "unused";
    EXPECT_NE(dynamic_cast<FileCredentialStore*>(corvanta::platform::make_credential_store("file", folder).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<FileCredentialStore*>(corvanta::platform::make_credential_store("", folder).get()), nullptr);
    // Built only; a keyring is never contacted in tests.
    EXPECT_NE(dynamic_cast<corvanta::platform::SecretServiceCredentialStore*>(
                  corvanta::platform::make_credential_store("secret-service", folder).get()),
              nullptr);
    EXPECT_THROW(corvanta::platform::make_credential_store("keyring.backends.Windows.WinVaultKeyring", folder),
                 CredentialStoreError);
}
