#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "web/i18n/text_file.h"
#include "web/i18n/transjs.h"
#include "web/templating/template_engine.h"
#include "forms_fixture.h"

using namespace corvanta;
using namespace corvanta::web;
using namespace corvanta::web::i18n;
using corvanta::testing::translator_for;

namespace {

class TemplateFolder : public ::testing::Test {
protected:
    void SetUp() override { m_dir = corvanta::testing::make_temp_dir("corvanta-transjs-"); }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    void write(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories((m_dir / name).parent_path());
        std::ofstream(m_dir / name, std::ios::binary) << text;
    }
    std::filesystem::path m_dir;
};

TEST_F(TemplateFolder, only_the_exact_tag_form_is_collected)
{
    struct Case {
        const char* text;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases{
        {R"({% transjs "Save" %})", {"Save"}},
        {R"({%transjs "Save"%})", {"Save"}},
        {"{%  \t transjs \n\t \"Save\"  \n %}", {"Save"}},
        {R"({% transjs 'Save' %})", {}},
        {R"({% transjs message %})", {}},
        {R"({% transjs "Save" as label %})", {}},
        {R"({% transjs"Save" %})", {}},
        {R"({% transjsx "Save" %})", {}},
        {R"({% transjs "say \"hi\" \\ now" %})", {"say \"hi\" \\ now"}},
        {"{% transjs \"two\nlines\" %}", {"two\nlines"}},
        {"{% transjs \"bad \\\nescape\" %}", {}},
        {R"({% transjs "a" %}{% transjs "b" %}{% transjs "a" %})", {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write("page.html", c.text);
        EXPECT_EQ(collect_transjs_strings({m_dir}), c.ids);
    }
}

TEST_F(TemplateFolder, ids_are_collected_from_every_html_file_once_and_sorted_by_code_point)
{
    write("a.html", R"({% transjs "any year" %}{% transjs "1st" %}{% transjs "Your phone" %})");
    write("sub/b.html", R"({% transjs "10th" %}{% transjs "\"%(name)s\" is being used by:" %}{% transjs "1st" %})");
    write("notes.txt", R"({% transjs "not a template" %})");
    EXPECT_EQ(collect_transjs_strings({m_dir, m_dir / "missing"}),
        (std::vector<std::string>{"\"%(name)s\" is being used by:", "10th", "1st", "Your phone", "any year"}));
}

TEST_F(TemplateFolder, the_message_id_file_holds_the_header_and_one_literal_per_id)
{
    write("page.html", "{% transjs \"it's\" %}{% transjs \"back\\\\slash\" %}{% transjs \"tab\there\" %}"
                       "{% transjs \"two\nlines\" %}{% transjs \"CO₂ · …\" %}");
    const auto output = m_dir / "js_strings.inc";
    EXPECT_EQ(write_js_strings_file({m_dir}, output), 5u);
    const std::string text = read_utf8_file(output);
    EXPECT_EQ(text,
        "// Auto-generated from {% transjs %} in templates — do not edit by hand.\n"
        "//\n"
        "// Rewritten by the catalogue tool (corvanta_makemessages) on every run.\n"
        "// Source of truth: ``{% transjs \"...\" %}`` in templates.\n"
        "#include \"util/message_id.h\"\n"
        "\n"
        "N_(\"CO₂ · …\")\n"
        "N_(\"back\\\\slash\")\n"
        "N_(\"it's\")\n"
        "N_(\"tab\\there\")\n"
        "N_(\"two\\nlines\")\n");
    EXPECT_EQ(cpp_string_literal("\x01" "7"), "\"\\0017\"");
}

TEST_F(TemplateFolder, without_templates_the_file_holds_only_the_header_and_a_failed_read_keeps_it)
{
    const auto output = m_dir / "out" / "js_strings.inc";
    std::filesystem::create_directories(output.parent_path());
    EXPECT_EQ(write_js_strings_file({m_dir / "none"}, output), 0u);
    EXPECT_EQ(read_utf8_file(output), js_strings_text({}));

    write("templates/ok.html", R"({% transjs "Save" %})");
    write("templates/bad.html", "{% transjs \"caf\xE9\" %}"); // Latin-1, not UTF-8
    EXPECT_THROW(write_js_strings_file({m_dir / "templates"}, output), std::runtime_error);
    EXPECT_EQ(read_utf8_file(output), js_strings_text({}));
}

TEST(PageScriptMap, a_page_hands_its_scripts_their_texts_in_the_page_language)
{
    const std::string page =
        "{% load i18n_js %}<script>\n"
        "const T = {\n"
        "  remove: \"{% transjs \"Remove\" %}\",\n"
        "  confirm: \"{% transjs \"Delete {name}?\" %}\",\n"
        "  used: \"{% transjs \"\\\"%(name)s\\\" is being used by:\" %}\",\n"
        "  retry: \"{% transjs \"No key recorded - try again\" %}\",\n"
        "  unknown: \"{% transjs \"Not in any catalogue's list\" %}\",\n"
        "};\n"
        "</script>";
    TemplateEngine engine(TemplateEngineOptions{});
    EXPECT_EQ(engine.render_string(page, TemplateValue::object(), translator_for("de")),
        "<script>\n"
        "const T = {\n"
        "  remove: \"Entfernen\",\n"
        "  confirm: \"{name} löschen?\",\n"
        "  used: \"„%(name)s“ wird verwendet von:\",\n"
        "  retry: \"Keine Taste aufgezeichnet – bitte erneut versuchen\",\n"
        "  unknown: \"Not in any catalogue\\u0027s list\",\n"
        "};\n"
        "</script>");
    EXPECT_NE(engine.render_string(page, TemplateValue::object(), translator_for("en"))
                  .find("retry: \"No key recorded \\u002D try again\""),
        std::string::npos);
}

} // namespace
