/*
 * Turns a JSON logging configuration into a LoggingPlan and hands it to apply_logging_plan() as
 * the last step. The build follows the dependencies: formatters first, then handlers, which look
 * formatters up by name, then loggers and the root, which look handlers up by name. Each handler
 * gets its own clone of a formatter, while loggers that name the same handler share one sink. An
 * entry that cannot be built throws, so the plan is never applied in part.
 */
#include "core/log_config.h"

#include <map>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/log_format.h"
#include "core/rotating_file_sink.h"

namespace corvanta::core {

namespace {

using Json = nlohmann::ordered_json;
using Formatters = std::map<std::string, std::unique_ptr<spdlog::formatter>>;
using Handlers = std::map<std::string, spdlog::sink_ptr>;

// Absent and null sections read as an empty object, so callers can loop over the result unchecked.
// The reference points into `config` or to the static object, so it must not outlive `config`.
const Json& object_or_empty(const Json& config, const char* key)
{
    static const Json empty = Json::object();
    auto it = config.find(key);
    if (it == config.end() || it->is_null())
        return empty;
    if (!it->is_object())
        throw std::invalid_argument(fmt::format("'{}' must be an object", key));
    return *it;
}

std::unique_ptr<spdlog::formatter> build_formatter(const Json& entry)
{
    // An entry that is not an object passes this test but fails at value() below with a JSON type
    // error, which configure() rewraps with the entry's name.
    if (entry.contains("()"))
        throw std::invalid_argument("formatter factories are not supported");
    if (auto cls = entry.value("class", std::string("logging.Formatter")); cls != "logging.Formatter")
        throw std::invalid_argument(fmt::format("unknown formatter class '{}'", cls));
    if (auto style = entry.value("style", std::string("%")); style != "%")
        throw std::invalid_argument(fmt::format("unsupported style '{}'", style));
    std::optional<std::string> datefmt;
    if (auto it = entry.find("datefmt"); it != entry.end() && !it->is_null())
        datefmt = it->get<std::string>();
    std::string format = "%(message)s";
    if (auto it = entry.find("format"); it != entry.end() && !it->is_null())
        format = it->get<std::string>();
    return make_record_formatter(format, datefmt);
}

spdlog::sink_ptr build_file_handler(const Json& entry, bool rotating)
{
    auto filename = entry.at("filename").get<std::string>();
    auto mode = entry.value("mode", std::string("a"));
    if (mode != "a" && mode != "w")
        throw std::invalid_argument(fmt::format("unsupported mode '{}'", mode));
    // A plain file handler passes zero for both and ignores these keys even when the entry holds
    // them.
    std::uint64_t max_bytes = rotating ? entry.value("maxBytes", std::uint64_t{0}) : 0;
    unsigned backup_count = rotating ? entry.value("backupCount", 0u) : 0;
    return std::make_shared<RotatingFileSink>(filename, max_bytes, backup_count, mode == "w");
}

spdlog::sink_ptr build_handler(const Json& entry, const Formatters& formatters)
{
    if (entry.contains("()"))
        throw std::invalid_argument("handler factories are not supported");
    // Null and an empty list both count as empty here, so only an entry that really asks for
    // filters is refused.
    if (auto it = entry.find("filters"); it != entry.end() && !it->empty())
        throw std::invalid_argument("filters are not supported");
    auto cls = entry.at("class").get<std::string>();
    spdlog::sink_ptr sink;
    if (cls == "logging.StreamHandler") {
        auto stream = entry.value("stream", std::string("ext://sys.stderr"));
        if (stream == "ext://sys.stdout")
            sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        else if (stream == "ext://sys.stderr")
            sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        else
            throw std::invalid_argument(fmt::format("unknown stream '{}'", stream));
    } else if (cls == "logging.FileHandler") {
        sink = build_file_handler(entry, false);
    } else if (cls == "logging.handlers.RotatingFileHandler") {
        sink = build_file_handler(entry, true);
    } else if (cls == "logging.NullHandler") {
        sink = std::make_shared<spdlog::sinks::null_sink_mt>();
    } else {
        throw std::invalid_argument(fmt::format("unknown handler class '{}'", cls));
    }

    // "NOTSET" and 0 parse to nullopt; for a sink that becomes trace, spdlog's lowest level, so
    // the handler drops nothing by level.
    if (auto it = entry.find("level"); it != entry.end() && !it->is_null())
        sink->set_level(parse_level(*it).value_or(spdlog::level::trace));
    if (auto it = entry.find("formatter"); it != entry.end() && !it->is_null()) {
        auto name = it->get<std::string>();
        auto found = formatters.find(name);
        if (found == formatters.end())
            throw std::invalid_argument(fmt::format("no formatter named '{}'", name));
        // A sink takes sole ownership of its formatter, and several handlers may name the same
        // one, so each gets a clone.
        sink->set_formatter(found->second->clone());
    } else {
        // Without this the sink would keep spdlog's default pattern, which adds time, logger name
        // and level to the message.
        sink->set_formatter(make_record_formatter("%(message)s"));
    }
    return sink;
}

LoggerSettings build_logger(const Json& entry, const Handlers& handlers)
{
    if (auto it = entry.find("filters"); it != entry.end() && !it->empty())
        throw std::invalid_argument("filters are not supported");
    LoggerSettings settings;
    if (auto it = entry.find("level"); it != entry.end() && !it->is_null()) {
        // Tells an explicit "NOTSET", where `level` holds nullopt, from an entry that gives no
        // level at all.
        settings.has_level = true;
        settings.level = parse_level(*it);
    }
    if (auto it = entry.find("handlers"); it != entry.end() && !it->is_null()) {
        // The JSON library iterates a plain string as a single element, so "handlers": "console"
        // works like ["console"]. Order is kept, and a name listed twice is added twice.
        for (auto& name_json : *it) {
            auto name = name_json.get<std::string>();
            auto found = handlers.find(name);
            if (found == handlers.end())
                throw std::invalid_argument(fmt::format("no handler named '{}'", name));
            settings.handlers.push_back({name, found->second});
        }
    }
    if (auto it = entry.find("propagate"); it != entry.end() && !it->is_null())
        settings.propagate = it->get<bool>();
    return settings;
}

// Runs one step of the build, naming the entry in any error.
template <class F>
auto configure(const char* what, const std::string& name, F&& step)
{
    // Errors of the JSON library, such as a handler without "class" or a number where text is
    // expected, derive from std::exception and so also leave as std::invalid_argument with the
    // entry's name.
    try {
        return step();
    } catch (const std::exception& e) {
        throw std::invalid_argument(fmt::format("Unable to configure {} '{}': {}", what, name, e.what()));
    }
}

} // namespace

LevelSetting parse_level(const Json& value)
{
    static const std::map<std::string, LevelSetting, std::less<>> names{
        {"CRITICAL", spdlog::level::critical}, {"FATAL", spdlog::level::critical}, {"ERROR", spdlog::level::err},
        {"WARNING", spdlog::level::warn},      {"WARN", spdlog::level::warn},      {"INFO", spdlog::level::info},
        {"DEBUG", spdlog::level::debug},       {"NOTSET", std::nullopt},
    };
    // Only these exact numbers are known: 25 throws instead of being rounded to a neighbour. Names
    // are just as strict, so "info" in lower case throws.
    static const std::map<long long, LevelSetting> numbers{
        {50, spdlog::level::critical}, {40, spdlog::level::err},   {30, spdlog::level::warn},
        {20, spdlog::level::info},     {10, spdlog::level::debug}, {0, std::nullopt},
    };
    if (value.is_string()) {
        auto name = value.get<std::string>();
        if (auto it = names.find(name); it != names.end())
            return it->second;
    } else if (value.is_number_integer()) {
        if (auto it = numbers.find(value.get<long long>()); it != numbers.end())
            return it->second;
    }
    // Text is quoted and other values are dumped as JSON, giving "Unknown level: 'LOUD'" or
    // "Unknown level: 25".
    throw std::invalid_argument(fmt::format("Unknown level: {}", value.is_string() ? "'" + value.get<std::string>() + "'"
                                                                                    : value.dump()));
}

void apply_dict_config(const Json& config)
{
    if (!config.is_object())
        throw std::invalid_argument("a logging configuration must be an object");
    auto version = config.find("version");
    if (version == config.end())
        throw std::invalid_argument("dictionary doesn't specify a version");
    // The comparison is by JSON value: the number 1 passes, the string "1" does not.
    if (*version != 1)
        throw std::invalid_argument(fmt::format("Unsupported version: {}", version->dump()));
    if (config.value("incremental", false))
        throw std::invalid_argument("incremental configuration is not supported");
    if (!object_or_empty(config, "filters").empty())
        throw std::invalid_argument("filters are not supported");

    Formatters formatters;
    for (auto& [name, entry] : object_or_empty(config, "formatters").items())
        formatters[name] = configure("formatter", name, [&] { return build_formatter(entry); });

    Handlers handlers;
    for (auto& [name, entry] : object_or_empty(config, "handlers").items())
        handlers[name] = configure("handler", name, [&] { return build_handler(entry, formatters); });

    LoggingPlan plan;
    plan.disable_existing = config.value("disable_existing_loggers", true);
    for (auto& [name, entry] : object_or_empty(config, "loggers").items())
        plan.loggers.emplace_back(name, configure("logger", name, [&] { return build_logger(entry, handlers); }));
    // A missing, empty or non-object root is skipped, leaving plan.root as LoggingPlan initialises
    // it.
    if (auto it = config.find("root"); it != config.end() && it->is_object() && !it->empty())
        plan.root = configure("root logger", "root", [&] { return build_logger(*it, handlers); });

    // Up to here only local objects were built. The plan holds just the sinks that some logger or
    // the root names; a handler nobody names is released with `handlers` on return.
    apply_logging_plan(std::move(plan));
}

} // namespace corvanta::core
