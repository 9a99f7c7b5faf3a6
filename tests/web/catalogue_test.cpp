// The catalogues against the sources of this checkout: every message id the
// program can ask for is in the English and German catalogues, German is
// complete, and no translation loses or adds a placeholder.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/app_settings.h"
#include "web/i18n/message_extract.h"
#include "web/i18n/po_file.h"
#include "web/i18n/text_file.h"

using namespace corvanta;
using namespace corvanta::web::i18n;

namespace {

// The build has to define this macro as the root of the checkout, because the tests read sources
// and catalogues from there and not from an installed copy.
const std::filesystem::path SOURCE_DIR = CORVANTA_SOURCE_DIR;

SourceLayout checkout() { return SourceLayout{SOURCE_DIR}; }

PoFile catalogue(const std::string& language)
{
    return parse_po(read_utf8_lines(SOURCE_DIR / "src/web/locale" / language / "LC_MESSAGES/django.po"));
}

// Works on its own copy and keeps duplicates, so comparing two sorted lists also compares how
// often each item occurs.
std::vector<std::string> sorted(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

TEST(Catalogues, every_id_used_in_code_templates_and_page_scripts_is_in_english_and_german)
{
    const auto used = collect_all_used_messages(checkout());
    // A floor on the count: if the extraction found next to nothing, the loop below would pass
    // without checking much.
    ASSERT_GT(used.size(), 350u) << "the page-script ids and the form's ids are all found";
    for (const std::string language : {"en", "de"}) {
        const PoFile po = catalogue(language);
        for (const auto& message : used) {
            const PoEntry* entry = po.find(message.id);
            EXPECT_NE(entry, nullptr) << language << ": missing \"" << message.id << "\" used at "
                                      << message.references.front();
            // EXPECT does not stop the test, so a missing entry arrives here as null and must be
            // skipped before it is read.
            if (entry && language == "de") {
                EXPECT_FALSE(entry->translation().empty()) << "untranslated in German: " << message.id;
            }
        }
    }
}

TEST(Catalogues, every_language_has_a_catalogue_whose_translations_keep_their_placeholders)
{
    for (const auto& choice : data::LANGUAGE_CHOICES) {
        const std::string language(choice.value);
        SCOPED_TRACE(language);
        const PoFile po = catalogue(language);
        EXPECT_EQ(po.header_field("Language"), language);
        EXPECT_EQ(po.header_field("Content-Type"), "text/plain; charset=UTF-8");
        for (const auto& entry : po.entries) {
            // The entry with the empty id is the PO header, and an untranslated entry has no
            // placeholders to compare.
            if (entry.id.empty() || entry.obsolete || entry.translation().empty())
                continue;
            // Sorted because a translation may reorder its placeholders; one that is dropped,
            // added or repeated still fails.
            EXPECT_EQ(sorted(placeholders(entry.translation())), sorted(placeholders(entry.id)))
                << "\"" << entry.id << "\" -> \"" << entry.translation() << "\"";
            // The flags must equal the computed ones exactly, so an extra flag such as "fuzzy" on
            // an entry with no placeholders fails too.
            EXPECT_EQ(entry.flags, format_flags(entry.id)) << entry.id;
        }
    }
}

TEST(Catalogues, the_german_catalogue_is_complete)
{
    // The temporary catalogue lives as long as the loop, since the range reference binds to its
    // member.
    for (const auto& entry : catalogue("de").entries)
        if (!entry.id.empty() && !entry.obsolete) {
            // A fuzzy entry has text but counts as unfinished, so it fails like an empty one.
            EXPECT_FALSE(entry.translation().empty() || entry.has_flag("fuzzy")) << entry.id;
        }
}

TEST(Catalogues, placeholders_are_found_in_both_forms)
{
    // Results come in order of appearance. The escaped "%%", the blank "{ }", "{a-b}" and the
    // final bare "%" yield nothing.
    EXPECT_EQ(placeholders("%(a)s %(n)d %(x).2f %(m)02d %% {name} {count} { } {a-b} 100%"),
        (std::vector<std::string>{"%(a)s", "%(n)d", "%(x).2f", "%(m)02d", "{name}", "{count}"}));
    EXPECT_EQ(format_flags("Delete {name}?"), std::vector<std::string>{"python-brace-format"});
    EXPECT_EQ(format_flags("Page %(page)s of {n}"), (std::vector<std::string>{"python-format", "python-brace-format"}));
    EXPECT_TRUE(format_flags("Save").empty());
}

} // namespace
