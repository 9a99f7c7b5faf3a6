#pragma once
// The block tags of page templates, "{% name argument ... %}", as the template
// engine and the catalogue tool both read them. Free functions, any thread.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::web {

// A template that cannot be read, parsed or rendered.
class TemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TemplateTag {
    std::size_t begin = 0; // at "{%"
    std::size_t end = 0;   // just past "%}"
    std::size_t line = 1;  // of "{%"
    // The words between "{%" and "%}", split at white space; a quoted text
    // ('...' or "...", backslash escapes kept) is one word with its quotes.
    std::vector<std::string> words;
};

// Every tag of a template, left to right. A "%}" inside a quoted word does not
// end the tag. Throws TemplateError for a tag that is never closed.
std::vector<TemplateTag> find_template_tags(std::string_view text);

// Whether the word is a quoted text.
bool is_quoted(std::string_view word);
// The text of a quoted word, escapes resolved as the engine reads them.
std::string quoted_value(std::string_view word);

} // namespace corvanta::web
