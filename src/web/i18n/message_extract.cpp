#include "web/i18n/message_extract.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "web/i18n/c_string.h"
#include "web/i18n/text_file.h"
#include "web/i18n/transjs.h"
#include "web/templating/tag_syntax.h"

namespace corvanta::web::i18n {

namespace fs = std::filesystem;

namespace {

bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The quoted literal at `pos` (which holds the quote), C and script escapes
// resolved; moves `pos` past the closing quote. nullopt when it is not closed
// on its line.
std::optional<std::string> read_literal(std::string_view text, std::size_t& pos)
{
    const char quote = text[pos];
    std::string out;
    std::size_t at = pos + 1;
    while (at < text.size() && text[at] != quote) {
        char c = text[at];
        if (c == '\n')
            return std::nullopt;
        if (c != '\\') {
            out += c;
            ++at;
            continue;
        }
        if (!decode_c_escape(text, at, out)) {
            if (at + 1 >= text.size())
                return std::nullopt;
            out += text[at + 1]; // an unknown escape keeps its character
            at += 2;
        }
    }
    if (at >= text.size())
        return std::nullopt;
    pos = at + 1;
    return out;
}

std::size_t skip_spaces(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && is_ascii_space(text[pos]))
        ++pos;
    return pos;
}

std::size_t line_of(std::string_view text, std::size_t pos)
{
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

// After the opening parenthesis: one or more literals (all in `quotes`), then ")".
std::optional<std::string> read_call_argument(std::string_view text, std::size_t pos, std::string_view quotes, bool join)
{
    std::string id;
    bool any = false;
    for (;;) {
        pos = skip_spaces(text, pos);
        if (pos >= text.size())
            return std::nullopt;
        if (text[pos] == ')')
            return any ? std::optional<std::string>(id) : std::nullopt;
        if (quotes.find(text[pos]) == std::string_view::npos || (any && !join))
            return std::nullopt;
        auto literal = read_literal(text, pos);
        if (!literal)
            return std::nullopt;
        id += *literal;
        any = true;
    }
}

std::vector<FoundMessage> extract_calls(std::string_view text, std::string_view name, std::string_view quotes, bool cpp)
{
    std::vector<FoundMessage> found;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = text.find('\n', i);
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const auto end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
            continue;
        }
        if (cpp && c == 'R' && i + 1 < text.size() && text[i + 1] == '"' && (i == 0 || !is_ident(text[i - 1]))) {
            // raw string: R"delim( ... )delim"
            const auto open = text.find('(', i + 2);
            if (open == std::string_view::npos)
                break;
            const std::string closing = ")" + std::string(text.substr(i + 2, open - i - 2)) + "\"";
            const auto end = text.find(closing, open);
            i = end == std::string_view::npos ? text.size() : end + closing.size();
            continue;
        }
        if (c == '"' || (c == '\'' && !(cpp && i > 0 && is_ident(text[i - 1])))) {
            std::size_t at = i;
            if (!read_literal(text, at))
                at = i + 1;
            i = at;
            continue;
        }
        if (is_ident(c)) {
            std::size_t end = i;
            while (end < text.size() && is_ident(text[end]))
                ++end;
            if (text.substr(i, end - i) == name) {
                const std::size_t open = skip_spaces(text, end);
                if (open < text.size() && text[open] == '(') {
                    if (auto id = read_call_argument(text, open + 1, quotes, cpp))
                        found.push_back({std::move(*id), line_of(text, i)});
                }
            }
            i = end;
            continue;
        }
        ++i;
    }
    return found;
}

std::vector<fs::path> files_below(const std::vector<fs::path>& dirs, const std::set<std::string>& extensions)
{
    std::vector<fs::path> files;
    for (const auto& dir : dirs) {
        std::error_code error;
        if (!fs::is_directory(dir, error))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file() && extensions.count(entry.path().extension().string()))
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Gathers the messages of files in order; the same id keeps its first place and
// collects every reference.
class MessageList {
public:
    void add(const std::string& id, std::string reference)
    {
        auto [at, fresh] = m_index.emplace(id, m_messages.size());
        if (fresh)
            m_messages.push_back({id, {}});
        m_messages[at->second].references.push_back(std::move(reference));
    }
    void add_file(const SourceLayout& layout, const fs::path& file, const std::vector<FoundMessage>& found)
    {
        const std::string name = fs::relative(file, layout.root).generic_string();
        for (const auto& message : found)
            add(message.id, name + ":" + std::to_string(message.line));
    }
    std::vector<SourceMessage> take() { return std::move(m_messages); }

private:
    std::map<std::string, std::size_t> m_index;
    std::vector<SourceMessage> m_messages;
};

void add_code(MessageList& list, const SourceLayout& layout)
{
    for (const auto& file : files_below(layout.absolute(layout.code_dirs), {".cpp", ".h", ".inc"}))
        list.add_file(layout, file, extract_code_messages(read_utf8_file(file)));
}

void add_scripts(MessageList& list, const SourceLayout& layout)
{
    for (const auto& file : files_below(layout.absolute(layout.script_dirs), {".js"}))
        list.add_file(layout, file, extract_script_messages(read_utf8_file(file)));
}

} // namespace

std::vector<FoundMessage> extract_code_messages(std::string_view cpp_source)
{
    return extract_calls(cpp_source, "N_", "\"", true);
}

std::vector<FoundMessage> extract_script_messages(std::string_view js_source)
{
    return extract_calls(js_source, "gettext", "\"'", false);
}

std::vector<FoundMessage> extract_trans_messages(std::string_view template_text)
{
    std::vector<FoundMessage> found;
    for (const auto& tag : find_template_tags(template_text))
        if (tag.words.size() == 2 && tag.words[0] == "trans" && is_quoted(tag.words[1]))
            found.push_back({quoted_value(tag.words[1]), tag.line});
    return found;
}

std::vector<FoundMessage> extract_template_messages(std::string_view template_text)
{
    std::vector<std::pair<std::size_t, FoundMessage>> ordered;
    for (const auto& tag : find_template_tags(template_text))
        if (tag.words.size() == 2 && tag.words[0] == "trans" && is_quoted(tag.words[1]))
            ordered.push_back({tag.begin, {quoted_value(tag.words[1]), tag.line}});
    for (const auto& match : find_transjs(template_text))
        ordered.push_back({match.begin, {unescape_template_literal(match.raw), line_of(template_text, match.begin)}});
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FoundMessage> found;
    for (auto& [pos, message] : ordered)
        found.push_back(std::move(message));
    return found;
}

std::vector<fs::path> SourceLayout::absolute(const std::vector<fs::path>& dirs) const
{
    std::vector<fs::path> out;
    for (const auto& dir : dirs)
        out.push_back(root / dir);
    return out;
}

std::vector<SourceMessage> collect_source_messages(const SourceLayout& layout, std::string_view domain)
{
    MessageList list;
    if (domain == "djangojs") {
        add_scripts(list, layout);
        return list.take();
    }
    add_code(list, layout);
    for (const auto& file : files_below(layout.absolute(layout.template_dirs), {".html"}))
        list.add_file(layout, file, extract_trans_messages(read_utf8_file(file)));
    return list.take();
}

std::vector<SourceMessage> collect_all_used_messages(const SourceLayout& layout)
{
    MessageList list;
    add_code(list, layout);
    for (const auto& file : files_below(layout.absolute(layout.template_dirs), {".html"}))
        list.add_file(layout, file, extract_template_messages(read_utf8_file(file)));
    add_scripts(list, layout);
    return list.take();
}

} // namespace corvanta::web::i18n
