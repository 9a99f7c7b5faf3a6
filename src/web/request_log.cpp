/*
 * Builds the console text for requests as plain strings. Both display_path and access_line first
 * put the query through mask_query, then join it to the path and run the whole result through
 * printable, so the cleaning covers each piece the client supplied.
 */
#include "web/request_log.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "web/http.h"

namespace corvanta::web {

std::string mask_query(std::string_view query)
{
    std::string out;
    bool first = true;
    while (true) {
        const auto end = query.find('&');
        // For the last part `end` is npos, and substr then takes all that is left.
        const auto part = query.substr(0, end);
        if (!first)
            out += '&';
        first = false;
        const auto eq = part.find('=');
        // Decoding the name means "a=1&%74oken=xy" becomes "a=1&%74oken=***". A bare "token"
        // without "=" has no value to hide and is kept.
        if (eq != std::string_view::npos && percent_decode_form(part.substr(0, eq)) == "token")
            out.append(part.substr(0, eq + 1)).append("***");
        else
            out.append(part);
        if (end == std::string_view::npos)
            break;
        query.remove_prefix(end + 1);
    }
    return out;
}

std::string display_path(std::string_view path, std::string_view query)
{
    if (query.empty())
        return printable(path);
    return printable(std::string(path) + "?" + mask_query(query));
}

std::string access_line(std::string_view client, std::chrono::system_clock::time_point when,
    std::string_view method, std::string_view raw_path, std::string_view query, std::string_view version,
    int status, std::uint64_t bytes)
{
    static constexpr const char* MONTHS[] = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    std::array<char, 32> stamp{};
    // tm_mon counts from 0, which suits MONTHS, and tm_year from 1900. The usual stamp takes 20
    // characters plus the NUL.
    std::snprintf(stamp.data(), stamp.size(), "%02d/%s/%04d %02d:%02d:%02d", tm.tm_mday, MONTHS[tm.tm_mon],
        tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line = std::string(client) + " - - [" + stamp.data() + "] \"" + std::string(method) + " "
        + std::string(raw_path) + (query.empty() ? "" : "?" + mask_query(query)) + " " + std::string(version)
        + "\" " + std::to_string(status) + " " + std::to_string(bytes);
    return printable(line);
}

} // namespace corvanta::web
