#pragma once
// The logging configurator: applies a configuration in the dictionary form of
// the "logging.conf" file (version 1):
//   "formatters": name → {"format", "datefmt", "style": "%"}
//   "handlers":   name → {"class", "level", "formatter", …} with the classes
//       "logging.StreamHandler"                 "stream": "ext://sys.stdout" | "ext://sys.stderr" (default)
//       "logging.FileHandler"                   "filename", "mode": "a" (default) | "w"
//       "logging.handlers.RotatingFileHandler"  "filename", "maxBytes", "backupCount", "mode"
//       "logging.NullHandler"
//   "loggers":    name → {"level", "handlers", "propagate"}
//   "root":       {"level", "handlers"}
//   "disable_existing_loggers": bool (default true)
// Levels are "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" (also "WARN",
// "FATAL", "NOTSET" and the numbers 0, 10 … 50). Keys not listed are ignored.
// Everything is built before anything changes, so a rejected configuration
// leaves the previous one in force (a file handler built before the rejection may
// have created its file). Main thread; the loggers may be in use meanwhile.
#include <nlohmann/json.hpp>

#include "core/log_registry.h"

namespace corvanta::core {

// Throws std::invalid_argument naming the entry that cannot be configured and
// why ("Unable to configure handler 'app_file': cannot open log file: …").
void apply_dict_config(const nlohmann::ordered_json& config);

// A configuration's level value. Throws std::invalid_argument ("Unknown level: 'LOUD'").
LevelSetting parse_level(const nlohmann::ordered_json& value);

} // namespace corvanta::core
