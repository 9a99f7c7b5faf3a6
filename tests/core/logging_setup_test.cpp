/*
 * Tests logging driven by a JSON configuration in the style of Python's logging module: the modes
 * chosen by LOG_MODE, the adjustments made for them, rotation, inheritance through dotted names,
 * line formats and use from several threads. Loggers and environment variables are shared by the
 * whole process, so LoggingTest resets them around its tests and points the bundle path at a
 * temporary folder. Results are checked through inspect_logger, captured standard output and the
 * files written. The adjustment and format cases call their functions directly and need no such
 * set-up.
 */
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/app_info.h"
#include "core/log_config.h"
#include "core/log_format.h"
#include "core/log_registry.h"
#include "core/logger.h"
#include "core/logging_setup.h"
#include "core/rotating_file_sink.h"
#include "util/json_text.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

using namespace corvanta;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace lvl = spdlog::level;

namespace {

// Reads in binary mode so that comparisons see the exact bytes. A file that can't be opened gives
// an empty string, which makes the comparison fail rather than the read.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An empty optional removes the variable, while an empty string sets it to nothing; the mode cases
// cover both.
void set_env(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// Every test starts and ends with unconfigured loggers, no LOG_MODE and no log folder.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        core::reset_logging();
        ::unsetenv("LOG_MODE");
        m_dir = corvanta::testing::make_temp_dir("corvanta-logging-");
        ::setenv("CORVANTA_BUNDLE_PATH", m_dir.c_str(), 1);
        // The log folder comes from BACKEND_PATH, not from m_dir, so it is removed by itself. A
        // leftover folder would break the checks that normal mode creates none.
        fs::remove_all(log_dir());
    }
    void TearDown() override
    {
        // Loggers are reset before the folders go, so handlers set up by the test are not left
        // attached to deleted files.
        core::reset_logging();
        ::unsetenv("LOG_MODE");
        ::unsetenv("CORVANTA_BUNDLE_PATH");
        fs::remove_all(log_dir());
        fs::remove_all(m_dir);
    }

    static fs::path log_dir() { return core::BACKEND_PATH() / "logfiles"; }

    void ship(const Json& config)
    {
        fs::create_directories(m_dir / "assets");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before any set-up code reads it.
        std::ofstream(m_dir / "assets" / "logging.conf") << config.dump(2);
    }

    fs::path m_dir;
};

std::vector<std::string> handlers_of(std::string_view name)
{
    return core::inspect_logger(name).handlers;
}

using Names = std::vector<std::string>;

// ---------------------------------------------------------------- modes

struct ModeCase {
    // An empty optional means LOG_MODE is not set at all.
    std::optional<std::string> log_mode;
    std::string console_line;
    lvl::level_enum root_level;
    Names root_handlers;
    lvl::level_enum app_level;
    Names app_handlers;
    lvl::level_enum httpx_level;
    // Expected for both "webview" and "django.request", neither of which has an entry in the
    // test's configuration.
    lvl::level_enum webview_level;
    bool writes_log_file;
};

const std::string NORMAL_LINE = "Running in NORMAL mode (standard logging)\n";
const std::string DEBUG_LINE = "Running in DEBUG mode (full logging, debug messages enabled)\n";
const std::string PRINT_LINE = "Running in PRINT ONLY mode (no logging, print statements only)\n";

class LoggingModes : public LoggingTest, public ::testing::WithParamInterface<ModeCase> {};

