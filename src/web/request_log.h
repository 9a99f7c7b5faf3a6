#pragma once
// The texts that requests leave on the console: the LAN listener's lines and
// the access line of both listeners. Whatever a client sends is made safe to
// print first: control characters cannot move the cursor or forge lines, and
// no phone token is ever shown. Free functions, no state.
#include <chrono>
#include <string>
#include <string_view>

#include "util/console.h"

namespace corvanta::web {

// The console's own cleaning of outside text (control characters and stray
// bytes dropped).
using util::printable;

// A query string with the value of every parameter named "token" (after
// decoding the name) replaced by "***"; the name and "=" stay, the other
// parameters are kept as sent.
std::string mask_query(std::string_view query);

// `path`, then "?" and the masked query when there is a query; printable.
std::string display_path(std::string_view path, std::string_view query);

// One access line: 'ADDR - - [07/Mar/2025 14:03:01] "GET /x?token=*** HTTP/1.1" 200 15'
// (local time; the query masked; printable).
std::string access_line(std::string_view client, std::chrono::system_clock::time_point when,
    std::string_view method, std::string_view raw_path, std::string_view query, std::string_view version,
    int status, std::uint64_t bytes);

} // namespace corvanta::web
