#include "lan/lan_trace.h"

#include <string>

#include "util/console.h"
#include "util/unicode.h"

namespace corvanta::lan {

std::string lan_client_ip(const web::Request& request)
{
    return request.remote_addr.empty() ? std::string("unknown") : request.remote_addr;
}

void lan_log(const TraceSink& sink, std::string_view step, std::string_view message)
{
    // Messages carry what clients sent (paths, phone names): one line each, always.
    std::string line = "[lan] ";
    line.append(util::printable(step)).append(": ").append(util::printable(message));
    if (sink)
        sink(line);
    else
        util::console_line(line);
}

std::string lan_token_hint(std::string_view token)
{
    const std::string trimmed = util::strip(token);
    if (trimmed.empty())
        return "none";
    // Tokens are ASCII; count characters all the same so a stray multi-byte
    // character is never cut in half.
    std::u32string chars;
    for (std::size_t i = 0; i < trimmed.size();) {
        const auto lead = static_cast<unsigned char>(trimmed[i]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        chars.push_back(static_cast<char32_t>(i));
        i += len;
    }
    if (chars.size() <= 8)
        return "*";
    const std::size_t head_end = chars[4];
    const std::size_t tail_begin = chars[chars.size() - 4];
    return trimmed.substr(0, head_end) + "\u2026" + trimmed.substr(tail_begin);
}

} // namespace corvanta::lan