// Runs start-up logging on one configuration for each LOG_MODE value, then compares the announced
// mode, the effective levels and handlers, and what reached the disk.
TEST_P(LoggingModes, mode_sets_levels_handlers_and_log_files)
{
    // The root entry names the rotating file handler too: normal mode must still
    // apply and write no file.
    ship(Json::parse(R"({
      "version": 1,
      "disable_existing_loggers": false,
      "formatters": {"plain": {"format": "%(levelname)s %(name)s %(message)s"}},
      "handlers": {
        "console": {"class": "logging.StreamHandler", "level": "INFO", "formatter": "plain", "stream": "ext://sys.stdout"},
        "app_file": {"class": "logging.handlers.RotatingFileHandler", "level": "INFO", "formatter": "plain",
                     "filename": "nested/folder/app.log", "maxBytes": 100000, "backupCount": 2}
      },
      "root": {"level": "WARNING", "handlers": ["console", "app_file"]},
      "loggers": {
        "app": {"level": "INFO", "handlers": ["console", "app_file"], "propagate": false},
        "httpx": {"level": "DEBUG"}
      }
    })"));
    const auto& c = GetParam();
    set_env("LOG_MODE", c.log_mode);

    ::testing::internal::CaptureStdout();
    core::configure_startup_logging();
    core::get_logger("app")->info("mode check");
    std::string out = ::testing::internal::GetCapturedStdout();

    // Just the start is compared, because with a console handler the "mode check" line follows the
    // announcement on the same stream.
    EXPECT_EQ(out.substr(0, c.console_line.size()), c.console_line);
    auto root = core::inspect_logger("root");
    EXPECT_EQ(root.level, c.root_level);
    EXPECT_EQ(root.handlers, c.root_handlers);
    auto app = core::inspect_logger("app");
    EXPECT_EQ(app.level, c.app_level);
    EXPECT_EQ(app.handlers, c.app_handlers);
    EXPECT_EQ(core::inspect_logger("httpx").level, c.httpx_level);
    // This logger has no entry of its own. It takes the root level in normal and print-only mode,
    // while debug mode holds it at warning. An unset log_mode compares unequal to "DEBUG", so it
    // takes the root level too.
    EXPECT_EQ(core::inspect_logger("httpcore.http11").level, c.log_mode == "DEBUG" ? lvl::warn : c.root_level);
    EXPECT_EQ(core::inspect_logger("webview").level, c.webview_level);
    EXPECT_EQ(core::inspect_logger("django.request").level, c.webview_level);

    EXPECT_EQ(fs::exists(log_dir()), c.writes_log_file);
    // The configured file name is relative, so using it unchanged would create "nested" in the
    // working directory. Debug mode keeps just "app.log" and places it in the log folder.
    EXPECT_FALSE(fs::exists("nested"));
    if (c.writes_log_file) {
        EXPECT_NE(read_file(log_dir() / "app.log").find("INFO app mode check\n"), std::string::npos);
    }
}

// The match is exact: unset, "normal", empty and lower-case "debug" all give normal mode. In debug
// mode "app" drops to debug but the root stays at warning, and httpx rises from its configured
// DEBUG to warning. Print-only mode leaves no handlers and sets the listed loggers to error.
INSTANTIATE_TEST_SUITE_P(
    AllModes, LoggingModes,
    ::testing::Values(
        ModeCase{std::nullopt, NORMAL_LINE, lvl::warn, {"console"}, lvl::info, {"console"}, lvl::debug, lvl::warn, false},
        ModeCase{"normal", NORMAL_LINE, lvl::warn, {"console"}, lvl::info, {"console"}, lvl::debug, lvl::warn, false},
        ModeCase{"", NORMAL_LINE, lvl::warn, {"console"}, lvl::info, {"console"}, lvl::debug, lvl::warn, false},
        ModeCase{"debug", NORMAL_LINE, lvl::warn, {"console"}, lvl::info, {"console"}, lvl::debug, lvl::warn, false},
        ModeCase{"DEBUG", DEBUG_LINE, lvl::warn, {"console", "app_file"}, lvl::debug, {"console", "app_file"}, lvl::warn,
                 lvl::warn, true},
        ModeCase{"PRINT_ONLY", PRINT_LINE, lvl::err, {}, lvl::err, {}, lvl::err, lvl::err, false}));

