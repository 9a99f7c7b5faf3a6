/*
 * Checks the two escaping functions and the TemplateEngine, which combines Mustache tags with
 * block tags such as trans, transjs, url and static. The fixture adds a temporary template folder
 * to the migrated database; write() fills it and engine() builds an engine that looks there and
 * resolves routes with a simple stand-alone function. Templates are rendered from a string or by
 * file name, with the language passed at each render, and whatever the engine does not accept ends
 * in a TemplateError.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/app_settings.h"
#include "support/temp_home.h"
#include "web/forms/settings_form.h"
#include "web/templating/escape.h"
#include "web/templating/template_engine.h"
#include "web/templating/template_tags.h"
#include "forms_fixture.h"

using namespace corvanta;
using namespace corvanta::web;
using corvanta::testing::MigratedDatabaseTest;
using corvanta::testing::translator_for;

namespace {

// The ampersand must not be escaped after the other characters, or the &lt; made from "<" would
// turn into &amp;lt;. Text in UTF-8 beyond the five characters passes through unchanged.
TEST(Escape, html_escape_writes_the_five_markup_characters_as_entities)
{
    EXPECT_EQ(html_escape(R"(<a href="x">Tom & Jerry's</a>)"),
        "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#x27;s&lt;/a&gt;");
    EXPECT_EQ(html_escape("Grüße · CO₂"), "Grüße · CO₂");
}

TEST(Escape, escape_js_writes_string_breaking_characters_as_unicode_escapes)
{
    // Quotes, backslashes and line breaks would end or break a JavaScript string, and "</script>"
    // would close the element around it. The bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029,
    // which are line terminators in JavaScript; other UTF-8 text, such as the degree sign, stays
    // as it is.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"it's \"x\"", "it\\u0027s \\u0022x\\u0022"},
        {"a\\b", "a\\u005Cb"},
        {"</script>", "\\u003C/script\\u003E"},
        {"a&b=c-d;`", "a\\u0026b\\u003Dc\\u002Dd\\u003B\\u0060"},
        {"line\nbreak\t\x01", "line\\u000Abreak\\u0009\\u0001"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", "\\u2028|\\u2029"},
        {"Löschen · 5 °C", "Löschen · 5 °C"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(escape_js(text), escaped) << text;
}

class TemplateEngineTest : public MigratedDatabaseTest {
protected:
    void SetUp() override
    {
        MigratedDatabaseTest::SetUp();
        m_templates = corvanta::testing::make_temp_dir("corvanta-templates-");
    }
    void TearDown() override
    {
        // With an error_code remove_all reports a failure without throwing, so the base class's
        // TearDown still runs.
        std::error_code ec;
        std::filesystem::remove_all(m_templates, ec);
        MigratedDatabaseTest::TearDown();
    }

    void write(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories((m_templates / name).parent_path());
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before a render opens it.
        std::ofstream(m_templates / name) << text;
    }

    TemplateEngine engine()
    {
        // Resolves a route by joining its name and arguments with slashes: edit_rule with 7f1c
        // gives /edit_rule/7f1c. The url tag can thus be tested without real routes.
        TemplateEngineOptions options = TemplateEngine::default_options(
            [](std::string_view name, const std::vector<std::string>& args) {
                std::string path = "/" + std::string(name);
                for (const auto& arg : args)
                    path += "/" + arg;
                return path;
            });
        options.dirs = {m_templates};
        return TemplateEngine(std::move(options));
    }

    std::filesystem::path m_templates;
};

TEST_F(TemplateEngineTest, block_tags_render_in_the_request_language_with_their_escaping)
{
    struct Case {
        const char* source;
        const char* language;
        const char* expected;
    };
    const std::vector<Case> cases{
        {R"({% load i18n %}{% trans "Save" %})", "de", "Speichern"},
        {R"({% trans 'Save' %})", "en", "Save"},
        {R"({% trans "Delete {name}?" %})", "de", "{name} löschen?"},
        {R"({% trans "Tom's \"tag\"" %})", "en", "Tom&#x27;s &quot;tag&quot;"},
        {R"({% load i18n_js %}'{% transjs "Move down" %}')", "de", "'Nach unten'"},
        {R"('{%transjs "Untitled sheet"%}')", "de", "'Unbenannter Bogen'"},
        {R"('{% transjs "No key recorded - try again" %}')", "en", "'No key recorded \\u002D try again'"},
        {R"("{% transjs "\"%(name)s\" is being used by:" %}")", "de", "\"„%(name)s“ wird verwendet von:\""},
        {R"({% url 'rule_list' %})", "en", "/rule_list"},
        {R"({% url "edit_rule" 'a&b' %})", "en", "/edit_rule/a&amp;b"},
        {R"({% load static %}{% static 'icons/heart file.png' %})", "en", "/static/icons/heart%20file.png"},
        {R"({% load allowed_extentions %}{% allowed_audio_accept %}|{% allowed_image_accept %})", "en",
            ".wav,.mp3,.ogg,.flac,.m4a,.aac|.gif,.png,.img,.jpg,.jpeg"},
    };
    const TemplateEngine pages = engine();
    for (const auto& c : cases)
        EXPECT_EQ(pages.render_string(c.source, TemplateValue::object(), translator_for(c.language)), c.expected)
            << c.source;
}

TEST_F(TemplateEngineTest, context_values_are_escaped_and_url_arguments_resolve_in_sections)
{
    TemplateValue rule = TemplateValue::object();
    rule.set("id", "7f1c");
    rule.set("name", "<script>alert('x')</script> & \"co\"");
    TemplateValue context = TemplateValue::object();
    context.set("rules", TemplateValue(TemplateValue::List{rule}));
    // The unquoted id is looked up in the current item of the section, not at the top of the
    // context, where there is no id.
    const std::string out = engine().render_string(
        "{{#rules}}<a href=\"{% url 'edit_rule' id %}\">{{name}}</a>{{/rules}}", context, translator_for("en"));
    EXPECT_EQ(out,
        "<a href=\"/edit_rule/7f1c\">&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt; &amp; &quot;co&quot;</a>");
}

TEST_F(TemplateEngineTest, unescaped_output_is_only_for_markup_the_program_made)
{
    TemplateValue safe = TemplateValue::object();
    // Only the raw tags write this value unchanged; double braces escape it even though it is
    // marked as HTML.
    safe.set("widget", TemplateValue::safe_html("<input name=\"x\">"));
    EXPECT_EQ(engine().render_string("{{{widget}}}|{{& widget}}|{{widget}}", safe, translator_for("en")),
        "<input name=\"x\">|<input name=\"x\">|&lt;input name=&quot;x&quot;&gt;");

    // A user's name under a raw tag is refused, also when only one of several values is text.
    TemplateValue names = TemplateValue::object();
    TemplateValue user = TemplateValue::object();
    user.set("widget", "<b>typed by a user</b>");
    names.set("items", TemplateValue(TemplateValue::List{safe, user}));
    // In the list the first widget is HTML and the second plain text, and the second is enough to
    // refuse the whole render. Changing the delimiters is refused as well.
    const std::vector<std::string> refused{"{{#items}}{{{widget}}}{{/items}}", "{{#items}}{{&widget}}{{/items}}",
        "{{#items}}{{{item.widget}}}{{/items}}", "{{=<% %>=}}", "{{{.}}}"};
    for (const auto& source : refused)
        EXPECT_THROW(engine().render_string(source, names, translator_for("en")), TemplateError) << source;

    TemplateValue reserved = TemplateValue::object();
    // This key is refused even though the template "x" contains no tag, so a page must not use it
    // in its context.
    reserved.set("__tag0", "x");
    EXPECT_THROW(engine().render_string("x", reserved, translator_for("en")), TemplateError);
}

TEST_F(TemplateEngineTest, malformed_block_tags_fail_the_render)
{
    // trans takes single quotes, transjs does not. The route name of url must be quoted, although
    // its arguments may be context names. An unknown library, an if tag and a tag that is never
    // closed fail too, rather than appearing as text.
    const std::vector<std::string> sources{
        R"({% transjs 'single quoted' %})",          // the catalogue tool would not see it
        R"({% transjs "x" as label %})",
        R"({% transjs message %})",
        R"({% trans "a" "b" %})",
        R"({% url name %})",
        R"({% load humanize %})",
        R"({% if x %}{% endif %})",
        R"({% trans "never closed" )",
    };
    for (const auto& source : sources)
        EXPECT_THROW(engine().render_string(source, TemplateValue::object(), translator_for("en")), TemplateError)
            << source;
    // Options built without a route resolver make the url tag fail.
    TemplateEngineOptions no_routes;
    EXPECT_THROW(TemplateEngine(no_routes).render_string("{% url 'x' %}", TemplateValue::object(), translator_for("en")),
        TemplateError);
}

TEST_F(TemplateEngineTest, pages_load_from_the_template_folders_with_partials_and_app_info)
{
    // A partial is named by its path below the template folder, with the extension. Its block tags
    // are run as well, which is why "Privacy" comes out as "Datenschutz" in the page.
    write("base/header.html", "<title>{{app_name}} {{app_version}}</title>{% trans \"Privacy\" %}");
    write("page.html", "{{> base/header.html}}<body class=\"{{app_theme}}\">{{title}}</body>");
    corvanta::testing::change_settings([](data::AppSettings& s) { s.app_theme = "dark"; });
    TemplateValue context = TemplateValue::object();
    context.set("title", "Räume & mehr");
    const TemplateEngine pages = engine();
    EXPECT_EQ(pages.render("page.html", context, translator_for("de")),
        "<title>Tarnwick Corvanta 0.0.30</title>Datenschutz<body class=\"dark\">Räume &amp; mehr</body>");
    // The theme is read at every render.
    corvanta::testing::change_settings([](data::AppSettings& s) { s.app_theme = "light"; });
    EXPECT_NE(pages.render("page.html", context, translator_for("en")).find("class=\"light\""), std::string::npos);
    // The page's own context wins over the processors'.
    context.set("app_theme", "custom");
    EXPECT_NE(pages.render("page.html", context, translator_for("en")).find("class=\"custom\""), std::string::npos);

    for (const char* name : {"missing.html", "../page.html", "/etc/passwd", ""})
        EXPECT_THROW(pages.render(name, context, translator_for("en")), TemplateError) << name;
    // A partial that includes itself has to end in an error and not in endless recursion.
    write("loop.html", "{{> loop.html}}");
    EXPECT_THROW(pages.render("loop.html", context, translator_for("en")), TemplateError);
}

TEST_F(TemplateEngineTest, app_info_reads_the_settings_and_creates_them_when_missing)
{
    EXPECT_FALSE(data::AppSettings::find());
    const TemplateValue info = app_info();
    EXPECT_EQ(info.find("app_version")->text(), "0.0.30");
    EXPECT_EQ(info.find("app_name")->text(), "Tarnwick Corvanta");
    EXPECT_EQ(info.find("app_theme")->text(), "light");
    EXPECT_TRUE(data::AppSettings::find());
}

TEST_F(TemplateEngineTest, the_settings_form_renders_through_a_template_in_the_page_language)
{
    corvanta::testing::change_settings([](data::AppSettings& s) {
        s.hue_api_key = "secretsecretsecretsecretsecret12";
    });
    // The id attribute is written only for sections that have an id. Items with is_group go
    // through their "group" list, the others are written directly together with their errors; this
    // is how the message for language, a single field, reaches the page.
    const std::string page_source =
        "{{#sections}}<fieldset class=\"{{classes}}\"{{#id}} id=\"{{id}}\"{{/id}}><legend>{{title}}</legend>"
        "{{#fields}}{{#is_group}}{{#group}}{{{label_tag}}}{{{widget}}}{{/group}}{{/is_group}}"
        "{{^is_group}}{{{label_tag}}}{{{widget}}}{{{errors_html}}}{{/is_group}}{{/fields}}</fieldset>{{/sections}}";
    const auto german = translator_for("de");
    // Form and page get the same translator, so labels and messages match the page's language. The
    // unknown language rejects the post, while the key stored above must still not show in the
    // output.
    web::forms::AppSettingsForm form(german, corvanta::testing::posted({{"language", "xx"}, {"app_theme", "light"}}));
    ASSERT_FALSE(form.is_valid());
    TemplateValue context = TemplateValue::object();
    context.set("sections", form.fieldsets_context());
    const std::string html = engine().render_string(page_source, context, german);
    EXPECT_NE(html.find("<fieldset class=\"settings-section\" id=\"privacy\"><legend>Datenschutz</legend>"),
        std::string::npos);
    EXPECT_NE(html.find("<label for=\"id_hue_ip\">Hue-IP-Adresse:</label>"), std::string::npos);
    EXPECT_NE(html.find("<ul class=\"errorlist\"><li>Bitte eine gültige Auswahl treffen. xx ist keine gültige "
                        "Auswahl.</li></ul>"),
        std::string::npos);
    EXPECT_EQ(html.find("secretsecret"), std::string::npos);
}

} // namespace
