/*
 * Scans template text for block tags and splits each into words, then tells quoted words from bare
 * ones and decodes them. The scanner leaves quotes and backslashes in place, so a caller checks a
 * word with is_quoted before handing it to quoted_value.
 */
#include "web/templating/tag_syntax.h"

#include <algorithm>

#include "web/i18n/c_string.h"
#include "web/i18n/transjs.h"

namespace corvanta::web {

std::vector<TemplateTag> find_template_tags(std::string_view text)
{
    std::vector<TemplateTag> tags;
    std::size_t line = 1;
    std::size_t counted = 0; // line feeds before this position are counted
    std::size_t pos = text.find("{%");
    while (pos != std::string_view::npos) {
        // Counts only the line feeds since the previous tag, so line numbers cost one walk over
        // the text however many tags it has.
        line += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
            text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
        counted = pos;
        TemplateTag tag;
        tag.begin = pos;
        tag.line = line;
        std::size_t at = pos + 2;
        std::string word;
        bool closed = false;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"' || c == '\'') {
                // a quoted word runs to the same quote without a backslash before it
                std::size_t close = at + 1;
                // A backslash skips two characters, so an escaped quote does not close the word.
                // The step may overshoot the end, hence the >= below.
                while (close < text.size() && text[close] != c)
                    close += text[close] == '\\' ? 2 : 1;
                if (close >= text.size())
                    break;
                // Appended, not pushed: a quoted part touching other characters stays in their
                // word, so x="a b" is one word.
                word.append(text.substr(at, close + 1 - at));
                at = close + 1;
            } else if (c == '%' && at + 1 < text.size() && text[at + 1] == '}') {
                closed = true;
                at += 2;
                break;
            } else if (i18n::is_ascii_space(c)) {
                if (!word.empty())
                    tag.words.push_back(std::move(word));
                word.clear();
                ++at;
            } else {
                word += c;
                ++at;
            }
        }
        if (!closed)
            throw TemplateError("Unclosed tag on line " + std::to_string(line));
        if (!word.empty())
            tag.words.push_back(std::move(word));
        tag.end = at;
        tags.push_back(std::move(tag));
        // Resuming after this tag keeps a "{%" inside its quotes from starting another one.
        pos = text.find("{%", at);
    }
    return tags;
}

bool is_quoted(std::string_view word)
{
    return word.size() >= 2 && (word.front() == '"' || word.front() == '\'') && word.back() == word.front();
}

std::string quoted_value(std::string_view word)
{
    // The word must have passed is_quoted: on an empty one, front() is undefined and size() - 2
    // wraps.
    return i18n::unescape_template_literal(word.substr(1, word.size() - 2), word.front());
}

} // namespace corvanta::web
