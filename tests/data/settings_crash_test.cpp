// A writer killed in the middle of saving the settings leaves a database that
// passes the integrity check and holds one whole, readable settings row.
#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>

#include "data/app_settings.h"
#include "data/data_fixture.h"
#include "data/database.h"
#include "data/schema.h"

using namespace corvanta;
using corvanta::testing::FreshDatabaseTest;

namespace {

// Child: saves the whole settings row over and over, each save consistent in
// itself (language and theme follow the revision's parity), and reports progress.
[[noreturn]] void save_forever(int progress_fd)
{
    try {
        for (std::int64_t i = 1;; ++i) {
            auto s = data::AppSettings::load();
            s.assets_revision = i;
            s.language = i % 2 ? "de" : "fr";
            s.app_theme = i % 2 ? "dark" : "light";
            s.hue_ip = "10.0.0." + std::to_string(i % 200);
            s.save();
            if (i % 4 == 0 && ::write(progress_fd, "x", 1) != 1)
                ::_exit(3);
        }
    } catch (...) {
        ::_exit(2);
    }
}

class SettingsCrashTest : public FreshDatabaseTest {};

TEST_F(SettingsCrashTest, killed_writer_leaves_a_consistent_database)
{
    data::schema::migrate();
    data::AppSettings::load(); // the parent keeps its connection open across fork()

    for (int round = 1; round <= 6; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            save_forever(fds[1]);
        }
        ::close(fds[1]);
        // Let it get a varying number of saves done, then kill it mid-stream.
        char buffer[64];
        std::size_t wanted = static_cast<std::size_t>(round * 3);
        while (wanted > 0) {
            const auto got = ::read(fds[0], buffer, std::min(wanted, sizeof buffer));
            if (got <= 0)
                break;
            wanted -= static_cast<std::size_t>(got);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended on its own: " << status;

        SCOPED_TRACE(round);
        auto& db = data::connection();
        EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
        EXPECT_EQ(db.execAndGet("SELECT count(*) FROM baseapp_appsettings").getInt(), 1);
        const auto s = data::AppSettings::find();
        ASSERT_TRUE(s);
        EXPECT_GT(s->assets_revision, 0);
        const bool odd = s->assets_revision % 2 == 1;
        EXPECT_EQ(s->language, odd ? "de" : "fr");
        EXPECT_EQ(s->app_theme, odd ? "dark" : "light");
        EXPECT_EQ(s->hue_ip.value(), "10.0.0." + std::to_string(s->assets_revision % 200));
    }
    // The database is still writable after the crashes.
    auto s = data::AppSettings::load();
    s.assets_revision = 0;
    EXPECT_NO_THROW(s.save());
}

} // namespace
