/*
 * Translates a Python-style format string such as "%(asctime)s %(message)s" into an spdlog pattern
 * and builds a formatter from it. translate() scans the string and translate_field() turns each
 * named field into a pattern flag, either one of spdlog's own or a custom letter.
 * make_record_formatter() registers a class for each custom letter; for every record spdlog calls
 * its format(), which makes the text and lets append_padded() apply the width. Unsupported fields
 * throw std::invalid_argument during the build, before any record is formatted.
 */
#include "core/log_format.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>

namespace corvanta::core {

namespace {

// Custom pattern flags (letters spdlog itself leaves unused).
constexpr char FLAG_ASCTIME = 'k';
constexpr char FLAG_LEVELNAME = 'q';
constexpr char FLAG_LEVELNO = 'N';
constexpr char FLAG_MSECS = 'j';

// The numbers are those of Python's logging module; trace, which has no counterpart there, gets 5,
// below DEBUG. Keep the cases in step with level_display_name().
int level_number(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace: return 5;
    case spdlog::level::debug: return 10;
    case spdlog::level::info: return 20;
    case spdlog::level::warn: return 30;
    case spdlog::level::err: return 40;
    case spdlog::level::critical: return 50;
    default: return 0;
    }
}

// Writes `text` with the width and side that the pattern gave the flag.
void append_padded(std::string_view text, const spdlog::details::padding_info& pad, spdlog::memory_buf_t& dest)
{
    if (!pad.enabled() || text.size() >= pad.width_) {
        if (pad.enabled() && pad.truncate_ && text.size() > pad.width_)
            text = text.substr(0, pad.width_);
        dest.append(text.data(), text.data() + text.size());
        return;
    }
    size_t fill = pad.width_ - text.size();
    size_t before = 0;
    using Side = spdlog::details::padding_info::pad_side;
    // The side names where the spaces go, not where the text goes: "INFO" at width 8 with
    // Side::left gets four spaces in front and ends up right-aligned. Centring with an odd fill of
    // 3 puts one space before and two after.
    if (pad.side_ == Side::left)
        before = fill;
    else if (pad.side_ == Side::center)
        before = fill / 2;
    for (size_t i = 0; i < before; ++i)
        dest.push_back(' ');
    dest.append(text.data(), text.data() + text.size());
    for (size_t i = before; i < fill; ++i)
        dest.push_back(' ');
}

int milliseconds_of(const spdlog::details::log_msg& msg)
{
    auto since_epoch = msg.time.time_since_epoch();
    // The remainder keeps the sign of the count, so a time 1 ms before 1970 gives -1, which the
    // next line turns into 999.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
    return static_cast<int>(ms < 0 ? ms + 1000 : ms);
}

class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        append_padded(level_display_name(msg.level), padinfo_, dest);
    }
    // The clone carries no padding; spdlog sets it on the clone it makes for each use of the flag
    // in a pattern.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

class LevelNumberFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        append_padded(std::to_string(level_number(msg.level)), padinfo_, dest);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNumberFlag>(); }
};

class MillisecondsFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        append_padded(std::to_string(milliseconds_of(msg)), padinfo_, dest);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<MillisecondsFlag>(); }
};

// The record's local time: "2026-01-05 09:00:00,123" or the configured datefmt
// (which, as in strftime, has no milliseconds).
class AsctimeFlag final : public spdlog::custom_flag_formatter {
public:
    explicit AsctimeFlag(std::optional<std::string> datefmt)
        : m_datefmt(std::move(datefmt))
    {
    }

    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        std::time_t seconds = std::chrono::system_clock::to_time_t(msg.time);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        char buf[256];
        std::string text;
        if (m_datefmt) {
            // strftime returns 0 when the result does not fit into `buf`, and the contents are
            // then unspecified; taking exactly n characters gives empty text in that case.
            size_t n = m_datefmt->empty() ? 0 : std::strftime(buf, sizeof buf, m_datefmt->c_str(), &local);
            text.assign(buf, n);
        } else {
            size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
            // Three digits with leading zeros, so 7 ms is written as ",007" and not ",7".
            text = fmt::format("{},{:03d}", std::string_view(buf, n), milliseconds_of(msg));
        }
        append_padded(text, padinfo_, dest);
    }

    // The date format must travel with the clone, since spdlog formats records with clones and not
    // with the registered object.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<AsctimeFlag>(m_datefmt); }

private:
    std::optional<std::string> m_datefmt;
};

[[noreturn]] void reject(std::string_view format, std::string_view why)
{
    throw std::invalid_argument(fmt::format("Invalid format '{}': {}", format, why));
}