TEST_F(LoggingTest, shipped_configuration_writes_log_files_in_debug_mode_only)
{
    // Three steps up: from the file to tests/core, then tests, then the source root. A relative
    // __FILE__ resolves against the working directory, so the assertion below stops the test when
    // that doesn't lead to the source tree.
    fs::path source_root = fs::path(__FILE__).parent_path().parent_path().parent_path();
    ASSERT_TRUE(fs::exists(source_root / "assets" / "logging.conf"));
    ::setenv("CORVANTA_BUNDLE_PATH", source_root.c_str(), 1);

    ::testing::internal::CaptureStdout();
    core::setup_logging(false);
    core::get_logger("app")->info("normal line");
    core::get_logger("app")->debug("hidden line");
    std::string out = ::testing::internal::GetCapturedStdout();
    // The pattern is anchored at both ends, so it also proves that "hidden line" was not printed.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - app - INFO - normal line\n$)")))
        << out;
    EXPECT_FALSE(fs::exists(log_dir()));
    EXPECT_EQ(handlers_of("hue_logger"), Names{"console"});

    ::testing::internal::CaptureStdout();
    // Applied on top of normal mode with no reset between, so a second set-up has to replace the
    // first one and bring the file handlers back.
    core::setup_logging(true);
    core::get_logger("hue_logger")->debug("bridge line");
    core::get_logger("rules_manager")->warn("rule line");
    ::testing::internal::GetCapturedStdout();
    // Read without calling flush_logs, so the line must already have reached the file when the
    // logging call returns.
    EXPECT_NE(read_file(log_dir() / "devices.log").find(" - hue_logger - DEBUG - bridge line\n"), std::string::npos);
    EXPECT_NE(read_file(log_dir() / "rules.log").find(" - rules_manager - WARNING - rule line\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(log_dir() / "app.log"));
}

TEST_F(LoggingTest, setup_failures_reach_the_caller_and_keep_the_configuration)
{
    // This level is the marker: if a failed set-up had replaced the configuration before noticing
    // the error, it would be lost. A missing file and malformed JSON fail with different exception
    // types.
    core::set_logger_level("kept", lvl::info);
    EXPECT_THROW(core::setup_logging(false), fs::filesystem_error); // no logging.conf
    fs::create_directories(m_dir / "assets");
    std::ofstream(m_dir / "assets" / "logging.conf") << "{ not json";
    EXPECT_THROW(core::setup_logging(true), util::JsonParseError);
    EXPECT_EQ(core::inspect_logger("kept").level, lvl::info);
}

// ---------------------------------------------------------------- adjusting the configuration

struct AdjustCase {
    // Also used as the name of the generated test, so it must be unique and hold only letters,
    // digits and underscores.
    std::string name;
    bool debug;
    std::string input;
    std::string expected; // "$DIR" stands for the log folder
};

class AdjustConfig : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(AdjustConfig, adjusts_for_the_mode)
{
    const auto& c = GetParam();
    fs::path dir = "/data/logfiles";
    // The dollar sign is escaped because it would otherwise match the end of the text. In the
    // replacement a dollar sign is special as well, so the folder must not contain one.
    std::string expected = std::regex_replace(c.expected, std::regex(R"(\$DIR)"), dir.string());
    // An ordered_json object compares its keys in order, so expected texts must list added keys
    // last, as with the "level" given to "windows".
    EXPECT_EQ(core::adjust_logging_config(Json::parse(c.input), c.debug, dir), Json::parse(expected));
}

// Normal mode removes rotating handlers and every reference to them, keeps a plain FileHandler,
// and gives a logger without a handler list an empty one. Debug mode moves just the rotating
// files, keeping the part after the last slash or backslash: "logs/sub/app.log" becomes
// "$DIR/app.log". An empty file name stays empty and an absent one stays absent. Handlers and
// named loggers go to DEBUG, while the root keeps its level.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustConfig,
    ::testing::Values(
        AdjustCase{"normal_drops_rotating_files_everywhere", false,
                   R"({"handlers": {"console": {"class": "logging.StreamHandler"},
                                    "file": {"class": "logging.handlers.RotatingFileHandler", "filename": "a.log"},
                                    "other": {"class": "logging.FileHandler", "filename": "b.log"}},
                       "root": {"level": "INFO", "handlers": ["file", "console"]},
                       "loggers": {"app": {"handlers": ["console", "file", "other"]}, "bare": {"level": "INFO"}}})",
                   R"({"handlers": {"console": {"class": "logging.StreamHandler"},
                                    "other": {"class": "logging.FileHandler", "filename": "b.log"}},
                       "root": {"level": "INFO", "handlers": ["console"]},
                       "loggers": {"app": {"handlers": ["console", "other"]}, "bare": {"level": "INFO", "handlers": []}}})"},
        AdjustCase{"debug_moves_rotating_files_and_raises_levels", true,
                   R"({"handlers": {
                         "nested": {"class": "logging.handlers.RotatingFileHandler", "filename": "logs/sub/app.log", "level": "INFO"},
                         "windows": {"class": "logging.handlers.RotatingFileHandler", "filename": "C:\\logs\\win.log"},
                         "empty": {"class": "logging.handlers.RotatingFileHandler", "filename": ""},
                         "absent": {"class": "logging.handlers.RotatingFileHandler"},
                         "plain": {"class": "logging.FileHandler", "filename": "logs/plain.log"}},
                       "root": {"level": "WARNING", "handlers": ["nested"]},
                       "loggers": {"app": {"level": "INFO"}, "bare": {}}})",
                   R"({"handlers": {
                         "nested": {"class": "logging.handlers.RotatingFileHandler", "filename": "$DIR/app.log", "level": "DEBUG"},
                         "windows": {"class": "logging.handlers.RotatingFileHandler", "filename": "$DIR/win.log", "level": "DEBUG"},
                         "empty": {"class": "logging.handlers.RotatingFileHandler", "filename": "", "level": "DEBUG"},
                         "absent": {"class": "logging.handlers.RotatingFileHandler", "level": "DEBUG"},
                         "plain": {"class": "logging.FileHandler", "filename": "logs/plain.log", "level": "DEBUG"}},
                       "root": {"level": "WARNING", "handlers": ["nested"]},
                       "loggers": {"app": {"level": "DEBUG"}, "bare": {"level": "DEBUG"}}})"},
        AdjustCase{"normal_without_handlers_or_loggers", false, R"({"version": 1, "root": {"level": "INFO"}})",
                   R"({"version": 1, "root": {"level": "INFO"}})"},
        AdjustCase{"debug_without_handlers_or_loggers", true, R"({"version": 1})", R"({"version": 1})"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- rotation

TEST_F(LoggingTest, rotation_uses_numbered_suffixes_and_drops_the_oldest)
{
    fs::path file = m_dir / "app.log";
    auto sink = std::make_shared<core::RotatingFileSink>(file, 20, 2);
    sink->set_formatter(core::make_record_formatter("%(message)s"));
    spdlog::logger logger("rotation", sink);
    for (int i = 1; i <= 8; ++i)
        logger.warn("line-{}", i); // 7 bytes each: two lines per file
    EXPECT_EQ(read_file(file), "line-7\nline-8\n");
    EXPECT_EQ(read_file(m_dir / "app.log.1"), "line-5\nline-6\n");
    EXPECT_EQ(read_file(m_dir / "app.log.2"), "line-3\nline-4\n");
    EXPECT_FALSE(fs::exists(m_dir / "app.log.3"));
    // spdlog's own rotating sink would put the number before the extension, as in this name.
    EXPECT_FALSE(fs::exists(m_dir / "app.1.log"));
}

// ---------------------------------------------------------------- hierarchy

TEST_F(LoggingTest, lines_travel_up_the_dotted_names)
{
    auto file_handler = [&](const std::string& name) {
        return Json{{"class", "logging.FileHandler"}, {"formatter", "short"}, {"filename", (m_dir / name).string()}};
    };
    // In these braces a list made up of pairs that start with a string becomes a JSON object, and
    // other lists become arrays. So {"h_root"} is an array with one handler name, as the
    // configuration needs.
    Json config = {{"version", 1},
                   {"disable_existing_loggers", false},
                   {"formatters", {{"short", {{"format", "%(name)s:%(levelname)s:%(message)s"}}}}},
                   {"handlers", {{"h_root", file_handler("root.log")}, {"h_a", file_handler("a.log")},
                                 {"h_ab", file_handler("ab.log")}}},
                   {"root", {{"level", "WARNING"}, {"handlers", {"h_root"}}}},
                   {"loggers",
                    {{"a", {{"level", "INFO"}, {"handlers", {"h_a"}}}},
                     {"a.b", {{"handlers", {"h_ab"}}, {"propagate", false}}},
                     {"a.c", {{"level", "ERROR"}}}}}};
    core::apply_dict_config(config);

    struct Expect {
        std::string name;
        lvl::level_enum level;
        Names handlers;
    };
    // A logger without a level takes the nearest ancestor's, and handlers are listed from the
    // logger upwards. "a.b" gets INFO from "a" but stops at h_ab because it doesn't propagate, and
    // "a.b.c" follows it. "ab" is no child of "a", since only a dot makes a level in the name, so
    // it falls back to the root.
    for (const auto& e : std::vector<Expect>{{"a", lvl::info, {"h_a", "h_root"}},
                                             {"a.b", lvl::info, {"h_ab"}},
                                             {"a.b.c", lvl::info, {"h_ab"}},
                                             {"a.c.d", lvl::err, {"h_a", "h_root"}},
                                             {"a.x", lvl::info, {"h_a", "h_root"}},
                                             {"ab", lvl::warn, {"h_root"}},
                                             {"zzz", lvl::warn, {"h_root"}}}) {
        auto view = core::inspect_logger(e.name);
        EXPECT_EQ(view.level, e.level) << e.name;
        EXPECT_EQ(view.handlers, e.handlers) << e.name;
    }

    // The level is tested once, at the logger written to: "a.x.y" is at INFO through "a", so the
    // line reaches root.log although the root is at WARNING.
    core::get_logger("a.x.y")->info("one");
    core::get_logger("a.b.c")->warn("two");
    // Dropped because "a.c.d" takes ERROR from "a.c"; the next line is dropped by the root's
    // WARNING.
    core::get_logger("a.c.d")->warn("dropped");
    core::get_logger("other")->info("dropped");
    core::flush_logs();
    EXPECT_EQ(read_file(m_dir / "a.log"), "a.x.y:INFO:one\n");
    EXPECT_EQ(read_file(m_dir / "root.log"), "a.x.y:INFO:one\n");
    EXPECT_EQ(read_file(m_dir / "ab.log"), "a.b.c:WARNING:two\n");
}

TEST_F(LoggingTest, existing_loggers_follow_disable_existing_loggers)
{
    for (bool disable : {true, false}) {
        core::reset_logging();
        core::get_logger("old");
        // An explicit level on a child of a configured logger. Applying the configuration clears
        // it, so the child reports ERROR from "cfg", whichever way the disable flag is set.
        core::set_logger_level("cfg.child", lvl::debug);
        core::apply_dict_config({{"version", 1},
                                 {"disable_existing_loggers", disable},
                                 {"loggers", {{"cfg", {{"level", "ERROR"}}}}}});
        EXPECT_EQ(core::inspect_logger("old").disabled, disable);
        // "old" isn't named in the configuration, so the flag decides its fate: switched off when
        // true, otherwise left at the root's warning level.
        EXPECT_EQ(core::inspect_logger("old").level, disable ? lvl::off : lvl::warn);
        EXPECT_EQ(core::inspect_logger("cfg.child").level, lvl::err); // back to following its parent
    }
}

TEST_F(LoggingTest, rejected_configurations_leave_the_previous_one)
{
    core::apply_dict_config(Json::parse(R"({"version": 1, "handlers": {"h": {"class": "logging.NullHandler"}},
                                            "loggers": {"kept": {"level": "INFO", "handlers": ["h"]}}})"));
    // Each text breaks one rule: version missing or wrong, unknown handler class, level, formatter
    // or format field, an unsupported precision, a file that can't be opened, and a missing
    // handler. The last one also asks for DEBUG on "kept", so applying levels before checking
    // handler names would show up as a changed level.
    for (const char* bad : {
             R"({"handlers": {}})",
             R"({"version": 2})",
             R"({"version": 1, "handlers": {"h": {"class": "logging.handlers.SocketHandler"}}})",
             R"({"version": 1, "handlers": {"h": {"class": "logging.NullHandler", "level": "LOUD"}}})",
             R"({"version": 1, "handlers": {"h": {"class": "logging.NullHandler", "formatter": "missing"}}})",
             R"({"version": 1, "formatters": {"f": {"format": "%(bogus)s"}}})",
             R"({"version": 1, "formatters": {"f": {"format": "%(message).5s"}}})",
             R"({"version": 1, "handlers": {"h": {"class": "logging.FileHandler", "filename": "/nonexistent/dir/x.log"}}})",
             R"({"version": 1, "loggers": {"kept": {"level": "DEBUG", "handlers": ["missing"]}}})",
         }) {
        EXPECT_THROW(core::apply_dict_config(Json::parse(bad)), std::invalid_argument) << bad;
        auto view = core::inspect_logger("kept");
        EXPECT_EQ(view.level, lvl::info) << bad;
        EXPECT_EQ(view.handlers, Names{"h"}) << bad;
    }
}

// ---------------------------------------------------------------- formats

struct FormatCase {
    std::string format;
    // Without a value, the time ends in a comma and milliseconds; a given format is used as it
    // stands, so the milliseconds have to come from the msecs field.
    std::optional<std::string> datefmt;
    lvl::level_enum level;
    std::string expected; // regular expression of the whole line
};

class RecordFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RecordFormat, writes_the_line)
{
    const auto& c = GetParam();
    auto formatter = core::make_record_formatter(c.format, c.datefmt);
    // The percent sign in the message shows that message text is copied through and not read as a
    // format.
    spdlog::details::log_msg msg("hue_logger", c.level, "hello 100%");
    spdlog::memory_buf_t out;
    formatter->format(msg, out);
    std::string line(out.data(), out.size());
    // regex_match has to cover the whole text, so the trailing newline added by the formatter is
    // checked too.
    EXPECT_TRUE(std::regex_match(line, std::regex(c.expected))) << c.format << " → " << line;
}

