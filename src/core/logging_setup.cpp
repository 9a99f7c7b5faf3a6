/*
 * Chooses the logging mode at start-up and shapes the shipped JSON configuration to fit it.
 * configure_startup_logging() picks the mode; unless it is print-only, setup_logging() reads the
 * file, has adjust_logging_config() rewrite the JSON in memory and hands the result to
 * apply_dict_config(). Reading and adjusting come before applying, so an error in either leaves
 * the loggers untouched. The level limits for single loggers are set last, on top of the
 * configuration.
 */
#include "core/logging_setup.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/app_info.h"
#include "core/log_config.h"
#include "core/logger.h"
#include "core/paths.h"
#include "util/console.h"
#include "util/json_text.h"

namespace corvanta::core {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* ROTATING_FILE_HANDLER = "logging.handlers.RotatingFileHandler";

bool is_rotating_file_handler(const Json& entry)
{
    auto it = entry.find("class");
    return it != entry.end() && it->is_string() && it->get<std::string>() == ROTATING_FILE_HANDLER;
}

// Removes the names in `gone` from an entry's "handlers" list, keeping the order of the rest.
void drop_handler_names(Json& entry, const std::set<std::string>& gone)
{
    // The list is rebuilt and always written back, so an entry whose "handlers" is missing or null
    // ends up with an empty array. Names that are not strings are kept.
    Json kept = Json::array();
    if (auto it = entry.find("handlers"); it != entry.end() && !it->is_null())
        for (auto& name : *it)
            if (!name.is_string() || !gone.contains(name.get<std::string>()))
                kept.push_back(name);
    entry["handlers"] = std::move(kept);
}

Json read_config(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot read logging configuration", path,
                                   std::error_code(errno ? errno : ENOENT, std::generic_category()));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return util::parse_json(text);
}

} // namespace

Json adjust_logging_config(Json config, bool debug, const fs::path& log_dir)
{
    Json detached = Json::object();
    // Without a "handlers" entry the loops below run over an empty object, and config does not
    // gain a key it never had.
    Json& handlers = config.contains("handlers") ? config["handlers"] : detached;

    if (debug) {
        for (auto& [name, entry] : handlers.items()) {
            if (!is_rotating_file_handler(entry))
                continue;
            auto filename = entry.value("filename", std::string());
            if (filename.empty())
                continue;
            // Both separators count on every platform: "logs/app.log" and "logs\app.log" each
            // become log_dir/"app.log".
            auto slash = filename.find_last_of("/\\");
            auto file = slash == std::string::npos ? filename : filename.substr(slash + 1);
            entry["filename"] = (log_dir / file).string();
        }
        for (auto& [name, entry] : handlers.items())
            entry["level"] = "DEBUG";
        if (auto loggers = config.find("loggers"); loggers != config.end())
            for (auto& [name, entry] : loggers->items())
                entry["level"] = "DEBUG";
        return config;
    }

    // Names are collected first and erased afterwards, because erasing while iterating would
    // invalidate the iteration. The same set then cleans the lists that refer to these handlers.
    std::set<std::string> file_handler_names;
    for (auto& [name, entry] : handlers.items())
        if (is_rotating_file_handler(entry))
            file_handler_names.insert(name);
    for (auto& name : file_handler_names)
        handlers.erase(name);
    if (auto loggers = config.find("loggers"); loggers != config.end())
        for (auto& [name, entry] : loggers->items())
            drop_handler_names(entry, file_handler_names);
    // The root entry too: otherwise it would name a handler that no longer exists.
    if (auto root = config.find("root"); root != config.end() && root->is_object() && root->contains("handlers"))
        drop_handler_names(*root, file_handler_names);

    // Guards the promise that a normal run writes no log file: should a later change to the
    // removal above miss an entry, start-up stops here.
    for (auto& [name, entry] : handlers.items())
        if (is_rotating_file_handler(entry))
            throw std::logic_error("a rotating file handler is left in normal mode: " + name);
    return config;
}

void setup_logging(bool debug)
{
    Json config = read_config(get_resource_path(fs::path("assets") / "logging.conf"));
    fs::path log_dir;
    if (debug) {
        log_dir = BACKEND_PATH() / "logfiles";
        fs::create_directories(log_dir);
    }
    apply_dict_config(adjust_logging_config(std::move(config), debug, log_dir));
    // Must follow the configuration: debug mode puts every entry under "loggers" at DEBUG, which
    // would otherwise override these limits.
    if (debug)
        for (const char* name : DEBUG_QUIET_LOGGERS)
            set_logger_level(name, spdlog::level::warn);
}

void configure_startup_logging()
{
    const char* env = std::getenv("LOG_MODE");
    // The comparison is exact, so "debug" in lower case or an empty value means normal mode.
    std::string mode = env ? env : "normal";
    if (mode == "PRINT_ONLY") {
        util::console_line("Running in PRINT ONLY mode (no logging, print statements only)");
        set_logger_level("root", spdlog::level::err);
        for (const char* name : PRINT_ONLY_QUIET_LOGGERS)
            set_logger_level(name, spdlog::level::err);
    } else if (mode == "DEBUG") {
        setup_logging(true);
        // Printed after setup_logging() returns, so a failed setup never announces the mode.
        util::console_line("Running in DEBUG mode (full logging, debug messages enabled)");
    } else {
        setup_logging(false);
        util::console_line("Running in NORMAL mode (standard logging)");
    }
}

} // namespace corvanta::core
