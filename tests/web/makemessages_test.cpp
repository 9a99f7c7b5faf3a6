/*
 * Exercises the translation catalogue tool from its small parts up to whole runs. The first tests
 * feed literal text to the parser, writer, merger, extractors and fingerprint function, with no
 * files involved. The fixture tests then build a tiny source tree in a temporary folder, run the
 * tool on it and look at both its printed log and the files it leaves. Several of them run it
 * twice in the same tree, because the second run's behaviour depends on the catalogues written by
 * the first. The last test runs the tool on a copy of the real sources and compares the result
 * with the committed files.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "web/i18n/makemessages.h"
#include "web/i18n/message_extract.h"
#include "web/i18n/po_file.h"
#include "web/i18n/text_file.h"
#include "web/i18n/translator.h"
#include "web/i18n/transjs.h"

using namespace corvanta;
using namespace corvanta::web::i18n;
namespace fs = std::filesystem;

namespace {

TEST(PoFile, reading_and_writing_keep_every_part_of_an_entry)
{
    // Laid out just as the writer formats it, since the test ends by expecting the same bytes
    // back. A text with an inner line feed starts with an empty string and then takes one quoted
    // piece per line, as "two\nlines" does here.
    const std::string text =
        "msgid \"\"\n"
        "msgstr \"\"\n"
        "\"Language: de\\n\"\n"
        "\"POT-Creation-Date: 2024-01-01 10:00+0000\\n\"\n"
        "\n"
        "# translator note\n"
        "#. extracted\n"
        "#: src/a.cpp:1 src/b.cpp:2\n"
        "#, fuzzy, python-format\n"
        "msgid \"%(n)s \\\"items\\\"\\tx\"\n"
        "msgstr \"%(n)s «Dinge»\"\n"
        "\n"
        "msgid \"\"\n"
        "\"two\\n\"\n"
        "\"lines\"\n"
        "msgstr \"\"\n"
        "\"zwei\\n\"\n"
        "\"Zeilen\"\n"
        "\n"
        "#~ msgid \"Gone\"\n"
        "#~ msgstr \"Weg\"\n";
    const PoFile po = parse_po(text);
    // The header counts as an entry, the one with the empty id, so the four are the header, the
    // items message, the two-line message and the obsolete one. That is why the first real message
    // sits at index 1.
    ASSERT_EQ(po.entries.size(), 4u);
    EXPECT_EQ(po.header_field("Language"), "de");
    const PoEntry& first = po.entries[1];
    EXPECT_EQ(first.id, "%(n)s \"items\"\tx");
    EXPECT_EQ(first.translation(), "%(n)s «Dinge»");
    EXPECT_EQ(first.translator_comments, std::vector<std::string>{"translator note"});
    EXPECT_EQ(first.references, (std::vector<std::string>{"src/a.cpp:1", "src/b.cpp:2"}));
    EXPECT_EQ(first.flags, (std::vector<std::string>{"fuzzy", "python-format"}));
    EXPECT_EQ(po.find("two\nlines")->translation(), "zwei\nZeilen");
    EXPECT_TRUE(po.entries[3].obsolete);
    // An obsolete entry stays in the list but a lookup by id does not return it, so callers of
    // find get null for a message no longer in use.
    EXPECT_EQ(po.find("Gone"), nullptr);
    EXPECT_EQ(write_po(po), text);
    // The msgstr has no closing quote on its line, which must raise an error rather than yield a
    // half-read entry.
    EXPECT_THROW(parse_po("msgid \"a\"\nmsgstr \"b\nwhat\n"), std::runtime_error);
}

TEST(PoFile, merging_keeps_translations_and_keeps_dropped_ones_obsolete)
{
    const PoFile old = parse_po(
        "msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n\"POT-Creation-Date: old\\n\"\n\n"
        "# keep me\n#, fuzzy\nmsgid \"Save\"\nmsgstr \"Sichern\"\n\n"
        "msgid \"Dropped\"\nmsgstr \"Weg\"\n\n"
        "msgid \"Dropped untranslated\"\nmsgstr \"\"\n\n"
        "#~ msgid \"Back again\"\n#~ msgstr \"Wieder da\"\n");
    // The sources are deliberately not in the old file's order: the merged file follows this list,
    // not the catalogue. "Back again" exists only as an obsolete entry, "Save" is live, and "New
    // {name}" is unknown to the old file.
    const std::vector<SourceMessage> sources{
        {"Back again", {"src/x.cpp:3"}}, {"Save", {"src/x.cpp:1"}}, {"New {name}", {"src/y.cpp:9"}}};
    const PoFile merged = merge_po(old, sources, "de", "2025-02-03 04:05+0000");
    EXPECT_EQ(merged.header_field("POT-Creation-Date"), "2025-02-03 04:05+0000");
    // Five is the header, the three source messages and "Dropped", which moves to the end as
    // obsolete. "Dropped untranslated" vanishes because it has no translation worth keeping.
    ASSERT_EQ(merged.entries.size(), 5u);
    EXPECT_EQ(merged.entries[1].id, "Back again");
    EXPECT_EQ(merged.entries[1].translation(), "Wieder da");
    // A message that returns to the sources takes its old translation back and loses its obsolete
    // mark.
    EXPECT_FALSE(merged.entries[1].obsolete);
    EXPECT_EQ(merged.entries[2].translation(), "Sichern");
    EXPECT_EQ(merged.entries[2].flags, std::vector<std::string>{"fuzzy"});
    EXPECT_EQ(merged.entries[2].translator_comments, std::vector<std::string>{"keep me"});
    EXPECT_EQ(merged.entries[3].id, "New {name}");
    // The flag comes from the {name} placeholder in the id; the source list carries no flags of
    // its own.
    EXPECT_EQ(merged.entries[3].flags, std::vector<std::string>{"python-brace-format"});
    EXPECT_EQ(merged.entries[3].references, std::vector<std::string>{"src/y.cpp:9"});
    EXPECT_EQ(merged.entries[4].id, "Dropped");
    EXPECT_TRUE(merged.entries[4].obsolete);
    // With the last argument false, dropped messages are not kept even when translated, leaving
    // the header and the three source messages.
    EXPECT_EQ(merge_po(old, sources, "de", "d", false).entries.size(), 4u);

    // Merging into an empty catalogue is how a new language starts: the header is created and its
    // language comes from the argument.
    const PoFile fresh = merge_po(PoFile{}, sources, "fr", "2025-02-03 04:05+0000");
    EXPECT_EQ(fresh.header_field("Language"), "fr");
    EXPECT_EQ(fresh.entries.size(), 4u);
}

TEST(PoFile, code_markers_are_found_outside_comments_and_strings)
{
    // Each line is a trap for a scanner that merely searches for the marker: a macro definition,
    // both comment styles, a quoted marker, a longer macro name ending in the same letters, a raw
    // string, and a digit separator that could be mistaken for the start of a character literal.
    const std::string code = R"cpp(
#define N_(text) text
// N_("in a comment")
/* N_("in a block
   comment") */