// Widths pad with spaces: "-8" puts four after INFO, and "12" puts two before the ten characters
// of hue_logger. A doubled percent sign gives one, and an error has the number 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFormat,
    ::testing::Values(
        FormatCase{"%(levelname)s|%(message)s", {}, lvl::debug, "DEBUG\\|hello 100%\n"},
        FormatCase{"%(levelname)s|%(message)s", {}, lvl::info, "INFO\\|hello 100%\n"},
        FormatCase{"%(levelname)s|%(message)s", {}, lvl::warn, "WARNING\\|hello 100%\n"},
        FormatCase{"%(levelname)s|%(message)s", {}, lvl::err, "ERROR\\|hello 100%\n"},
        FormatCase{"%(levelname)s|%(message)s", {}, lvl::critical, "CRITICAL\\|hello 100%\n"},
        FormatCase{"%(asctime)s - %(name)s - %(levelname)s - %(message)s", {}, lvl::warn,
                   "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - hue_logger - WARNING - hello 100%\n"},
        FormatCase{"[%(asctime)s.%(msecs)03d] %(message)s", "%H:%M:%S", lvl::info, "\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] hello 100%\n"},
        FormatCase{"%(levelname)-8s|%(name)12s|", {}, lvl::info, "INFO    \\|  hue_logger\\|\n"},
        FormatCase{"%(levelno)d 50%% %(process)d", {}, lvl::err, "40 50% \\d+\n"}));

