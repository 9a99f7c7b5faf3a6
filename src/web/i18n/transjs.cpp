#include "web/i18n/transjs.h"

#include <algorithm>
#include <set>

#include "web/i18n/c_string.h"
#include "web/i18n/text_file.h"
#include "web/templating/escape.h"

namespace corvanta::web::i18n {

namespace {

std::size_t skip_spaces(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && is_ascii_space(text[pos]))
        ++pos;
    return pos;
}

constexpr const char* HEADER_LINES[] = {
    "// Auto-generated from {% transjs %} in templates — do not edit by hand.\n",
    "//\n",
    "// Rewritten by the catalogue tool (corvanta_makemessages) on every run.\n",
    "// Source of truth: ``{% transjs \"...\" %}`` in templates.\n",
    "#include \"util/message_id.h\"\n",
    "\n",
};

} // namespace

std::optional<TransjsMatch> match_transjs(std::string_view text, std::size_t pos)
{
    if (text.compare(pos, 2, "{%") != 0)
        return std::nullopt;
    std::size_t at = skip_spaces(text, pos + 2);
    constexpr std::string_view WORD = "transjs";
    if (text.compare(at, WORD.size(), WORD) != 0)
        return std::nullopt;
    at += WORD.size();
    const std::size_t after_word = at;
    at = skip_spaces(text, at);
    if (at == after_word || at >= text.size() || text[at] != '"')
        return std::nullopt;
    const std::size_t open = ++at;
    while (at < text.size() && text[at] != '"') {
        if (text[at] == '\\') {
            // A backslash takes the next character along, but never a line feed.
            if (at + 1 >= text.size() || text[at + 1] == '\n')
                return std::nullopt;
            at += 2;
        } else {
            ++at;
        }
    }
    if (at >= text.size())
        return std::nullopt;
    const std::size_t close = at;
    at = skip_spaces(text, at + 1);
    if (text.compare(at, 2, "%}") != 0)
        return std::nullopt;
    return TransjsMatch{pos, at + 2, std::string(text.substr(open, close - open))};
}

std::vector<TransjsMatch> find_transjs(std::string_view text)
{
    std::vector<TransjsMatch> found;
    std::size_t pos = text.find("{%");
    while (pos != std::string_view::npos) {
        if (auto match = match_transjs(text, pos)) {
            pos = match->end;
            found.push_back(std::move(*match));
        } else {
            ++pos;
        }
        pos = text.find("{%", pos);
    }
    return found;
}

std::string unescape_template_literal(std::string_view raw, char quote)
{
    std::string once;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == quote) {
            once += quote;
            ++i;
        } else {
            once += raw[i];
        }
    }
    std::string out;
    for (std::size_t i = 0; i < once.size(); ++i) {
        if (once[i] == '\\' && i + 1 < once.size() && once[i + 1] == '\\')
            ++i;
        out += once[i];
    }
    return out;
}

std::string transjs(std::string_view message, const Translator& translator)
{
    return escape_js(translator.gettext(message));
}

std::vector<std::string> collect_transjs_strings(const std::vector<std::filesystem::path>& template_dirs)
{
    std::set<std::string> ids; // std::string orders by byte, and UTF-8 byte order is code point order
    for (const auto& dir : template_dirs) {
        std::error_code error;
        if (!std::filesystem::is_directory(dir, error))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".html")
                continue;
            const std::string text = read_utf8_file(entry.path());
            for (const auto& match : find_transjs(text))
                ids.insert(unescape_template_literal(match.raw));
        }
    }
    return {ids.begin(), ids.end()};
}

std::string cpp_string_literal(std::string_view text) { return c_quote(text); }

std::string js_strings_text(const std::vector<std::string>& ids)
{
    std::string text;
    for (const char* line : HEADER_LINES)
        text += line;
    for (const auto& id : ids)
        text += "N_(" + cpp_string_literal(id) + ")\n";
    return text;
}

std::size_t write_js_strings_file(
    const std::vector<std::filesystem::path>& template_dirs, const std::filesystem::path& output_path)
{
    const auto ids = collect_transjs_strings(template_dirs);
    write_text_file(output_path, js_strings_text(ids));
    return ids.size();
}

} // namespace corvanta::web::i18n