const char* a = N_("plain");
const char* b = N_( "joined "
                    "literal" );
const char* c = "N_(\"inside a string\")";
auto d = XN_("other macro");
auto e = N_("esc \"q\" \\ \n \x41 \101 \u00e9");
auto f = R"x(N_("raw"))x";
int g = 1'000; auto h = N_("after a digit separator");
)cpp";
    std::vector<std::string> ids;
    for (const auto& found : extract_code_messages(code))
        ids.push_back(found.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"plain", "joined literal", "esc \"q\" \\ \n A A é",
                       "after a digit separator"}));
    EXPECT_EQ(extract_code_messages(code).front().line, 6u);

    std::vector<std::string> template_ids;
    for (const auto& found : extract_template_messages(
             R"({% trans "Hello" %}{% transjs "Bye" %}{% trans 'It\'s' %}{% trans var %}{% url 'x' %})"))
        template_ids.push_back(found.id);
    // Both tags count, with either quote style and with escaped quotes decoded. A tag naming a
    // variable has no fixed text to extract, and other tags are ignored.
    EXPECT_EQ(template_ids, (std::vector<std::string>{"Hello", "Bye", "It's"}));

    std::vector<std::string> script_ids;
    for (const auto& found : extract_script_messages("gettext('a'); ngettext('b'); gettext(\"c\\\"d\"); gettext(x);"))
        script_ids.push_back(found.id);
    // ngettext is not taken for gettext although it ends with the same letters, and a call on a
    // variable yields nothing.
    EXPECT_EQ(script_ids, (std::vector<std::string>{"a", "c\"d"}));
}

