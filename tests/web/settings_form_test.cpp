/*
 * Drives AppSettingsForm against a migrated database, from the stored row through the rendered
 * inputs to a posted, validated and saved row. Without a post the form shows the stored record;
 * with one it reports errors or hands out cleaned values, and save() may follow only a successful
 * is_valid(). change_settings puts the row into a known state, post_with builds the browser's
 * side, and AppSettings::load() reads the result back. That row is shared by the forms of one
 * test, so loops that save reset it before each case.
 */
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/app_settings.h"
#include "web/forms/settings_form.h"
#include "forms_fixture.h"

using namespace corvanta;
using corvanta::testing::MigratedDatabaseTest;
using corvanta::testing::change_settings;
using corvanta::testing::translator_for;
using data::AppSettings;
using web::forms::AppSettingsForm;
using web::forms::BoundField;
using web::forms::PostedData;

namespace {

const std::string HUE_KEY = "abcdefghijklmnopqrstuvwxyzABCDEF0123"; // 36 letters and digits
const std::string AWAIR_TOKEN = "eyJhbGci.eyJzdWIi.c2lnbmF0dXJl";

// A post of the defaults with the given fields replaced (nullptr drops a field).
PostedData post_with(const std::map<std::string, const char*>& changes)
{
    // Of the switches only the three that start on are listed, since a browser sends nothing for
    // an unticked box; a missing sync_enabled therefore means off. The credentials are sent empty,
    // which keeps what is stored.
    std::map<std::string, const char*> fields{{"language", "en"}, {"app_theme", "light"}, {"lan_enabled", "on"},
        {"sound_enabled", "on"}, {"keycontroller_enabled", "on"}, {"hue_ip", ""}, {"hue_api_key", ""},
        {"awair_api_key", ""}};
    // Overwrites a default or adds a further field. A nullptr stays in the map as a marker until
    // the loop below skips it.
    for (const auto& [name, value] : changes)
        fields[name] = value;
    PostedData data;
    for (const auto& [name, value] : fields)
        if (value)
            data.add(name, value);
    return data;
}

// Joins the inputs in form order, so that one search can tell whether a text occurs in any of
// them.
std::string all_widgets(const AppSettingsForm& form)
{
    std::string html;
    for (const auto& field : form.bound_fields())
        html += field.widget_html() + "\n";
    return html;
}

class SettingsFormTest : public MigratedDatabaseTest {
protected:
    web::i18n::Translator english = translator_for("en");
    web::i18n::Translator german = translator_for("de");
};

// Constructing the form is what creates the row: find() changes its answer between the two
// assertions without a save(). An unbound form is never valid, so a false is_valid() does not by
// itself mean that there are errors.
TEST_F(SettingsFormTest, unbound_form_on_empty_database_creates_the_row_and_shows_the_defaults)
{
    ASSERT_FALSE(AppSettings::find());
    AppSettingsForm form(english);
    ASSERT_TRUE(AppSettings::find());
    EXPECT_FALSE(form.is_bound());
    EXPECT_FALSE(form.is_valid());

    // value_text writes booleans as "True" and "False". Three switches start on and the other six
    // off.
    const std::map<std::string, std::string> expected_values{{"language", "en"}, {"app_theme", "light"},
        {"lan_enabled", "True"}, {"sound_enabled", "True"}, {"keycontroller_enabled", "True"},
        {"sync_enabled", "False"}, {"divoom_enabled", "False"}, {"hue_enabled", "False"}, {"stay_awake", "False"},
        {"awair_enabled", "False"}, {"usage_data_enabled", "False"}, {"hue_ip", ""}, {"hue_api_key", ""},
        {"awair_api_key", ""}};
    for (const auto& [name, value] : expected_values)
        EXPECT_EQ(web::forms::value_text(form[name].value()), value) << name;
    EXPECT_NE(form["lan_enabled"].widget_html().find(" checked"), std::string::npos);
    EXPECT_EQ(form["sync_enabled"].widget_html().find(" checked"), std::string::npos);
}

// Walks through the form by position, so adding, removing or moving a field means changing these
// rows as well. An empty help stands for no help text, a null css_class for an input without a
// class attribute.
TEST_F(SettingsFormTest, fields_come_in_order_with_their_inputs_labels_and_help_texts)
{
    struct Row {
        const char* name;
        const char* input; // start of the rendered input
        const char* css_class;
        const char* label;
        const char* help;
    };
    const std::vector<Row> rows{
        {"language", "<select", "form-select middle-size", "Language", ""},
        {"sync_enabled", "<input type=\"checkbox\"", "checkbox-input", "Sync mode",
            "Access your dashboard over the internet via your Tarnwick account."},
        {"lan_enabled", "<input type=\"checkbox\"", "checkbox-input", "Mobile access on Wi-Fi",
            "Control Smart Home and view virtual screens on the same Wi-Fi as this PC."},
        {"divoom_enabled", "<input type=\"checkbox\"", "checkbox-input", "Divoom Link", ""},
        {"hue_enabled", "<input type=\"checkbox\"", "checkbox-input", "Hue Link", ""},
        {"hue_ip", "<input type=\"text\"", "form-input middle-size", "Hue IP Address", ""},
        {"hue_api_key", "<input type=\"password\"", "form-input middle-size", "Hue API Key", ""},
        {"sound_enabled", "<input type=\"checkbox\"", nullptr, "Audio", ""},
        {"keycontroller_enabled", "<input type=\"checkbox\"", nullptr, "Keyboard", ""},
        {"stay_awake", "<input type=\"checkbox\"", "checkbox-input", "Stay Awake",
            "Prevents your laptop or PC from sleeping while the app is running. The screen will still behave as usual"},
        {"app_theme", "<select", nullptr, "Theme", ""},
        {"awair_enabled", "<input type=\"checkbox\"", "checkbox-input", "Awair Link", ""},
        {"awair_api_key", "<input type=\"password\"", "form-input middle-size", "Awair API Key", ""},
        {"usage_data_enabled", "<input type=\"checkbox\"", "checkbox-input", "Share usage data", ""},
    };
    AppSettingsForm form(english);
    // Has to stop the test on a mismatch, since the loop indexes field_names() up to rows.size().
    ASSERT_EQ(form.field_names().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(form.field_names()[i], row.name);
        const BoundField field = form[row.name];
        const std::string html = field.widget_html();
        // rfind from position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(html.rfind(row.input, 0), 0u) << html;
        // A missing class must give std::nullopt, which is not the same as an empty class. This
        // applies to sound_enabled, keycontroller_enabled and app_theme.
        EXPECT_EQ(form.field(row.name).widget().attribute("class", english), row.css_class
                ? std::optional<std::string>(row.css_class) : std::nullopt);
        EXPECT_EQ(field.label(), row.label);
        EXPECT_EQ(field.help_text(), row.help);
        EXPECT_NE(html.find("id=\"id_" + std::string(row.name) + "\""), std::string::npos);
        EXPECT_EQ(html.find(" required"), std::string::npos) << "no input of this form is required in the browser";
    }
}

TEST_F(SettingsFormTest, text_inputs_render_their_patterns_messages_and_length_limits)
{
    // The address has to be stored first, because the unbound form takes its value attribute from
    // the row.
    change_settings([](AppSettings& s) { s.hue_ip = "192.168.1.20"; });
    AppSettingsForm form(english);
    EXPECT_EQ(form["hue_ip"].widget_html(),
        "<input type=\"text\" name=\"hue_ip\" value=\"192.168.1.20\" class=\"form-input middle-size\" "
        "pattern=\"(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\" "
        "data-validation-message=\"Please enter a valid IP address\" maxlength=\"39\" id=\"id_hue_ip\">");
    // No key is stored here, so the input has neither a placeholder nor a clear box.
    EXPECT_EQ(form["hue_api_key"].widget_html(),
        "<input type=\"password\" name=\"hue_api_key\" class=\"form-input middle-size\" "
        "pattern=\"^[A-Za-z0-9]{32,40}$\" data-validation-message=\"Please enter a valid API key\" "
        "maxlength=\"100\" id=\"id_hue_api_key\">");
    // The pattern wants three non-empty parts joined by dots: a.b.c passes, a.b does not.
    EXPECT_EQ(form.field("awair_api_key").widget().attribute("pattern", english),
        R"(^[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+$)");
    EXPECT_EQ(form.field("awair_api_key").widget().attribute("maxlength", english), "200");
    EXPECT_EQ(form.field("awair_api_key").widget().attribute("data-validation-message", english),
        "Please enter a valid API token");
}

TEST_F(SettingsFormTest, drop_down_lists_offer_their_choices_in_the_form_language)
{
    AppSettingsForm form(german);
    const std::string language = form["language"].widget_html();
    EXPECT_EQ(language.rfind("<select name=\"language\" class=\"form-select middle-size\" id=\"id_language\">\n", 0), 0u);
    EXPECT_NE(language.find("<option value=\"en\" selected>Englisch</option>"), std::string::npos);
    EXPECT_NE(language.find("<option value=\"de\">Deutsch</option>"), std::string::npos);
    EXPECT_NE(language.find("<option value=\"no\">Norwegisch</option>"), std::string::npos);
    std::size_t options = 0;
    // Searching on from one character past the last hit keeps the loop from finding the same
    // option again. Closing tags are not counted, as they begin with "</".
    for (auto at = language.find("<option"); at != std::string::npos; at = language.find("<option", at + 1))
        ++options;
    EXPECT_EQ(options, 25u);
    EXPECT_EQ(form["app_theme"].widget_html(),
        "<select name=\"app_theme\" id=\"id_app_theme\">\n  <option value=\"light\" selected>Hell</option>\n"
        "  <option value=\"dark\">Dunkel</option>\n</select>");
    EXPECT_EQ(form["hue_ip"].label(), "Hue-IP-Adresse");
    // The Hue key search reads the address pattern's message in the request's language.
    EXPECT_EQ(form.field("hue_ip").widget().attribute("data-validation-message", german),
        "Bitte geben Sie eine gültige IP-Adresse ein");
}

struct ValidationCase {
    const char* title;
    std::map<std::string, const char*> post;
    std::map<std::string, std::vector<std::string>> english_errors; // empty: valid
    std::map<std::string, std::vector<std::string>> german_errors;  // checked when not empty
};

TEST_F(SettingsFormTest, validation_reports_each_field_in_the_form_language_and_saves_nothing)
{
    // The posts hold bare pointers from c_str(), so these strings must live as long as the cases.
    // Each is one character over its limit: 101 against 100 and 201 against 200.
    const std::string over_long_key(101, 'k');
    const std::string long_token(201, 't');
    const std::vector<ValidationCase> cases{
        {"hue on without address and key", {{"hue_enabled", "on"}},
            {{"hue_ip", {"Hue IP Address is required when Hue Link is enabled"}},
                {"hue_api_key", {"Hue API Key is required when Hue Link is enabled"}}},
            {{"hue_ip", {"Hue-IP-Adresse ist erforderlich, wenn Hue-Verbindung aktiviert ist"}},
                {"hue_api_key", {"Hue-API-Schlüssel ist erforderlich, wenn Hue-Verbindung aktiviert ist"}}}},
        {"awair on without token", {{"awair_enabled", "on"}},
            {{"awair_api_key", {"Awair API Key is required when Awair Link is enabled"}}},
            {{"awair_api_key", {"Awair-API-Schlüssel ist erforderlich, wenn Awair-Verbindung aktiviert ist"}}}},
        {"address part above 255", {{"hue_ip", "256.1.1.1"}},
            {{"hue_ip", {"Enter a valid IPv4 or IPv6 address."}}},
            {{"hue_ip", {"Bitte eine gültige IPv4 oder IPv6-Adresse eingeben."}}}},
        {"broken IPv6 address", {{"hue_ip", "fe80::zz"}}, {{"hue_ip", {"This is not a valid IPv6 address."}}},
            {{"hue_ip", {"Dies ist keine gültige IPv6-Adresse."}}}},
        {"Hue key of 101 characters", {{"hue_api_key", over_long_key.c_str()}},
            {{"hue_api_key", {"Ensure this value has at most 100 characters (it has 101)."}}},
            {{"hue_api_key",
                {"Bitte sicherstellen, dass der Wert aus höchstens 100 Zeichen besteht. (Er besteht aus 101 Zeichen.)"}}}},
        {"Awair token of 201 characters", {{"awair_api_key", long_token.c_str()}},
            {{"awair_api_key", {"Ensure this value has at most 200 characters (it has 201)."}}}, {}},
        {"language outside the choices", {{"language", "xx"}},
            {{"language", {"Select a valid choice. xx is not one of the available choices."}}},
            {{"language", {"Bitte eine gültige Auswahl treffen. xx ist keine gültige Auswahl."}}}},
        {"language missing", {{"language", nullptr}}, {{"language", {"This field is required."}}},
            {{"language", {"Dieses Feld ist zwingend erforderlich."}}}},
        {"theme outside the choices", {{"app_theme", "blue"}},
            {{"app_theme", {"Select a valid choice. blue is not one of the available choices."}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        for (const bool in_german : {false, true}) {
            const auto& expected = in_german ? c.german_errors : c.english_errors;
            // An empty map skips that language; the Awair token of 201 characters, for example, is
            // checked in English only.
            if (expected.empty())
                continue;
            AppSettingsForm form(in_german ? german : english, post_with(c.post));
            EXPECT_FALSE(form.is_valid());
            std::map<std::string, std::vector<std::string>> errors;
            // Copying into a map makes the comparison independent of the order in which errors()
            // lists the fields. The whole map is compared, so an extra error on another field
            // fails the case too.
            for (const auto& [field, messages] : form.errors())
                errors[field] = messages;
            EXPECT_EQ(errors, expected);
            for (const auto& [field, messages] : expected)
                EXPECT_EQ(form[field].errors(), messages);
            // save() throws on a form with errors instead of writing a part of it, so callers have
            // to ask is_valid() first.
            EXPECT_THROW(form.save(), std::logic_error);
        }
    }
    // The first case posted hue_enabled as on, and both flags must still be off after all the
    // rejected posts.
    EXPECT_FALSE(AppSettings::load().hue_enabled);
    EXPECT_FALSE(AppSettings::load().has_completed_initial_settings);
}

TEST_F(SettingsFormTest, valid_posts_save_their_cleaned_values)
{
    struct Case {
        const char* title;
        std::map<std::string, const char*> post;
        // Runs twice for each case, on the record from save(false) and on the row loaded after
        // save(), so both are held to the same expectations.
        std::function<void(const AppSettings&)> check;
    };
    // Must outlive the cases, which hold a pointer to its text and a lambda that captures it by
    // reference. With 200 characters it sits exactly on the limit.
    const std::string token_200(200, 'a');
    // Addresses are trimmed, lower-cased and compressed, so " FE80:0:0:0:0:0:0:1 " is saved as
    // fe80::1, and two spaces become no address at all. The 20-letter Hue key passes because the
    // 32 to 40 characters are asked for by the browser pattern, not by the server. For switches
    // "on", "true" and "1" mean on, while "false" or a missing field means off.
    const std::vector<Case> cases{
        {"awair off with empty token", {{"awair_enabled", nullptr}},
            [](const AppSettings& s) { EXPECT_FALSE(s.awair_enabled); }},
        {"a post without lan_enabled saves it off", {{"lan_enabled", nullptr}},
            [](const AppSettings& s) { EXPECT_FALSE(s.lan_enabled); }},
        {"IPv6 link-local address, compressed", {{"hue_ip", " FE80:0:0:0:0:0:0:1 "}},
            [](const AppSettings& s) { EXPECT_EQ(s.hue_ip, "fe80::1"); }},
        {"empty address is no address", {{"hue_ip", "  "}},
            [](const AppSettings& s) { EXPECT_EQ(s.hue_ip, std::nullopt); }},
        {"a short Hue key passes the server", {{"hue_api_key", "abcdefghijklmnopqrst"}},
            [](const AppSettings& s) { EXPECT_EQ(s.hue_api_key, "abcdefghijklmnopqrst"); }},
        {"a 200-character Awair token", {{"awair_api_key", token_200.c_str()}},
            [&](const AppSettings& s) { EXPECT_EQ(s.awair_api_key, token_200); }},
        {"every switch and choice",
            {{"language", "de"}, {"app_theme", "dark"}, {"sync_enabled", "on"}, {"divoom_enabled", "true"},
                {"stay_awake", "1"}, {"usage_data_enabled", "on"}, {"sound_enabled", "false"},
                {"keycontroller_enabled", nullptr}, {"hue_enabled", "on"}, {"hue_ip", "10.0.0.2"},
                {"hue_api_key", HUE_KEY.c_str()}, {"awair_enabled", "on"}, {"awair_api_key", AWAIR_TOKEN.c_str()}},
            [](const AppSettings& s) {
                EXPECT_EQ(s.language, "de");
                EXPECT_EQ(s.app_theme, "dark");
                EXPECT_TRUE(s.sync_enabled && s.divoom_enabled && s.stay_awake && s.usage_data_enabled);
                EXPECT_FALSE(s.sound_enabled || s.keycontroller_enabled);
                EXPECT_TRUE(s.hue_enabled && s.awair_enabled);
                EXPECT_EQ(s.hue_ip, "10.0.0.2");
                EXPECT_EQ(s.hue_api_key, HUE_KEY);
                EXPECT_EQ(s.awair_api_key, AWAIR_TOKEN);
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // An empty credential input keeps the stored value, so without this reset a token saved by
        // one case would still be there in the next. It also restores the "en" that the check
        // after save(false) expects.
        change_settings([](AppSettings& s) { s = AppSettings{}; });
        AppSettingsForm form(english, post_with(c.post));
        ASSERT_TRUE(form.is_valid()) << ::testing::PrintToString(form.errors().size());
        // Returns the cleaned record without writing it. Only the last case posts a language other
        // than the stored "en", so that is where a write would show.
        const AppSettings unsaved = form.save(false);
        c.check(unsaved);
        EXPECT_EQ(AppSettings::load().language, "en") << "save(false) writes nothing";
        form.save();
        c.check(AppSettings::load());
    }
}

TEST_F(SettingsFormTest, stored_credentials_never_reach_the_page)
{
    change_settings([](AppSettings& s) {
        s.hue_api_key = HUE_KEY;
        s.awair_api_key = AWAIR_TOKEN;
    });
    for (const auto& translator : {english, german}) {
        AppSettingsForm unbound(translator);
        // The unknown language alone makes this post fail. The typed key is not rendered back, so
        // a user has to enter it again after a rejected post.
        AppSettingsForm rejected(translator, post_with({{"language", "xx"}, {"hue_api_key", "typedbutnotsaved12345"}}));
        EXPECT_FALSE(rejected.is_valid());
        for (const AppSettingsForm* form : {&unbound, &rejected}) {
            const std::string html = all_widgets(*form);
            EXPECT_EQ(html.find(HUE_KEY), std::string::npos);
            EXPECT_EQ(html.find(AWAIR_TOKEN), std::string::npos);
            EXPECT_EQ(html.find("typedbutnotsaved12345"), std::string::npos);
            EXPECT_EQ(form->fieldsets_context().items().size(), 6u);
        }
    }
    AppSettingsForm form(english);
    // A stored key adds a placeholder and a clear box, but still no value attribute. The box
    // carries the field's name with "-clear" added, and the post must use that name to remove the
    // key.
    EXPECT_EQ(form["hue_api_key"].widget_html(),
        "<input type=\"password\" name=\"hue_api_key\" class=\"form-input middle-size\" "
        "pattern=\"^[A-Za-z0-9]{32,40}$\" data-validation-message=\"Please enter a valid API key\" "
        "maxlength=\"100\" placeholder=\"Stored (leave empty to keep)\" id=\"id_hue_api_key\">\n"
        "<input type=\"checkbox\" name=\"hue_api_key-clear\" id=\"hue_api_key-clear_id\">\n"
        "<label for=\"hue_api_key-clear_id\">Clear</label>");
    AppSettingsForm in_german(german);
    EXPECT_NE(in_german["awair_api_key"].widget_html().find("placeholder=\"Gespeichert (leer lassen, um beizubehalten)\""),
        std::string::npos);
}

TEST_F(SettingsFormTest, credential_posts_keep_replace_or_clear_the_stored_value)
{
    struct Case {
        const char* title;
        std::map<std::string, const char*> post;
        bool valid;
        std::string hue_key_after;   // stored after the post (when valid)
        std::string awair_key_after;
        std::map<std::string, std::vector<std::string>> errors;
    };
    // Typed text, trimmed, comes first, then the clear box; an empty input without the box keeps
    // the stored value. So a.b.c with the box ticked stores a.b.c. An enabled link looks at the
    // outcome: a stored key satisfies it although the input is empty, but clearing that key makes
    // the post fail.
    const std::vector<Case> cases{
        {"empty inputs keep both", {}, true, HUE_KEY, AWAIR_TOKEN, {}},
        {"empty inputs satisfy the enabled links", {{"hue_enabled", "on"}, {"hue_ip", "10.0.0.2"}, {"awair_enabled", "on"}},
            true, HUE_KEY, AWAIR_TOKEN, {}},
        {"typed text replaces", {{"hue_api_key", "  newkey0123456789newkey0123456789  "}}, true,
            "newkey0123456789newkey0123456789", AWAIR_TOKEN, {}},
        {"clear removes", {{"hue_api_key-clear", "on"}, {"awair_api_key-clear", "on"}}, true, "", "", {}},
        {"typed text wins over clear", {{"awair_api_key", "a.b.c"}, {"awair_api_key-clear", "on"}}, true, HUE_KEY,
            "a.b.c", {}},
        {"clearing a key that an enabled link needs fails",
            {{"hue_enabled", "on"}, {"hue_ip", "10.0.0.2"}, {"hue_api_key-clear", "on"}}, false, "", "",
            {{"hue_api_key", {"Hue API Key is required when Hue Link is enabled"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Earlier cases replace or clear the credentials, so each case stores both again.
        change_settings([](AppSettings& s) {
            s = AppSettings{};
            s.hue_api_key = HUE_KEY;
            s.awair_api_key = AWAIR_TOKEN;
        });
        AppSettingsForm form(english, post_with(c.post));
        // Stops the test on a mismatch, because the valid branch goes on to save(), which throws
        // for an invalid form.
        ASSERT_EQ(form.is_valid(), c.valid);
        if (!c.valid) {
            std::map<std::string, std::vector<std::string>> errors;
            for (const auto& [field, messages] : form.errors())
                errors[field] = messages;
            EXPECT_EQ(errors, c.errors);
            // The ticked clear box stays ticked when the form is shown again.
            EXPECT_NE(form["hue_api_key"].widget_html().find("id=\"hue_api_key-clear_id\" checked>"), std::string::npos);
            EXPECT_EQ(AppSettings::load().hue_api_key, HUE_KEY);
            continue;
        }
        form.save();
        const AppSettings stored = AppSettings::load();
        EXPECT_EQ(stored.hue_api_key, c.hue_key_after);
        EXPECT_EQ(stored.awair_api_key, c.awair_key_after);
    }
    // Without a stored value there is nothing to clear: no placeholder, no box.
    change_settings([](AppSettings& s) { s.hue_api_key = ""; });
    const std::string html = AppSettingsForm(english)["hue_api_key"].widget_html();
    EXPECT_EQ(html.find("placeholder"), std::string::npos);
    EXPECT_EQ(html.find("-clear"), std::string::npos);
}

TEST_F(SettingsFormTest, a_form_on_a_given_record_leaves_the_stored_row_alone)
{
    AppSettings given;
    given.language = "fr";
    given.hue_ip = "10.1.1.1";
    AppSettingsForm form(english, std::nullopt, given);
    EXPECT_EQ(web::forms::value_text(form["language"].value()), "fr");
    EXPECT_EQ(web::forms::value_text(form["hue_ip"].value()), "10.1.1.1");
    EXPECT_FALSE(AppSettings::find()) << "no row is created for a given record";
}

TEST_F(SettingsFormTest, fieldsets_group_every_field_once_into_six_titled_sections)
{
    AppSettingsForm form(german);
    const auto sections = form.get_fieldsets();
    // The loop below indexes three lists of six entries, so a wrong count has to end the test
    // here.
    ASSERT_EQ(sections.size(), 6u);
    const std::vector<std::string> titles{"Grundeinstellungen", "Tarnwick-Mobil-App", "Hue-Einstellungen",
        "Divoom-Einstellungen", "Awair-Einstellungen", "Datenschutz"};
    const std::vector<std::optional<std::string>> ids{
        std::nullopt, "sync-access", std::nullopt, std::nullopt, std::nullopt, "privacy"};
    // Groups are flattened in this list: the three Hue names stand side by side, although the
    // section holds them as a single item.
    const std::vector<std::vector<std::string>> names{
        {"language", "sound_enabled", "keycontroller_enabled", "stay_awake", "app_theme"},
        {"sync_enabled", "lan_enabled"},
        {"hue_enabled", "hue_ip", "hue_api_key"},
        {"divoom_enabled"},
        {"awair_enabled", "awair_api_key"},
        {"usage_data_enabled"}};
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        EXPECT_EQ(sections[i].title, titles[i]);
        EXPECT_EQ(sections[i].classes, std::vector<std::string>{"settings-section"});
        EXPECT_EQ(sections[i].id, ids[i]);
        std::vector<std::string> section_names;
        for (const auto& item : sections[i].fields) {
            // An item is either one field or a group of fields. std::get throws for anything else,
            // so a further kind in the variant would need its own branch here.
            if (const auto* field = std::get_if<BoundField>(&item))
                section_names.push_back(field->name());
            else
                for (const auto& member : std::get<std::vector<BoundField>>(item))
                    section_names.push_back(member.name());
        }
        EXPECT_EQ(section_names, names[i]);
        seen.insert(seen.end(), section_names.begin(), section_names.end());
    }
    ASSERT_EQ(sections[2].fields.size(), 1u);
    EXPECT_EQ(std::get<std::vector<BoundField>>(sections[2].fields[0]).size(), 3u);
    // Sorted vectors are compared instead of sets, so a field placed in two sections fails as a
    // duplicate, just as a forgotten one fails as missing.
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> all = form.field_names();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(seen, all);

    // The same sections as template values. One without an id has no such key at all, so find()
    // returns null and a template can leave the attribute out. The Hue item has is_group set and
    // keeps its three fields under "group".
    const auto context = form.fieldsets_context();
    const auto& hue = context.items()[2];
    EXPECT_EQ(hue.find("classes")->text(), "settings-section");
    EXPECT_EQ(hue.find("id"), nullptr);
    EXPECT_EQ(context.items()[5].find("id")->text(), "privacy");
    const auto& group = hue.find("fields")->items().at(0);
    EXPECT_TRUE(group.find("is_group")->as_bool());
    EXPECT_EQ(group.find("group")->items().size(), 3u);
    // The kind matters because the template engine refuses plain text under a raw tag; a widget
    // passed as text could not be written as markup.
    EXPECT_EQ(group.find("group")->items()[1].find("widget")->kind(), web::TemplateValue::Kind::SafeHtml);
}

} // namespace