// ---------------------------------------------------------------- get_logger

TEST_F(LoggingTest, get_logger_returns_one_logger_per_name_across_threads)
{
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<std::shared_ptr<spdlog::logger>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = core::get_logger("concurrent.logger"); });
    // All threads must finish before the results are read, or the comparisons would race with the
    // writes.
    for (auto& t : threads)
        t.join();
    for (auto& logger : seen)
        EXPECT_EQ(logger, seen[0]);
    EXPECT_EQ(spdlog::get("concurrent.logger"), seen[0]);
    EXPECT_EQ(seen[0]->name(), "concurrent.logger");
}

// Four threads write 200 lines each while the main thread applies the configuration 20 times. The
// number of lines in the file isn't checked, because it depends on timing: a line written before
// the first configuration has no file handler to go to.
TEST_F(LoggingTest, loggers_keep_writing_while_the_configuration_changes)
{
    Json config = {{"version", 1},
                   {"disable_existing_loggers", false},
                   {"handlers", {{"file", {{"class", "logging.FileHandler"}, {"filename", (m_dir / "busy.log").string()}}}}},
                   {"loggers", {{"busy", {{"level", "INFO"}, {"handlers", {"file"}}}}}}};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([w] {
            // The logger is looked up again for each line, so lookups overlap with configuration
            // changes as well as writes.
            for (int i = 0; i < 200; ++i)
                core::get_logger("busy.worker")->info("writer {} line {}", w, i);
        });
    for (int round = 0; round < 20; ++round) {
        core::apply_dict_config(config);
        // Even rounds set debug and odd rounds info, so the last round, 19, ends on info. Both let
        // the writers' lines through.
        core::set_logger_level("busy", round % 2 ? lvl::info : lvl::debug);
    }
    for (auto& t : writers)
        t.join();
    core::flush_logs();
    // After 20 rounds the handler must be listed once, so applying a configuration again replaces
    // handlers and doesn't add to them.
    EXPECT_EQ(core::inspect_logger("busy.worker").handlers, Names{"file"});
}

TEST_F(LoggingTest, a_log_capture_attached_first_keeps_receiving_lines)
{
    // Attached before get_logger is first called for this name, so that call must keep the capture
    // in place. Writing at debug level shows that the capture receives low levels without any
    // configuration.
    auto capture = corvanta::testing::LogCapture::attach("captured.first");
    core::get_logger("captured.first")->debug("seen {}", 1);
    EXPECT_TRUE(capture->contains("seen 1"));
}

} // namespace
