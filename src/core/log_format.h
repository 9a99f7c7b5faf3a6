#pragma once
// Record formats of the logging configuration. A configuration names its line
// layout in the %-style of its "format" entries, such as
// "%(asctime)s - %(name)s - %(levelname)s - %(message)s"; this turns such a text
// into a spdlog formatter that writes exactly that line.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/formatter.h>

namespace corvanta::core {

// The level names written in log lines: "DEBUG", "INFO", "WARNING", "ERROR",
// "CRITICAL" ("TRACE" for spdlog's extra level below debug).
std::string_view level_display_name(spdlog::level::level_enum level);

// Builds the formatter of a %-style record format. Fields: asctime (local time,
// "YYYY-MM-DD hh:mm:ss,mmm", or `datefmt` in strftime form when given), name,
// levelname, levelno, message, msecs, process, thread; each may carry a width
// and the '-' flag (left-aligned), "%(msecs)03d" is zero-padded, "%%" is a "%".
// Lines end with "\n". Throws std::invalid_argument for any other field or form.
std::unique_ptr<spdlog::formatter> make_record_formatter(std::string_view format,
                                                         const std::optional<std::string>& datefmt = std::nullopt);

} // namespace corvanta::core
