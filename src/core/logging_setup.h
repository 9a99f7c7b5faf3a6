#pragma once
// Start-up logging. The environment variable LOG_MODE chooses the mode:
//   "PRINT_ONLY"  no configuration; the root logger and the window host's, web
//                 server's and web framework's loggers pass errors only;
//   "DEBUG"       the shipped "assets/logging.conf" with its rotating log files
//                 in BACKEND_PATH/"logfiles" and every handler and named logger at DEBUG;
//   anything else (normal) the shipped configuration without its rotating log
//                 files: a normal run writes no log file.
// Main thread, once, before the managers exist.
#include <filesystem>

#include <nlohmann/json.hpp>

namespace corvanta::core {

// Loggers that print-only mode limits to errors.
inline constexpr const char* PRINT_ONLY_QUIET_LOGGERS[] = {"webview", "pywebview", "wsgiref", "django.server",
                                                           "django.request"};
// Library loggers that debug mode sets to WARNING after the configuration.
inline constexpr const char* DEBUG_QUIET_LOGGERS[] = {"httpx", "httpcore", "httpcore.http11", "PIL"};

// The configuration adjusted for the mode, without touching the disk.
// Debug: each "logging.handlers.RotatingFileHandler" entry with a non-empty
// "filename" gets log_dir joined with the file name (the text after the last
// "/" or "\"); every handler entry and every entry under "loggers" gets "level":
// "DEBUG"; the root entry keeps its level. Normal: the rotating file handler
// entries are removed, and so are their names from the "handlers" lists of the
// logger entries and of the root entry (a logger entry without a list gets an
// empty one). Throws nlohmann::json::exception for entries of the wrong type.
nlohmann::ordered_json adjust_logging_config(nlohmann::ordered_json config, bool debug,
                                             const std::filesystem::path& log_dir);

// Reads get_resource_path("assets/logging.conf"), adjusts it for the mode and
// applies it. Debug mode creates BACKEND_PATH()/"logfiles" first (also when no
// handler uses it) and afterwards sets DEBUG_QUIET_LOGGERS to WARNING. Prints and
// logs nothing. Every failure is thrown (a missing or unreadable file, text that
// is not JSON (util::JsonParseError), a folder that cannot be made, a
// configuration that is rejected); the loggers then keep their previous
// configuration.
void setup_logging(bool debug = false);

// Reads LOG_MODE (unset: normal), sets up logging for that mode and prints the
// console line naming it. Errors of setup_logging pass through.
void configure_startup_logging();

} // namespace corvanta::core
