#include "views/json_embed.h"

#include <cmath>

#include "util/json_text.h"

namespace corvanta::views {

namespace {

// JSON has no form for NaN and the infinities, and the page's JSON.parse
// refuses the tokens the writer would use for them: they become null, as the
// page's own JSON.stringify writes them.
void null_for_non_finite(util::Value& value)
{
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        value = nullptr;
    else if (value.is_array() || value.is_object())
        for (auto& item : value)
            null_for_non_finite(item);
}

std::string page_json(const util::Value& value)
{
    try {
        return util::dump_json(value, {.allow_nan = false});
    } catch (const util::JsonWriteError&) {
        // A non-finite number, or nesting too deep: the latter fails again
        // here, before anything walks the value.
        (void)util::dump_json(value);
    }
    util::Value copy = value;
    null_for_non_finite(copy);
    return util::dump_json(copy, {.allow_nan = false});
}

} // namespace

std::string script_safe_json(const util::Value& value)
{
    const std::string text = page_json(value);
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
