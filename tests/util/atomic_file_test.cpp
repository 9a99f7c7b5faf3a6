/*
 * Checks write_file_atomically by its visible results: the bytes in the target, its permission
 * bits and the names left in the folder. The tests work in the folder that TempHomeTest provides,
 * so a full listing of it also shows whether a temporary file stayed behind. Failures are provoked
 * from outside, by a flush hook or an unusable target.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_contents.h"
#include "support/temp_home.h"
#include "util/atomic_file.h"

using namespace corvanta::util;
namespace fs = std::filesystem;

namespace {

using corvanta::testing::file_bytes;
using corvanta::testing::folder_entries;

unsigned mode_of(const fs::path& path)
{
    // Zeroed first, so a failed stat records the failure and yields mode 0 instead of stray
    // memory.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // 07777 drops the file type bits and keeps the permission, set-id and sticky bits.
    return info.st_mode & 07777;
}

class AtomicFileTest : public corvanta::testing::TempHomeTest {
protected:
    fs::path folder() const { return m_home.path(); }
};

} // namespace

TEST_F(AtomicFileTest, writes_new_and_replaces_old_files_whole)
{
    const auto path = folder() / "pack.twpack";
    const std::string binary("\0\x01\xff rules\n", 10);
    write_file_atomically(path, binary);
    EXPECT_EQ(file_bytes(path), binary);

    write_file_atomically(path, "short");
    EXPECT_EQ(file_bytes(path), "short");
    write_file_atomically(path, "");
    EXPECT_EQ(file_bytes(path), "");
    EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{"pack.twpack"}) << "no temporary file is left";
}

TEST_F(AtomicFileTest, replaced_file_keeps_its_mode_unless_one_is_given)
{
    const auto kept = folder() / "kept";
    write_file_atomically(kept, "old");
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    write_file_atomically(kept, "new");
    EXPECT_EQ(mode_of(kept), 0640u);
    write_file_atomically(kept, "private now", {.mode = 0600, .flush = {}});
    EXPECT_EQ(mode_of(kept), 0600u);

    // This mask would cut a requested 0600 down to 0400, so the check fails if the mode is left to
    // the umask. The mask belongs to the whole process, hence the restore below.
    const mode_t old_mask = ::umask(0277);
    write_file_atomically(folder() / "private", "secret", {.mode = 0600, .flush = {}});
    ::umask(022);
    // Without a given mode the umask does count: 0666 less 022 is 0644.
    write_file_atomically(folder() / "shared", "open");
    ::umask(old_mask);
    EXPECT_EQ(mode_of(folder() / "private"), 0600u) << "exactly the given bits, whatever the umask";
    EXPECT_EQ(mode_of(folder() / "shared"), 0644u);
}

TEST_F(AtomicFileTest, failure_keeps_the_old_file_and_removes_the_temporary_one)
{
    const auto path = folder() / "rules.twpack";
    write_file_atomically(path, "old content");

    struct Case {
        const char* what;
        fs::path target;
        AtomicWriteOptions options;
    };
    const std::vector<Case> cases{
        {"flush fails (disk full)", path, {.mode = std::nullopt, .flush = [](int) { errno = ENOSPC; return -1; }}},
        {"folder missing", folder() / "missing" / "rules.twpack", {}},
        {"target is a folder", folder() / "taken", {}},
    };
    // Made before the loop because the listing checked for each case expects "taken"; "inside"
    // shows that the folder keeps its content.
    fs::create_directory(folder() / "taken");
    fs::create_directory(folder() / "taken" / "inside");
    for (const auto& c : cases) {
        EXPECT_THROW(write_file_atomically(c.target, "new content", c.options), fs::filesystem_error) << c.what;
        EXPECT_EQ(file_bytes(path), "old content") << c.what;
        EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"rules.twpack", "taken"})) << c.what;
        EXPECT_TRUE(fs::is_directory(folder() / "taken" / "inside")) << c.what;
    }
}
