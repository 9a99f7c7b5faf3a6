#pragma once
// Named loggers. Every subsystem writes to a named logger ("app", "event_bus",
// "device_manager", …) that the logging configuration shapes: a logger takes its
// level from its own configuration entry or else from its nearest ancestor along
// the dotted name ("hue_logger.bridge" → "hue_logger" → root), and its lines go
// to its own handlers and, unless its entry says "propagate": false, to those of
// its ancestors up to the root.
// All functions are thread-safe. Loggers live for the whole process.
#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace corvanta::core {

// The logger called `name`, created on first use ("" and "root" name the root
// logger). Later calls return the same logger; cheap enough to call per use, but
// callers usually keep the pointer. Log with fmt-style "{}" placeholders.
std::shared_ptr<spdlog::logger> get_logger(std::string_view name);

// Gives the named logger (created when missing) its own level, as a
// configuration entry would; loggers below it without a level of their own follow.
void set_logger_level(std::string_view name, spdlog::level::level_enum level);

// Writes out whatever the handlers of all loggers still buffer. Also registered
// with util::register_exit_flush, so it runs when the process ends.
void flush_logs();

} // namespace corvanta::core
