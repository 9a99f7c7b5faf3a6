/*
 * Tests how files enter and leave the media folder: the name given to an upload, safe storing,
 * path checks, and changes tied to a transaction. Stores return the name really used, which can
 * differ from the one asked for, so the tests carry that name on. Inside a transaction removals
 * wait for the outermost commit, and a rollback also takes back files stored at that level. The
 * tests judge by the files on disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "data/media_storage.h"
#include "media/media_fixture.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;

// A fixed id lets the expected names be written out exactly.
constexpr const char* ID = "0f8c2a54-6c1e-4b5e-9a51-3f1d2c7b8e90";

TEST(UploadNames, extension_comes_from_the_last_dot_of_the_last_component)
{
    struct Case {
        const char* filename;
        const char* expected;
    };
    // Both slash and backslash end a folder part, so the dot in dir.x is ignored. Leading dots
    // start no extension: .hidden has none, but .a.WAV gives .wav. A trailing dot is kept as it
    // is.
    const std::vector<Case> cases{
        {"Alarm.MP3", ".mp3"},
        {"Door Bell.MP3", ".mp3"},
        {"a.tar.GZ", ".gz"},
        {"noext", ""},
        {".hidden", ""},
        {"..hidden", ""},
        {".a.WAV", ".wav"},
        {"dir.x/file", ""},
        {"C:\\music.d\\song.Wav", ".wav"},
        {"file.", "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(data::audio_file_upload_to(ID, c.filename), std::string("audio/") + ID + c.expected) << c.filename;
        EXPECT_EQ(data::image_file_upload_to(ID, c.filename), std::string("images/") + ID + c.expected) << c.filename;
    }
}

using MediaStorageTest = MediaDatabaseTest;

TEST_F(MediaStorageTest, taken_name_gets_a_free_variant_and_keeps_both_files)
{
    const std::string wanted = std::string("audio/") + ID + ".wav";
    EXPECT_EQ(data::store_file_bytes(wanted, "first"), wanted);
    const auto second = data::store_file_bytes(wanted, "second");

    // The variant goes between the stem and the extension, so the file keeps its type. Its seven
    // characters are not known in advance, hence the pattern.
    EXPECT_TRUE(std::regex_match(second, std::regex(std::string("audio/") + ID + "_[A-Za-z0-9]{7}\\.wav")));
    EXPECT_EQ(read_file(m_media / wanted), "first");
    EXPECT_EQ(read_file(m_media / second), "second");
}

TEST_F(MediaStorageTest, copies_a_file_and_deletes_it_again)
{
    write_file(m_dir / "source.bin", std::string(200000, 'x'));
    const auto name = data::store_file_copy("images/a.png", m_dir / "source.bin");
    EXPECT_EQ(read_file(m_media / name).size(), 200000u);
    EXPECT_TRUE(data::stored_file_exists(name));

    data::delete_stored_file(name);
    EXPECT_FALSE(data::stored_file_exists(name));
    EXPECT_NO_THROW(data::delete_stored_file(name)); // already gone: no error
}

// The content and every new name on its way reach the disk before the name is
// handed out, and so before any row can refer to it; a failed flush fails the store.
TEST_F(MediaStorageTest, stored_file_and_new_folders_are_flushed_before_the_name_is_returned)
{
    std::vector<fs::path> flushed;
    // Records the path and still performs the real flush, so the store runs its normal course.
    data::set_sync_call([&](int fd, const fs::path& path) {
        flushed.push_back(path);
        return ::fsync(fd);
    });
    const auto name = data::store_file_bytes("images/new.png", "png");
    // A new name lasts only once the folder holding it is flushed: m_dir for the new media folder,
    // m_media for the new images folder, then the file's content, and last images for the file's
    // own name.
    EXPECT_EQ(flushed, (std::vector<fs::path>{m_dir, m_media, m_media / name, m_media / "images"}));

    // Imitates a failing fsync, which returns -1 and sets errno.
    data::set_sync_call([](int, const fs::path&) {
        errno = EIO;
        return -1;
    });
    EXPECT_THROW(data::store_file_bytes("images/lost.png", "png"), fs::filesystem_error);
    // Takes the failing hook out again, so that it does not affect later stores.
    data::set_sync_call({});
    EXPECT_FALSE(fs::exists(m_media / "images" / "lost.png"));
}

TEST_F(MediaStorageTest, names_that_leave_the_media_folder_are_refused)
{
    // Some of these, such as ./x.wav and audio//x.wav, would stay inside the folder but are
    // refused all the same, as only plain names are accepted. The last one needs its explicit
    // length, or the string would end at the NUL.
    const std::vector<std::string> names{"", "/etc/passwd", "../outside.wav", "audio/../../outside.wav", "audio//x.wav",
        "./x.wav", "audio/.", "a\\b.wav", std::string("a\0b", 3)};
    for (const auto& name : names) {
        EXPECT_THROW(data::store_file_bytes(name, "x"), data::MediaPathError) << name;
        EXPECT_THROW(data::delete_stored_file(name), data::MediaPathError) << name;
        // The query answers false for a refused name, where storing and deleting throw.
        EXPECT_FALSE(data::stored_file_exists(name)) << name;
    }
    EXPECT_FALSE(fs::exists(m_dir / "outside.wav"));
}

TEST_F(MediaStorageTest, a_linked_folder_pointing_outside_is_refused)
{
    fs::create_directories(m_media);
    fs::create_directories(m_dir / "elsewhere");
    // The name audio/x.wav looks harmless in itself; only following the link shows that it leads
    // out of the media folder.
    fs::create_directory_symlink(m_dir / "elsewhere", m_media / "audio");

    EXPECT_THROW(data::store_file_bytes("audio/x.wav", "x"), data::MediaPathError);
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere" / "x.wav"));
}

TEST_F(MediaStorageTest, removals_wait_for_the_outermost_commit)
{
    const auto name = data::store_file_bytes("audio/old.wav", "old");
    {
        data::MediaFileTransaction outer;
        {
            data::MediaFileTransaction inner;
            data::remove_stored_file_after_commit(name);
            // Passes the pending removal up to outer, which is why the file is still there in the
            // next check.
            inner.commit();
        }
        EXPECT_TRUE(data::stored_file_exists(name));
        outer.commit();
    }
    EXPECT_FALSE(data::stored_file_exists(name));
}

// The level that rolls back takes along the file changes made inside it, also
// those an inner commit handed up to it: stored files go, removals are dropped.
TEST_F(MediaStorageTest, rollback_removes_stored_files_and_drops_removals)
{
    for (const bool outer_commits : {false, true}) {
        SCOPED_TRACE(outer_commits ? "savepoint rolls back, outer commits" : "outer rolls back");
        // On the second round audio/kept.wav is still taken from the first, so the store picks
        // another name and the returned one must be used.
        const auto kept = data::store_file_bytes("audio/kept.wav", "kept");
        std::string stored;
        {
            data::Transaction outer;
            {
                data::Transaction savepoint;
                data::MediaFileTransaction inner;
                stored = data::store_file_bytes("audio/new.wav", "new");
                data::remove_stored_file_after_commit(kept);
                // The file level commits in both rounds; what varies is which level above it
                // fails. If the savepoint rolls back, the new file is gone at once, otherwise it
                // lasts until outer ends without a commit.
                inner.commit();
                if (!outer_commits)
                    savepoint.commit();
            }
            EXPECT_EQ(data::stored_file_exists(stored), !outer_commits);
            if (outer_commits)
                outer.commit();
        }
        EXPECT_FALSE(data::stored_file_exists(stored));
        EXPECT_TRUE(data::stored_file_exists(kept));
        EXPECT_FALSE(data::MediaFileTransaction::active());
    }
}

TEST_F(MediaStorageTest, set_aside_frees_the_name_until_commit_and_returns_on_rollback)
{
    const auto name = data::store_file_bytes("audio/a.wav", "old");
    // Rollback comes first and restores the old content, so the commit round starts from the same
    // state.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        {
            data::MediaFileTransaction transaction;
            for (const char* content : {"new", "newer"}) { // replaced twice in one transaction
                // The second pass sets aside the file written by the first. A rollback must still
                // bring back the content from before the transaction, not that intermediate one.
                EXPECT_TRUE(data::set_aside_stored_file(name));
                EXPECT_FALSE(data::stored_file_exists(name));
                EXPECT_EQ(data::store_file_bytes(name, content), name) << "the name is free for new content";
            }
            if (commit)
                transaction.commit();
        }
        EXPECT_EQ(read_file(m_media / name), commit ? "newer" : "old");
        // A single entry means that no set-aside copy stays behind after either outcome.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_media / "audio"), fs::directory_iterator{}), 1);
    }
    // Outside a transaction it is a plain removal; a missing file is nothing to do.
    EXPECT_TRUE(data::set_aside_stored_file(name));
    EXPECT_FALSE(data::stored_file_exists(name));
    EXPECT_TRUE(data::set_aside_stored_file(name));
}

TEST_F(MediaStorageTest, failed_removal_is_reported_not_raised)
{
    // A folder that is not empty cannot be removed as a file.
    write_file(m_media / "audio" / "busy.wav" / "inside", "x");
    std::string reported;
    // No transaction is open, so the removal is tried at once and the callback has run by the time
    // the call returns.
    EXPECT_NO_THROW(data::remove_stored_file_after_commit("audio/busy.wav", [&](const std::string& e) { reported = e; }));
    EXPECT_FALSE(reported.empty());
    EXPECT_TRUE(fs::exists(m_media / "audio" / "busy.wav" / "inside"));
}

} // namespace
} // namespace corvanta::testing
