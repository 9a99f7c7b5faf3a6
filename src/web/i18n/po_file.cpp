/*
 * Turns gettext catalogue text into PoFile values and back, and brings a catalogue in step with
 * message ids from the sources. The pieces chain: parse_po yields what merge_po takes, and the
 * merged result is what write_po prints. merge_po leaves the old catalogue untouched and builds a
 * new one, with flags from format_flags, which in turn rests on placeholders. The header travels
 * as an entry with an empty id whose translation holds "Name: value" lines, so header_field and
 * with_creation_date work through that text line by line.
 */
#include "web/i18n/po_file.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "web/i18n/c_string.h"

namespace corvanta::web::i18n {

namespace {

[[noreturn]] void fail(std::size_t line, const std::string& what)
{
    throw std::runtime_error(fmt::format("PO line {}: {}", line, what));
}

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> split_items(std::string_view text, char separator)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    // The bound includes text.size(), and the last piece sets start to size + 1, which ends the
    // loop. Empty pieces are dropped, so "a, ,b" yields "a" and "b".
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (auto item = trim(text.substr(start, end - start)); !item.empty())
            items.emplace_back(item);
        start = end + 1;
    }
    return items;
}

// The text of one quoted PO string ("..."), escapes resolved.
std::string unquote(std::string_view quoted, std::size_t line)
{
    quoted = trim(quoted);
    // The length test is needed because a lone quote is both front and back of the view and would
    // pass as a closed string.
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        fail(line, "expected a quoted string");
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    std::string out;
    std::size_t i = 0;
    while (i < inner.size()) {
        // The outer quotes are already gone, so a bare quote means the string closed early, as in
        // "a" "b" on one line.
        if (inner[i] == '"')
            fail(line, "unescaped quote");
        if (inner[i] != '\\') {
            out += inner[i++];
            continue;
        }
        // The loop relies on this call to move i past the whole escape and to append the decoded
        // text to out.
        if (!decode_c_escape(inner, i, out))
            fail(line, "bad escape");
    }
    return out;
}

// The string that a continuation line extends, which is the one opened by the latest keyword line.
// None until the current entry has had a keyword.
enum class Field { None, Context, Id, IdPlural, Str };

} // namespace

const std::string& PoEntry::translation() const
{
    // Static because a reference is returned, which must stay valid after the call when there is
    // no string to refer to.
    static const std::string empty;
    return strings.empty() ? empty : strings.front();
}

bool PoEntry::has_flag(std::string_view flag) const
{
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// The pointer aims into entries, so adding or removing entries may leave it dangling. An entry
// with an empty id and a context does not count as the header.
const PoEntry* PoFile::header() const
{
    for (const auto& entry : entries)
        if (!entry.obsolete && entry.id.empty() && !entry.context)
            return &entry;
    return nullptr;
}

std::optional<std::string> PoFile::header_field(std::string_view name) const
{
    const PoEntry* entry = header();
    if (!entry)
        return std::nullopt;
    const std::string& text = entry->translation();
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        // Splits at the first colon, so a value may hold colons itself: "X-Note: a:b" yields
        // "a:b". Names compare case-sensitively and the first matching line wins. A field with
        // nothing after its colon gives an empty string, not nullopt.
        if (const auto colon = line.find(':'); colon != std::string_view::npos && trim(line.substr(0, colon)) == name)
            return std::string(trim(line.substr(colon + 1)));
        start = end + 1;
    }
    return std::nullopt;
}

// A linear search in which the first of several equal ids wins. The pointer has the same limited
// lifetime as that of header().
const PoEntry* PoFile::find(std::string_view id) const
{
    for (const auto& entry : entries)
        if (!entry.obsolete && !entry.context && entry.id == id)
            return &entry;
    return nullptr;
}

