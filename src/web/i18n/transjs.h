#pragma once
// Texts that page scripts show reach them through the page template: the tag
//   {% transjs "Message" %}
// puts the message, translated into the request's language and escaped for a
// quoted string of page script, into the rendered page. This file holds the
// tag's one syntax, shared by the template engine and the catalogue tool, and
// the collection of the tag's message ids from the templates into the
// page-script message-id file (js_strings.inc) that the catalogue tool reads
// like any other source. Free functions, any thread.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/i18n/translator.h"

namespace corvanta::web::i18n {

// One transjs tag found in a template.
struct TransjsMatch {
    std::size_t begin = 0; // at "{%"
    std::size_t end = 0;   // just past "%}"
    std::string raw;       // the text between the quotes, backslash escapes as written
};

// The tag at `pos`, in exactly this form: "{%", optional white space, the word
// transjs, at least one white-space character, a double-quoted message (a
// backslash takes the next character along, except a line feed), optional
// white space, "%}". nullopt when the text at `pos` is not such a tag.
std::optional<TransjsMatch> match_transjs(std::string_view text, std::size_t pos);

// Every tag of `text`, left to right, not overlapping.
std::vector<TransjsMatch> find_transjs(std::string_view text);

// A quoted template literal's text as the template engine reads it: \" (or \'
// for `quote` '\'') becomes the quote, then \\ becomes \; other backslashes stay.
std::string unescape_template_literal(std::string_view raw, char quote = '"');

// The tag's output: the message translated, then escaped for page script.
std::string transjs(std::string_view message, const Translator& translator);

// The distinct message ids of the transjs tags in every *.html file below the
// given template folders (folders that do not exist are skipped), escapes
// resolved, sorted by code point. Throws on a file that cannot be read or is
// not UTF-8.
std::vector<std::string> collect_transjs_strings(const std::vector<std::filesystem::path>& template_dirs);

// The page-script message-id file: a header, then one N_("...") line per id.
std::string js_strings_text(const std::vector<std::string>& ids);

// Collects the ids, then replaces `output_path` with js_strings_text of them
// (nothing is written when the collection fails). Returns the number of ids.
std::size_t write_js_strings_file(
    const std::vector<std::filesystem::path>& template_dirs, const std::filesystem::path& output_path);

// A C++ string literal that reads back as exactly `text`.
std::string cpp_string_literal(std::string_view text);

} // namespace corvanta::web::i18n