// Translates one "%(key)<flags><width><type>" field into a pattern flag.
std::string translate_field(std::string_view format, std::string_view key, std::string_view flags, std::string_view width,
                            char type)
{
    bool left = flags.find('-') != std::string_view::npos;
    bool zero = flags.find('0') != std::string_view::npos;
    // translate() also collects '#', '+' and the space as flags, so that they are refused here
    // with a message naming the field.
    if (flags.find_first_not_of("-0") != std::string_view::npos)
        reject(format, fmt::format("unsupported flags '{}' for field '{}'", flags, key));
    // The length is tested first, so stoi sees at most two digits and cannot overflow. 64 is also
    // the widest padding spdlog applies.
    if (width.size() > 2 || (!width.empty() && std::stoi(std::string(width)) > 64))
        reject(format, fmt::format("width of field '{}' too large", key));

    bool numeric = key == "levelno" || key == "msecs" || key == "process" || key == "thread";
    // As in Python, 's' fits every field, while 'd' needs a number: "%(name)d" is refused.
    if (type != 's' && !(type == 'd' && numeric))
        reject(format, fmt::format("conversion '{}' not supported for field '{}'", type, key));

    // The one zero-padded form with an spdlog equivalent: "%(msecs)03d" arrives as flags "0" and
    // width "3", and %e prints 7 ms as "007". It must come before the general refusal of zero
    // padding.
    if (key == "msecs" && zero && !left && width == "3")
        return "%e";
    if (zero)
        reject(format, fmt::format("zero padding not supported for field '{}'", key));

    // The letters n, v, P and t are spdlog's own flags for logger name, message, process id and
    // thread id; the others are served by the custom classes above.
    char flag = 0;
    if (key == "asctime") flag = FLAG_ASCTIME;
    else if (key == "name") flag = 'n';
    else if (key == "levelname") flag = FLAG_LEVELNAME;
    else if (key == "levelno") flag = FLAG_LEVELNO;
    else if (key == "message") flag = 'v';
    else if (key == "msecs") flag = FLAG_MSECS;
    else if (key == "process") flag = 'P';
    else if (key == "thread") flag = 't';
    else reject(format, fmt::format("unknown field '{}'", key));

    std::string out = "%";
    // "%(levelname)-8s" becomes "%-8q" and "%(levelname)8s" becomes "%8q". A '-' without a width
    // has nothing to align and is dropped.
    if (!width.empty()) {
        if (left)
            out += '-';
        out += width;
    }
    out += flag;
    return out;
}

std::string translate(std::string_view format)
{
    std::string pattern;
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            pattern += c;
            ++i;
            continue;
        }
        if (i + 1 >= format.size())
            reject(format, "incomplete format");
        if (format[i + 1] == '%') {
            // Stays doubled because spdlog also reads "%%" as one literal percent sign.
            pattern += "%%";
            i += 2;
            continue;
        }
        if (format[i + 1] != '(')
            reject(format, "every field must be named, as in %(message)s");
        size_t close = format.find(')', i + 2);
        if (close == std::string_view::npos)
            reject(format, "unclosed field name");
        std::string_view key = format.substr(i + 2, close - i - 2);
        size_t pos = close + 1;
        // Leading zeros are taken as flags, not as part of the width: "03d" splits into flags "0",
        // width "3" and type 'd'.
        size_t flags_end = format.find_first_not_of("#0- +", pos);
        if (flags_end == std::string_view::npos)
            reject(format, "incomplete format");
        std::string_view flags = format.substr(pos, flags_end - pos);
        size_t width_end = format.find_first_not_of("0123456789", flags_end);
        // Only digits were left, so there is no type character; this must be known before
        // format[width_end] is read.
        if (width_end == std::string_view::npos)
            reject(format, "incomplete format");
        std::string_view width = format.substr(flags_end, width_end - flags_end);
        if (format[width_end] == '.' || format[width_end] == '*')
            reject(format, fmt::format("precision not supported for field '{}'", key));
        pattern += translate_field(format, key, flags, width, format[width_end]);
        // Continues just after the type character, so text that touches a field, as the colon in
        // "%(name)s:", is copied literally.
        i = width_end + 1;
    }
    return pattern;
}

} // namespace

std::string_view level_display_name(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "NOTSET";
    }
}

std::unique_ptr<spdlog::formatter> make_record_formatter(std::string_view format,
                                                         const std::optional<std::string>& datefmt)
{
    std::string pattern = translate(format);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    // The flags must be registered before set_pattern(), which compiles the pattern at once; a
    // letter unknown at that moment would be printed as plain text.
    formatter->add_flag<AsctimeFlag>(FLAG_ASCTIME, datefmt);
    formatter->add_flag<LevelNameFlag>(FLAG_LEVELNAME);
    formatter->add_flag<LevelNumberFlag>(FLAG_LEVELNO);
    formatter->add_flag<MillisecondsFlag>(FLAG_MSECS);
    formatter->set_pattern(std::move(pattern));
    return formatter;
}

} // namespace corvanta::core