// One pass over the lines, with current as the entry under construction. An entry closes when a
// comment, msgctxt or msgid follows its msgstr, or when the text ends. Blank lines are skipped and
// close nothing.
PoFile parse_po(std::string_view text)
{
    PoFile file;
    PoEntry current;
    bool has_content = false; // the current entry has a msgid or msgctxt
    Field field = Field::None;
    // The element of current.strings that continuation lines extend; it has a meaning only while
    // field is Str.
    std::size_t str_index = 0;

    // Stores the entry if it got an id or a context, then starts a new one. Comments with no
    // message after them, as at the end of the text, are dropped here. Assigning a fresh PoEntry
    // also makes current usable again after the move.
    const auto finish = [&] {
        if (has_content)
            file.entries.push_back(std::move(current));
        current = PoEntry{};
        has_content = false;
        field = Field::None;
    };
    // The optionals can be dereferenced because field becomes Context or IdPlural only right after
    // the matching string was set.
    const auto append = [&](std::string value) {
        switch (field) {
        case Field::Context: *current.context += value; break;
        case Field::Id: current.id += value; break;
        case Field::IdPlural: *current.id_plural += value; break;
        case Field::Str: current.strings[str_index] += value; break;
        case Field::None: break;
        }
    };

    std::size_t number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Advanced before the continue statements below, so a skipped line cannot stall the loop.
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (trim(line).empty())
            continue;
        bool obsolete = false;
        // rfind with position 0 is a prefix test. The marker is cut off and the rest handled like
        // a live line, so #~ msgid "old" is read as msgid "old".
        if (line.rfind("#~", 0) == 0) {
            obsolete = true;
            line = trim(line.substr(2));
            if (line.empty())
                continue;
        }
        if (!obsolete && line[0] == '#') {
            // A comment stands before its message, so one that follows a msgstr belongs to the
            // next entry. The old entry must be closed before the comment is stored in current.
            if (has_content && field == Field::Str)
                finish();
            if (line.rfind("#:", 0) == 0)
                for (auto& item : split_items(line.substr(2), ' '))
                    current.references.push_back(std::move(item));
            else if (line.rfind("#,", 0) == 0)
                for (auto& item : split_items(line.substr(2), ','))
                    current.flags.push_back(std::move(item));
            else if (line.rfind("#.", 0) == 0)
                current.extracted_comments.emplace_back(trim(line.substr(2)));
            else if (line.rfind("#|", 0) == 0)
                ; // previous-id comments are not kept
            else
                current.translator_comments.emplace_back(line.size() > 1 && line[1] == ' ' ? line.substr(2) : line.substr(1));
            continue;
        }
        line = trim(line);
        // line[0] exists here, since blank lines and a bare "#~" were skipped above.
        if (line[0] == '"') {
            if (field == Field::None)
                fail(number, "string without a keyword");
            append(unquote(line, number));
            continue;
        }
        const auto space = line.find_first_of(" \t");
        const std::string_view keyword = line.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space);
        // A msgid after a msgctxt must not close the entry, as both belong to one message. Only a
        // msgstr already read shows that a new message begins.
        if ((keyword == "msgctxt" || keyword == "msgid") && field == Field::Str)
            finish();
        if (keyword == "msgctxt") {
            current.context = unquote(rest, number);
            field = Field::Context;
            has_content = true;
        } else if (keyword == "msgid") {
            current.id = unquote(rest, number);
            field = Field::Id;
            has_content = true;
        } else if (keyword == "msgid_plural") {
            current.id_plural = unquote(rest, number);
            field = Field::IdPlural;
        } else if (keyword.rfind("msgstr", 0) == 0) {
            if (!has_content)
                fail(number, "msgstr without msgid");
            std::size_t index = 0;
            // "msgstr" has 6 characters, so anything longer must carry an index in brackets:
            // "msgstr[1]" has 9, and substr(7, 1) leaves "1". Plain "msgstr" uses index 0.
            if (keyword.size() > 6) {
                if (keyword[6] != '[' || keyword.back() != ']')
                    fail(number, "bad msgstr index");
                index = std::stoul(std::string(keyword.substr(7, keyword.size() - 8)));
            }
            // Indexes may come in any order. Skipped ones hold empty strings, so a lone msgstr[2]
            // gives three elements.
            if (current.strings.size() <= index)
                current.strings.resize(index + 1);
            current.strings[index] = unquote(rest, number);
            str_index = index;
            field = Field::Str;
        } else {
            fail(number, "unknown keyword " + std::string(keyword));
        }
        // Set after the branches, because finish() may have replaced current while this same line
        // was handled.
        current.obsolete = obsolete;
    }
    // No further line closes the last entry, so it is stored here.
    finish();
    return file;
}

std::string po_quote(std::string_view text) { return c_quote(text); }

