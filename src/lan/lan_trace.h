#pragma once
// The console trace of the phone access: one line per step, never a whole
// token. Free functions; any thread.
#include <functional>
#include <string>
#include <string_view>

#include "web/http.h"

namespace corvanta::lan {

// Where trace lines go: util::console_line unless a test sets another sink.
using TraceSink = std::function<void(std::string_view line)>;

// The peer address the listener saw, or "unknown" when it is empty.
std::string lan_client_ip(const web::Request& request);

// "[lan] <step>: <message>" through `sink` (the console when empty), with
// control characters and stray bytes of both left out (util::printable).
void lan_log(const TraceSink& sink, std::string_view step, std::string_view message);

// "none" for an empty (trimmed) token, "*" for one of 8 characters or fewer,
// else its first four characters, "…" and its last four.
std::string lan_token_hint(std::string_view token);

} // namespace corvanta::lan
