/*
 * Pins down how a request gets its interface language and how message ids are then turned into
 * text. The order of choice is the stored language, then the cookie, then the Accept-Language
 * header, then "en". Most tests run tables of cases through single functions and pass the stored
 * value in as a callable. The StoredLanguageTest cases pass none, so request_language reads the
 * settings record in the migrated database, and each change to that record has to show in the next
 * call.
 */
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/app_settings.h"
#include "web/i18n/request_language.h"
#include "web/i18n/translator.h"
#include "forms_fixture.h"

using namespace corvanta;
using namespace corvanta::web::i18n;
using corvanta::testing::MigratedDatabaseTest;
using corvanta::testing::translator_for;

namespace {

TEST(Translator, translates_from_the_compiled_catalogues_and_falls_back_to_english)
{
    struct Case {
        const char* language;
        const char* id;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"de", "Hue IP Address", "Hue-IP-Adresse"},
        {"de", "Delete {name}?", "{name} löschen?"},
        {"de-at", "Privacy", "Datenschutz"},           // a regional variant reads the language's catalogue
        {"de", "No such message id", "No such message id"},
        {"en", "Hue IP Address", "Hue IP Address"},
        {"fr", "Privacy", "Confidentialité"},
        {"fr", "Move down", "Move down"},              // untranslated in French: English
        {"xx", "Hue IP Address", "Hue IP Address"},    // no catalogue at all
        {"../de", "Privacy", "Privacy"},               // not a language tag
        {"de", "", ""},                                // never the catalogue header
    };
    // The translator keeps the code it was given, even "xx" or "../de"; only the texts fall back.
    // gettext and the callable from function() have to agree on each id.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.id);
        const Translator translator = translator_for(c.language);
        EXPECT_EQ(translator.language(), c.language);
        EXPECT_EQ(translator.gettext(c.id), c.expected);
        EXPECT_EQ(translator.function()(c.id), c.expected);
    }
    EXPECT_EQ(Translator().gettext("Privacy"), "Privacy");
}

TEST(Translator, language_codes_become_locale_names)
{
    // Both "-" and "_" separate the parts, and case is normalised: a two-letter region becomes
    // upper case ("EN-GB" gives "en_GB"), a script gets one capital ("sr-latn" gives "sr_Latn"). A
    // malformed code gives an empty name, not its usable part: "de-" does not become "de".
    const std::vector<std::pair<const char*, const char*>> cases{
        {"de", "de"}, {"en-us", "en_US"}, {"EN-GB", "en_GB"}, {"sr-latn", "sr_Latn"}, {"pt_br", "pt_BR"},
        {"", ""}, {"de-", ""}, {"1de", ""}, {"de/x", ""}, {"toolonglanguage", ""}, {"de.UTF-8", ""}};
    for (const auto& [code, locale] : cases)
        EXPECT_EQ(to_locale(code), locale) << code;
}

TEST(RequestLanguage, accept_language_headers_are_parsed_by_quality)
{
    using Parsed = std::vector<std::pair<std::string, double>>;
    // Entries come out by falling quality, and equal ones keep the header's order, as "en" before
    // "de" at 1.0. One bad entry voids the whole header: "en,,de" yields nothing although both
    // languages are well formed. A single comma at the end is tolerated.
    const std::vector<std::pair<std::string, Parsed>> cases{
        {"fr-CH, fr;q=0.9, en;q=0.8, de;q=0.7, *;q=0.5",
            {{"fr-ch", 1.0}, {"fr", 0.9}, {"en", 0.8}, {"de", 0.7}, {"*", 0.5}}},
        {"de;q=0.5,fr", {{"fr", 1.0}, {"de", 0.5}}},
        {"en , de ;q=1.0", {{"en", 1.0}, {"de", 1.0}}},
        {"en,", {{"en", 1.0}}},
        {"", {}},
        {"en;q=2", {}},
        {" en", {}},
        {"en ", {}},
        {"abcdefghi", {}},
        {"en,,de", {}},
        {"en;q=0.1234", {}},
    };
    for (const auto& [header, parsed] : cases)
        EXPECT_EQ(parse_accept_language(header), parsed) << header;

    // Over 500 characters the header is cut at its last comma within them.
    std::string long_header = "de";
    // Each round adds 4 characters to the first 2, so the loop ends at 522 characters and 131
    // entries. Uncut, the header would break the bound of 130 below; the last comma within 500
    // characters leaves 125.
    while (long_header.size() < 520)
        long_header += ", fr";
    const auto parsed = parse_accept_language(long_header);
    // front() on an empty vector is undefined, so the test has to stop here if nothing was parsed.
    ASSERT_FALSE(parsed.empty());
    EXPECT_EQ(parsed.front().first, "de");
    EXPECT_LT(parsed.size(), 130u);
}