namespace {

void write_string(std::string& out, std::string_view prefix, std::string_view keyword, std::string_view text)
{
    const auto first_break = text.find('\n');
    // A text with no line feed, or with its only one at the end, stays on the keyword line. "a\nb"
    // becomes an empty string after the keyword, then "a\n" and "b" on lines of their own, which
    // parse_po joins again.
    if (first_break == std::string_view::npos || first_break + 1 == text.size()) {
        out += fmt::format("{}{} {}\n", prefix, keyword, po_quote(text));
        return;
    }
    out += fmt::format("{}{} \"\"\n", prefix, keyword);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        // The prefix is repeated on continuation lines so that an obsolete entry stays commented
        // out as a whole.
        out += fmt::format("{}{}\n", prefix, po_quote(text.substr(start, end - start)));
        start = end;
    }
}

} // namespace

std::string write_po(const PoFile& file)
{
    std::string out;
    bool first = true;
    for (const auto& entry : file.entries) {
        if (!first)
            out += '\n';
        first = false;
        for (const auto& comment : entry.translator_comments)
            out += comment.empty() ? "#\n" : "# " + comment + "\n";
        for (const auto& comment : entry.extracted_comments)
            out += "#. " + comment + "\n";
        if (!entry.obsolete && !entry.references.empty()) {
            out += "#:";
            for (const auto& reference : entry.references)
                out += " " + reference;
            out += "\n";
        }
        if (!entry.flags.empty()) {
            out += "#,";
            for (std::size_t i = 0; i < entry.flags.size(); ++i)
                out += (i ? ", " : " ") + entry.flags[i];
            out += "\n";
        }
        const std::string_view prefix = entry.obsolete ? "#~ " : "";
        if (entry.context)
            write_string(out, prefix, "msgctxt", *entry.context);
        write_string(out, prefix, "msgid", entry.id);
        if (entry.id_plural) {
            write_string(out, prefix, "msgid_plural", *entry.id_plural);
            // A plural entry gets at least two forms, missing ones as empty strings: with the
            // single string "x" the output has msgstr[0] "x" and msgstr[1] "".
            for (std::size_t i = 0; i < std::max<std::size_t>(entry.strings.size(), 2); ++i)
                write_string(out, prefix, fmt::format("msgstr[{}]", i), i < entry.strings.size() ? entry.strings[i] : "");
        } else {
            write_string(out, prefix, "msgstr", entry.translation());
        }
    }
    return out;
}

std::vector<std::string> placeholders(std::string_view text)
{
    std::vector<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            // "%%" stands for a literal percent sign. Both characters are passed over, so "%%(a)s"
            // yields no placeholder.
            if (text[i + 1] == '%') {
                ++i;
                continue;
            }
            if (text[i + 1] != '(')
                continue;
            const auto close = text.find(')', i + 2);
            if (close == std::string_view::npos)
                continue;
            // flags, width and precision, then the conversion letter
            std::size_t end = close + 1;
            while (end < text.size() && std::string_view("-+ #0123456789.").find(text[end]) != std::string_view::npos)
                ++end;
            // In "%(count)05d" the loop above passes "05" and stops at "d", so the whole text is
            // stored and i moves to its last character. Without a letter nothing is stored and i
            // stays, so the characters after the "%" are scanned as well.
            if (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) {
                found.emplace_back(text.substr(i, end + 1 - i));
                i = end;
            }
        } else if (text[i] == '{') {
            const auto close = text.find('}', i + 1);
            if (close == std::string_view::npos)
                continue;
            const std::string_view name = text.substr(i + 1, close - i - 1);
            // "{user_1}" counts as a placeholder, "{}" and "{a b}" do not. The cast is needed
            // because isalnum is undefined for negative values, which bytes of UTF-8 text can have
            // as plain char.
            const bool is_name = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
            });
            if (is_name) {
                found.emplace_back(text.substr(i, close + 1 - i));
                i = close;
            }
        }
    }
    return found;
}

std::vector<std::string> format_flags(std::string_view id)
{
    bool python = false;
    bool brace = false;
    // The first character tells the two kinds apart. One id can need both flags, as "%(n)d of
    // {total}" does.
    for (const auto& placeholder : placeholders(id))
        (placeholder[0] == '%' ? python : brace) = true;
    std::vector<std::string> flags;
    if (python)
        flags.emplace_back("python-format");
    if (brace)
        flags.emplace_back("python-brace-format");
    return flags;
}

