#pragma once
// The tree of named loggers behind get_logger(), for the logging configurator
// and tests. spdlog has no logger hierarchy, so the tree keeps one per dotted
// name: each node has an optional level (unset: follow the parent), its own
// handlers, a propagate flag and a disabled flag. A spdlog logger writes through
// a single forwarding sink whose list of target handlers the tree replaces
// whenever a level or handler changes, so reconfiguring never touches a logger
// that another thread is writing with. When no handler at all is reachable,
// lines of WARNING and above go to stderr as bare messages.
// Thread-safe; the tree is never destroyed.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>

namespace corvanta::core {

// A level as a configuration sets it; std::nullopt is NOTSET (follow the parent).
using LevelSetting = std::optional<spdlog::level::level_enum>;

struct LogHandler {
    std::string name;
    spdlog::sink_ptr sink;
};

// What a configuration says of one logger.
struct LoggerSettings {
    bool has_level = false; // false: the level stays as it is
    LevelSetting level;
    std::vector<LogHandler> handlers; // replaces the logger's own handlers
    std::optional<bool> propagate;    // unset: stays as it is
};

// A whole configuration, applied at once by apply_logging_plan.
struct LoggingPlan {
    bool disable_existing = true;
    std::vector<std::pair<std::string, LoggerSettings>> loggers; // "root" names the root logger
    std::optional<LoggerSettings> root;
};

// Applies a plan the way a dictionary configuration does: named loggers get
// their settings and are enabled; existing loggers below a named one go back
// to no level, no handlers, propagating; other existing loggers are disabled
// when plan.disable_existing is true (enabled otherwise); the root gets its
// settings when the plan has them.
void apply_logging_plan(LoggingPlan plan);

// How one logger stands now (the logger is created when missing).
struct LoggerView {
    spdlog::level::level_enum level; // effective level; off when disabled
    std::vector<std::string> handlers; // names of every handler its lines reach, in order
    bool disabled = false;
};
LoggerView inspect_logger(std::string_view name);

// Back to the unconfigured state (root at WARNING without handlers; every other
// logger without level or handlers, propagating, enabled). For tests.
void reset_logging();

} // namespace corvanta::core