TEST(RequestLanguage, the_browser_choice_is_narrowed_to_the_interface_languages)
{
    struct Case {
        std::optional<std::string_view> cookie;
        std::optional<std::string_view> accept;
        const char* language;
    };
    // Languages without an interface are skipped, not treated as a failure: "zh-CN, ja;q=0.3" goes
    // on to "ja" despite its low quality.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, "en"},            // the project default en-us serves as "en"
        {std::nullopt, "fr-FR,fr;q=0.9", "fr"},
        {std::nullopt, "zh-CN, ja;q=0.3", "ja"},
        {std::nullopt, "nb-NO, en;q=0.1", "en"},       // Norwegian is "no"
        {std::nullopt, "*, de", "en"},                 // "*" ends the search
        {std::nullopt, "not a header", "en"},
        {"de", "fr", "de"},                            // the cookie comes first
        {"de-at", "fr", "de"},
        {"xx", "fr", "fr"},                            // a cookie that names no interface language is passed over
        {"", "sv", "sv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(language_from_request(c.cookie, c.accept), c.language)
            << c.cookie.value_or("-") << " / " << c.accept.value_or("-");
}

TEST(RequestLanguage, the_stored_language_wins_unless_it_is_empty_or_unreadable)
{
    struct Case {
        const char* title;
        StoredLanguageReader stored;
        const char* language;
    };
    // A stored code is returned as it stands: "xx" survives here, while the same code in a cookie
    // is passed over. An exception from the reader must not escape; it counts as nothing stored.
    const std::vector<Case> cases{
        {"stored German over a French browser", [] { return std::string("de"); }, "de"},
        {"stored code outside the interface languages", [] { return std::string("xx"); }, "xx"},
        {"nothing stored", [] { return std::string(); }, "fr"},
        {"settings unreadable", []() -> std::string { throw std::runtime_error("database is locked"); }, "fr"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request_language(std::nullopt, "fr", c.stored), c.language) << c.title;

    // Vary tells caches that the answer depends on the browser's header, so that a German page is
    // not served to a French browser.
    const auto headers = language_response_headers("de");
    EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{
                           {"Content-Language", "de"}, {"Vary", "Accept-Language"}}));
}

class StoredLanguageTest : public MigratedDatabaseTest {};

TEST_F(StoredLanguageTest, requests_run_in_the_language_of_the_settings_record)
{
    // No row yet: the first request creates it and runs in English.
    EXPECT_EQ(request_language(std::nullopt, "fr"), "en");
    ASSERT_TRUE(data::AppSettings::find());

    // The next request has to see the change, so a language remembered from the first call would
    // fail here.
    corvanta::testing::change_settings([](data::AppSettings& s) { s.language = "de"; });
    const std::string language = request_language(std::nullopt, "fr-FR,fr;q=0.9");
    EXPECT_EQ(language, "de");
    EXPECT_EQ(language_response_headers(language).front().second, "de");
    EXPECT_EQ(translator_for(language).gettext("Save"), "Speichern");

    // An empty language hands the choice back to the browser, although the row still exists.
    corvanta::testing::change_settings([](data::AppSettings& s) { s.language = ""; });
    EXPECT_EQ(request_language(std::nullopt, "fr-FR,fr;q=0.9"), "fr");
}

TEST_F(StoredLanguageTest, an_unreadable_database_leaves_the_browser_language)
{
    // The connection is closed before its file goes: an open handle could keep using the removed
    // file or, on Windows, block the removal.
    data::close_connection();
    std::filesystem::remove(m_db_path);
    std::filesystem::create_directory(m_db_path); // a folder where the database file should be
    EXPECT_EQ(request_language(std::nullopt, "it"), "it");
    // Closed again before the path is cleared. remove() takes a folder only while it is empty.
    data::close_connection();
    std::filesystem::remove(m_db_path);
}

} // namespace