namespace {

// Each field ends in a line feed, the layout that header_field and with_creation_date split on.
std::string fresh_header(std::string_view language, std::string_view creation_date)
{
    return fmt::format(
        "Project-Id-Version: Tarnwick Corvanta\n"
        "Report-Msgid-Bugs-To: \n"
        "POT-Creation-Date: {}\n"
        "PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE\n"
        "Last-Translator: \n"
        "Language-Team: \n"
        "Language: {}\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/plain; charset=UTF-8\n"
        "Content-Transfer-Encoding: 8bit\n",
        creation_date, language);
}

std::string with_creation_date(const std::string& header, std::string_view creation_date)
{
    std::string out;
    bool replaced = false;
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find('\n', start);
        // Moves past the line feed, so lines that are copied unchanged keep theirs.
        end = end == std::string::npos ? header.size() : end + 1;
        const std::string_view line(header.data() + start, end - start);
        if (line.rfind("POT-Creation-Date:", 0) == 0) {
            out += fmt::format("POT-Creation-Date: {}\n", creation_date);
            replaced = true;
        } else {
            out += line;
        }
        start = end;
    }
    if (!replaced)
        out += fmt::format("POT-Creation-Date: {}\n", creation_date);
    return out;
}

} // namespace

PoFile merge_po(const PoFile& old, const std::vector<SourceMessage>& messages, std::string_view language,
    std::string_view creation_date, bool keep_obsolete)
{
    PoFile merged;
    if (const PoEntry* header = old.header()) {
        PoEntry copy = *header;
        // The element must exist before the next statement rewrites it.
        if (copy.strings.empty())
            copy.strings.emplace_back();
        copy.strings[0] = with_creation_date(copy.strings[0], creation_date);
        merged.entries.push_back(std::move(copy));
    } else {
        PoEntry header_entry;
        header_entry.flags = {"fuzzy"};
        header_entry.strings = {fresh_header(language, creation_date)};
        merged.entries.push_back(std::move(header_entry));
    }

    // Earlier translations by id, live entries before obsolete ones.
    std::map<std::string, const PoEntry*, std::less<>> previous;
    // emplace does not overwrite, so running this loop before the one for obsolete entries lets
    // live ones win, and the first of several duplicates. The pointers aim into old.entries, which
    // stays unchanged throughout.
    for (const auto& entry : old.entries)
        if (!entry.id.empty() && !entry.context && !entry.obsolete)
            previous.emplace(entry.id, &entry);
    for (const auto& entry : old.entries)
        if (!entry.id.empty() && !entry.context && entry.obsolete)
            previous.emplace(entry.id, &entry);

    std::set<std::string, std::less<>> used;
    for (const auto& message : messages) {
        // The empty id is reserved for the header. insert().second is false for a repeated id, so
        // the first occurrence is merged and later ones are passed over with their references.
        if (message.id.empty() || !used.insert(message.id).second)
            continue;
        PoEntry entry;
        entry.id = message.id;
        entry.references = message.references;
        // Flags are derived anew from the id; of the old ones, fuzzy alone is carried over below.
        entry.flags = format_flags(message.id);
        entry.strings = {""};
        if (auto found = previous.find(message.id); found != previous.end()) {
            const PoEntry& before = *found->second;
            entry.translator_comments = before.translator_comments;
            entry.id_plural = before.id_plural;
            entry.strings = before.strings.empty() ? std::vector<std::string>{""} : before.strings;
            if (before.has_flag("fuzzy"))
                entry.flags.insert(entry.flags.begin(), "fuzzy");
        }
        merged.entries.push_back(std::move(entry));
    }

    if (keep_obsolete) {
        for (const auto& entry : old.entries) {
            // used holds the ids already merged from the sources. The header was handled at the
            // start, and entries with a context are not carried over.
            if (entry.id.empty() || entry.context || used.count(entry.id))
                continue;
            // A translated id that the sources dropped is kept for a later return.
            if (entry.translation().empty())
                continue;
            PoEntry gone = entry;
            gone.obsolete = true;
            gone.references.clear();
            merged.entries.push_back(std::move(gone));
            // Stops a second old entry with the same id from being kept too. Untranslated entries
            // do not get this far, so a later translated duplicate still can.
            used.insert(entry.id);
        }
    }
    return merged;
}

} // namespace corvanta::web::i18n
