#pragma once
// GNU gettext PO catalogues: reading, writing and merging with the message ids
// found in the sources. Only what the catalogues of the web pages use: no
// message contexts are written, plural entries are kept as read.
// Plain values and free functions, any thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::web::i18n {

struct PoEntry {
    std::vector<std::string> translator_comments; // "# ..." lines, without "# "
    std::vector<std::string> extracted_comments;  // "#. ..."
    std::vector<std::string> references;          // "#: file:line" items
    std::vector<std::string> flags;               // "#, a, b" items
    std::optional<std::string> context;           // msgctxt
    std::string id;                               // msgid ("" for the header)
    std::optional<std::string> id_plural;         // msgid_plural
    std::vector<std::string> strings;             // msgstr, or msgstr[0..n]
    bool obsolete = false;                        // "#~" entry

    const std::string& translation() const;       // strings[0] ("" when none)
    bool has_flag(std::string_view flag) const;
};

struct PoFile {
    std::vector<PoEntry> entries; // the header (id "") first when there is one

    const PoEntry* header() const;
    // The value of one header field ("Language"), nullopt when missing.
    std::optional<std::string> header_field(std::string_view name) const;
    // The live (not obsolete) entry with this id and no context.
    const PoEntry* find(std::string_view id) const;
};

// Parses PO text (line feeds). Throws std::runtime_error with the line number
// on text that is not a catalogue.
PoFile parse_po(std::string_view text);

// The catalogue as text: entries separated by one empty line, strings on one
// line each except that a string holding line feeds is split after each.
std::string write_po(const PoFile& file);

// The quoted PO form of a text: "..." with \\ \" \n \t \r and octal escapes.
std::string po_quote(std::string_view text);

// One message id found in the sources.
struct SourceMessage {
    std::string id;
    std::vector<std::string> references; // "src/web/forms/settings_form.cpp:42"
};

// The flags a message id needs for msgfmt's placeholder check:
// "python-format" for %(name)s placeholders, "python-brace-format" for {name}.
std::vector<std::string> format_flags(std::string_view id);

// The placeholders of a message: each "%(name)x" (with its flags and
// conversion) and each "{name}", in order.
std::vector<std::string> placeholders(std::string_view text);

// The catalogue brought in step with the sources: the header of `old` (its
// POT-Creation-Date replaced by `creation_date`; a fresh header for `language`
// when `old` has none), then one entry per source message in the given order
// with the translation, translator comments and fuzzy flag it had in `old`
// (also when it was obsolete there), then, unless `keep_obsolete` is false, the
// entries of `old` that no source uses any more, as obsolete entries.
PoFile merge_po(const PoFile& old, const std::vector<SourceMessage>& messages, std::string_view language,
    std::string_view creation_date, bool keep_obsolete = true);

} // namespace corvanta::web::i18n