TEST(MakeMessages, fingerprints_leave_out_every_creation_date_line)
{
    // The removed part must start at the beginning of a line and end with the written \n and its
    // closing quote; a real line end after it, LF or CRLF, goes too. In the third case other text
    // follows the quote, so that text and its line feed stay. The last two cases miss one of the
    // conditions and are left untouched.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a\n\"POT-Creation-Date: 2024\\n\"\nb\n", "a\nb\n"},
        {"\"POT-Creation-Date: 1\\n\"\r\n\"POT-Creation-Date: 2\\n\"\nz", "z"},
        {"\"POT-Creation-Date: 1\\n\" tail\nz", " tail\nz"},
        {"\"POT-Creation-Date: no line end\"\nz", "\"POT-Creation-Date: no line end\"\nz"},
        {" \"POT-Creation-Date: indented\\n\"\n", " \"POT-Creation-Date: indented\\n\"\n"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(fingerprint(text), expected) << text;
}

// Gives each test a small source tree with one code message, one trans tag and one transjs tag.
// Options persist between calls to run, so a test can change a single setting and run again on the
// same tree.
class MakeMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = corvanta::testing::make_temp_dir("corvanta-makemessages-");
        write("src/web/forms/form.cpp", "auto a = N_(\"Save\");\n");
        write("src/web/templates/page.html", "{% trans \"Title\" %}{% transjs \"Close\" %}");
        // Old content that the tool must replace, so finding the right ids later proves the file
        // was rewritten.
        write("src/web/i18n/js_strings.inc", "stale\n");
        m_options.layout.root = m_root;
        // Reads m_date at the time of the call, so a test that assigns it between two runs gives
        // the second run a new date.
        m_options.creation_date = [this] { return m_date; };
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed clean-up from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    void write(const std::string& name, const std::string& text)
    {
        fs::create_directories((m_root / name).parent_path());
        // Binary mode keeps line ends as given, which the test writing CRLF text relies on.
        std::ofstream(m_root / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) { return read_utf8_file(m_root / name); }
    std::string run()
    {
        std::ostringstream out;
        run_makemessages(m_options, out);
        return out.str();
    }
    static std::string po(const std::string& language) { return "src/web/locale/" + language + "/LC_MESSAGES/django.po"; }

    fs::path m_root;
    MakeMessagesOptions m_options;
    std::string m_date = "2025-01-01 10:00+0000";
};

TEST_F(MakeMessagesTest, first_run_writes_the_id_file_and_makes_the_named_catalogues)
{
    m_options.locales = {"de", "fr"};
    EXPECT_EQ(run(),
        "Synced 1 transjs string(s) to src/web/i18n/js_strings.inc\nprocessing locale de\nprocessing locale fr\n");
    EXPECT_NE(read("src/web/i18n/js_strings.inc").find("N_(\"Close\")\n"), std::string::npos);
    const PoFile de = parse_po(read(po("de")));
    EXPECT_EQ(de.header_field("Language"), "de");
    std::vector<std::string> ids;
    for (const auto& entry : de.entries)
        if (!entry.id.empty())
            ids.push_back(entry.id);
    // Code files in path order (js_strings.inc among them), then the trans tags of the templates.
    EXPECT_EQ(ids, (std::vector<std::string>{"Save", "Close", "Title"}));
    EXPECT_EQ(de.find("Save")->references, std::vector<std::string>{"src/web/forms/form.cpp:1"});
}

TEST_F(MakeMessagesTest, catalogues_changed_only_in_their_date_get_their_old_text_back)
{
    m_options.locales = {"de", "fr"};
    run();
    // A translation, written with Windows line ends: the comparison reads them as line feeds.
    std::string german = read(po("de"));
    const std::string untranslated = "msgid \"Save\"\nmsgstr \"\"";
    // If the entry were not written in this form, find would return npos and replace would throw,
    // so the test cannot go on with an unedited catalogue.
    german.replace(german.find(untranslated), untranslated.size(), "msgid \"Save\"\nmsgstr \"Speichern\"");
    std::string crlf;
    for (char c : german)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    write(po("de"), crlf);
    const std::string french = read(po("fr"));

    m_date = "2025-06-30 12:00+0000";
    // Both catalogues count as restored: the French one is untouched and the German one differs
    // from the merged text only in date and line ends, as the added translation survives the
    // merge.
    EXPECT_EQ(run(), "Synced 1 transjs string(s) to src/web/i18n/js_strings.inc\nprocessing locale de\n"
                     "processing locale fr\nRestored 2 unchanged .po file(s) (POT-Creation-Date only)\n");
    EXPECT_EQ(read(po("fr")), french);
    EXPECT_EQ(read(po("de")), german) << "written back with native line ends";
    EXPECT_NE(read(po("de")).find("2025-01-01 10:00"), std::string::npos);

    // A changed message list keeps the new text, new date included.
    write("src/web/forms/form.cpp", "auto a = N_(\"Save\");\nauto b = N_(\"Cancel\");\n");
    // With no locales named, the all option takes the languages from the catalogues already
    // present, here the two made by the first run.
    m_options.locales.clear();
    m_options.all = true;
    // No "Restored" line this time, because the new message changes both catalogues beyond their
    // date.
    EXPECT_EQ(run(), "Synced 1 transjs string(s) to src/web/i18n/js_strings.inc\nprocessing locale de\n"
                     "processing locale fr\n");
    EXPECT_NE(read(po("de")).find("2025-06-30 12:00"), std::string::npos);
    EXPECT_NE(parse_po(read(po("de"))).find("Cancel"), nullptr);
    EXPECT_EQ(parse_po(read(po("de"))).find("Save")->translation(), "Speichern");
}

TEST_F(MakeMessagesTest, the_id_file_is_rewritten_even_when_the_update_cannot_run)
{
    // Neither a locale nor the all option is set, so the run is refused, yet the id file has
    // already been brought up to date by then.
    EXPECT_THROW(run(), UsageError);
    EXPECT_NE(read("src/web/i18n/js_strings.inc").find("N_(\"Close\")"), std::string::npos);

    fs::remove(m_root / "src/web/templates/page.html");
    m_options.all = true;
    // The only transjs tag went with the template, hence zero strings. There is no catalogue yet,
    // so the all option finds no language to process and that is not an error.
    EXPECT_EQ(run(), "Synced 0 transjs string(s) to src/web/i18n/js_strings.inc\n");
    EXPECT_EQ(read("src/web/i18n/js_strings.inc"), js_strings_text({}));
}

TEST_F(MakeMessagesTest, another_domain_covers_its_own_catalogues_and_the_page_scripts)
{
    write("src/web/static/page.js", "alert(gettext('Done'));\n");
    m_options.locales = {"de"};
    m_options.domain = "djangojs";
    run();
    EXPECT_FALSE(fs::exists(m_root / po("de")));
    const PoFile js = parse_po(read("src/web/locale/de/LC_MESSAGES/djangojs.po"));
    ASSERT_NE(js.find("Done"), nullptr);
    // Messages from the C++ code belong to the default domain and must not leak into the script
    // catalogue.
    EXPECT_EQ(js.find("Save"), nullptr);
    // The date is plain text to the tool, so any differing value will do to show that a date-only
    // change is undone here as well.
    m_date = "later";
    EXPECT_NE(run().find("Restored 1 unchanged"), std::string::npos);
    EXPECT_EQ(existing_po_files(m_root / "src/web/locale", "djangojs"),
        std::vector<fs::path>{m_root / "src/web/locale/de/LC_MESSAGES/djangojs.po"});
}

// The committed catalogues and js_strings.inc are exactly what the tool makes
// of the committed sources, so a maintainer's run changes nothing but what the
// sources changed. The run works on a copy of the checkout's src folder.
TEST(MakeMessagesCheckout, a_run_on_the_checkout_changes_no_catalogue)
{
    const fs::path source = CORVANTA_SOURCE_DIR;
    const fs::path root = corvanta::testing::make_temp_dir("corvanta-makemessages-checkout-");
    fs::copy(source / "src", root / "src", fs::copy_options::recursive);

    MakeMessagesOptions options;
    options.layout.root = root;
    options.all = true;
    // A date the committed files do not carry, so a catalogue matches its committed text only if
    // the tool put the old date back.
    options.creation_date = [] { return std::string("2099-01-01 00:00+0000"); };
    std::ostringstream out;
    run_makemessages(options, out);

    std::vector<fs::path> outputs{options.layout.js_strings};
    // Turned into paths relative to the root, so that each can be joined to both the checkout and
    // the copy below.
    for (const auto& path : existing_po_files(root / options.layout.locale_dir, DEFAULT_DOMAIN))
        outputs.push_back(fs::relative(path, root));
    // Guards against an empty search passing unnoticed. The id file takes one place, so at least
    // 20 catalogues must have been found.
    EXPECT_GT(outputs.size(), 20u) << "every language's catalogue is checked";
    std::vector<std::string> changed;
    for (const auto& relative : outputs) {
        const std::string before = read_utf8_file(source / relative);
        const std::string after = read_utf8_file(root / relative);
        if (before == after)
            continue;
        // The first line that differs beside the run's date, to say what the
        // sources and the file disagree on.
        std::istringstream old_lines(fingerprint(before)), new_lines(fingerprint(after));
        std::string old_line, new_line;
        std::size_t number = 0;
        while (true) {
            ++number;
            // Both streams are read before either result is tested, so they stay on the same line
            // number.
            const bool more_old = static_cast<bool>(std::getline(old_lines, old_line));
            const bool more_new = static_cast<bool>(std::getline(new_lines, new_line));
            // Also stops when either text runs out, so the loop ends even if the fingerprints are
            // equal and the files differ only in their date; the report then shows <end> on both
            // sides.
            if (!more_old || !more_new || old_line != new_line) {
                changed.push_back(relative.generic_string() + ", line " + std::to_string(number) + " without the date: committed \""
                    + (more_old ? old_line : "<end>") + "\", the tool writes \"" + (more_new ? new_line : "<end>")
                    + "\"");
                break;
            }
        }
    }
    std::string report;
    for (const auto& line : changed)
        report += "  " + line + "\n";
    // Differences are gathered over all the files first, so one failure lists the first mismatch
    // of each, followed by the tool's own log.
    EXPECT_TRUE(changed.empty())
        << "The catalogues are out of step with the sources. From the checkout run\n"
           "  build/test/corvanta_makemessages --all\n"
           "then translate the new German entries (msgstr \"\" in src/web/locale/de/LC_MESSAGES/django.po),\n"
           "and commit the catalogues with src/web/i18n/js_strings.inc. Differences:\n"
        << report << out.str();
    std::error_code ec;
    fs::remove_all(root, ec);
}

} // namespace
