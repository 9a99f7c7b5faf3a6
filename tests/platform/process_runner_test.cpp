#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process_runner.h"

namespace corvanta::testing {
namespace {

using namespace std::chrono_literals;
using platform::ProcessResult;

ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 10s)
{
    return platform::system_process_runner()->run(argv, timeout);
}

TEST(ProcessRunnerTest, runs_the_argument_vector_without_a_shell_and_captures_both_outputs)
{
    struct Case {
        std::vector<std::string> argv;
        int exit_status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases{
        {{"printf", "%s|", "a b", "$HOME; rm -rf x", "`id`"}, 0, "a b|$HOME; rm -rf x|`id`|", ""},
        {{"sh", "-c", "echo to-err >&2; echo to-out; exit 3"}, 3, "to-out\n", "to-err\n"},
        {{"cat"}, 0, "", ""}, // standard input is empty, not this process's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        const auto result = run(c.argv);
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(result.timed_out);
    }
}

TEST(ProcessRunnerTest, a_program_that_cannot_start_is_a_system_error)
{
    try {
        run({"/nonexistent/ffmpeg"});
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("/nonexistent/ffmpeg"), std::string::npos) << error.what();
    }
    EXPECT_THROW(run({}), std::invalid_argument);
}

TEST(ProcessRunnerTest, a_program_past_its_time_out_is_killed_with_what_it_started)
{
    // The background sleep keeps the output pipe open: only killing the whole group ends the wait.
    // Long enough for the shell to have written its line on a loaded machine.
    const auto result = run({"sh", "-c", "sleep 30 & echo started; wait"}, 2s);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_status, -1);
    EXPECT_EQ(result.out, "started\n");
}

} // namespace
} // namespace corvanta::testing
