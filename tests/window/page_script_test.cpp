// The page script in a bare JavaScript engine (no window, no display): what it
// defines and what it posts.
#include <jsc/jsc.h>

#include <string>

#include <gtest/gtest.h>

#include "ui/page_methods.h"
#include "ui/page_script.h"

namespace corvanta::ui {
namespace {

// Each test gets a fresh engine context, so globals such as window or posted never carry over. The
// bridge has to be in place before the page script is evaluated.
class PageScriptTest : public ::testing::Test {
protected:
    void SetUp() override { m_context = jsc_context_new(); }
    void TearDown() override { g_object_unref(m_context); }

    std::string eval(const std::string& code)
    {
        JSCValue* value = jsc_context_evaluate(m_context, code.c_str(), static_cast<gssize>(code.size()));
        // A script error fails the test without stopping it; clearing the exception keeps the next
        // eval from reporting it again.
        if (JSCException* exception = jsc_context_get_exception(m_context)) {
            ADD_FAILURE() << jsc_exception_get_message(exception) << " in: " << code;
            jsc_context_clear_exception(m_context);
        }
        gchar* text = jsc_value_to_string(value);
        std::string result = text ? text : "";
        g_free(text);
        g_object_unref(value);
        return result;
    }

    // A stand-in for the host's bridge: keeps what is posted, answers `reply`.
    void with_bridge(const std::string& reply)
    {
        // The reply is pasted in as JavaScript source, so it needs its own quotes: "'null'"
        // resolves to the string null, which is JSON text for the script to decode.
        eval("var window = globalThis; var posted = [];"
             "window.hub = { post(text) { posted.push(text); return Promise.resolve(" + reply + "); } };");
    }

    JSCContext* m_context = nullptr;
};

TEST_F(PageScriptTest, window_hub_api_has_exactly_the_page_methods)
{
    with_bridge("'null'");
    eval(page_api_script());
    std::string names;
    for (const auto& method : page_methods())
        names += (names.empty() ? "" : ",") + std::string(method.name);
    // Comparing the joined names checks their order as well as the set.
    EXPECT_EQ(eval("Object.keys(window.hub.api).join(',')"), names);
    // The assignment raises no error in non-strict code, but the object must not take the new
    // property.
    EXPECT_EQ(eval("window.hub.api.extra = 1; 'extra' in window.hub.api"), "false");
}

TEST_F(PageScriptTest, calls_post_the_method_and_its_arguments_and_resolve_with_the_decoded_reply)
{
    with_bridge(R"('{"success":true,"n":[1,2]}')");
    eval(page_api_script());
    EXPECT_EQ(eval("window.hub.api.create_state('n', 'int', 0); window.hub.api.list_rooms(); posted.join('|')"),
        R"({"method":"create_state","args":["n","int",0]}|{"method":"list_rooms","args":[]})");
    // Promise callbacks run only after the evaluated code has finished, so the result is kept in a
    // global and read by a second eval.
    eval("var got; window.hub.api.toggle_audio().then((reply) => { got = reply; });");
    EXPECT_EQ(eval("JSON.stringify(got)"), R"({"success":true,"n":[1,2]})");
}

TEST_F(PageScriptTest, without_the_host_bridge_nothing_is_defined)
{
    eval("var window = globalThis;");
    eval(page_api_script());
    EXPECT_EQ(eval("typeof window.hub"), "undefined");
}

} // namespace
} // namespace corvanta::ui
