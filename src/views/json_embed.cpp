#include "views/json_embed.h"

#include "util/json_text.h"

namespace corvanta::views {

std::string script_safe_json(const util::Value& value)
{
    const std::string text = util::dump_json(value);
    std::string out;
    out.reserve(text.size());
    // The three characters occur in JSON text only inside strings, where the
    // escaped form reads back as the same character.
    for (const char c : text) {
        switch (c) {
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace corvanta::views
