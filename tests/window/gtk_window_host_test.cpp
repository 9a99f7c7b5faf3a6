// The real window under a display (Xvfb when none is set): a page of the UI
// server calls the hub through the page API and receives a forwarded event.
#include "platform/gtk/gtk_window_host.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/event.h"
#include "events/event_bus.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"
#include "ui/fake_page_services.h"
#include "ui/page_api.h"
#include "ui/page_script.h"
#include "ui/viewer_windows.h"
#include "web/i18n/translator.h"
#include "window/page_server.h"

namespace corvanta::ui {
namespace {

using corvanta::testing::PageServer;

// Reports `value` (any JS value, sent as JSON) under `what` to the page's server.
const char* REPORT = R"(
  const report = (what, value) =>
    fetch('/report?what=' + what + '&value=' + encodeURIComponent(JSON.stringify(value)));
  const bridge = () => typeof (window.webkit && window.webkit.messageHandlers
    && window.webkit.messageHandlers.corvantaHub);
)";

class GtkWindowHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = corvanta::testing::XvfbDisplay::ensure(); !why.empty())
            GTEST_SKIP() << why;
        m_host = platform::make_gtk_window_host({.ui_origin = m_ui.origin(),
            .page_script = page_api_script(),
            .open_external =
                [this](const std::string& uri) {
                    std::lock_guard lock(m_mutex);
                    m_opened_outside.push_back(uri);
                },
            .translate = [](std::string_view text, std::string_view language) {
                return web::i18n::shipped_catalogues().translator(language).gettext(text);
            }});
        m_services = std::make_shared<testing::FakePageServices>();
        m_api = PageApi::create(m_services->services(), m_bus);
    }

    // Shows the page `html` of the UI server in a new main window, publishes
    // `event` at once (before the page can have loaded) and runs the window
    // until the page has reported each of `reports` (or a minute has passed).
    void run_page(const std::string& html, const std::string& api_origin, const std::set<std::string>& reports)
    {
        m_ui.set_page("/page", html);
        m_api->attach_host(m_host, api_origin);
        const auto window = m_host->create_window(
            {.title = "Corvanta test", .url = m_ui.origin() + "/page", .width = 800, .height = 600, .x = 0, .y = 0});
        m_api->set_webview_window(window);
        m_bus.start_processing();
        m_bus.publish(events::make_event(events::DevicesUpdatedEvent{}));
        std::thread closer([&] {
            m_ui.wait_for(reports, std::chrono::seconds(60));
            m_host->destroy(window);
        });
        m_host->run(false);
        closer.join();
        m_bus.stop_processing();
    }

    std::string report(const std::string& what) const
    {
        const auto reports = m_ui.reports();
        return reports.count(what) ? reports.at(what) : "<none>";
    }

    PageServer m_ui;
    PageServer m_other;
    events::EventBus m_bus;
    std::shared_ptr<platform::WindowHost> m_host;
    std::shared_ptr<testing::FakePageServices> m_services;
    std::shared_ptr<PageApi> m_api;
    std::mutex m_mutex;
    std::vector<std::string> m_opened_outside;
};

TEST_F(GtkWindowHostTest, a_page_calls_the_hub_and_receives_a_forwarded_event)
{
    m_other.set_page("/frame", "<p>a frame of another origin</p>");
    m_other.set_page("/elsewhere", "<p>another site</p>");
    m_services->set_reply("toggle_audio", {{"success", true}, {"audio", "on"}});
    run_page(std::string("<!doctype html><html><body>")
            + "<a id='out' href='" + m_other.origin() + "/elsewhere'>out</a>"
            + "<iframe src='" + m_other.origin() + "/frame'></iframe>"
            + "<script>" + REPORT + R"(
                window.eventBus = { publish: (event) => report('event', event) };
                report('bridge_in_page', bridge());
                window.hub.api.toggle_audio().then((reply) => report('reply', reply),
                    (error) => report('reply', 'failed: ' + error.message));
                window.hub.api.toggle_item('only one').then((reply) => report('refused', reply),
                    (error) => report('refused', error.message));
                document.getElementById('out').click();
              </script></body></html>)",
        m_ui.origin(), {"event", "reply", "refused", "bridge_in_page"});

    EXPECT_EQ(report("reply"), R"({"success":true,"audio":"on"})");
    // Published before the page had loaded: it waited for the load.
    EXPECT_EQ(report("event"), R"({"type":"devices_updated"})");
    EXPECT_EQ(report("refused"), R"("toggle_item() missing required argument: 'item_id'")");
    // The message handler lives in the host's own script world only.
    EXPECT_EQ(report("bridge_in_page"), R"("undefined")");
    ASSERT_FALSE(m_services->calls().empty());
    EXPECT_EQ(m_services->calls().front().method, "toggle_audio");

    // Nothing of another origin loads into the window, not even as a frame;
    // the outside link went to the browser instead.
    EXPECT_EQ(m_other.paths(), std::vector<std::string>{});
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_opened_outside, std::vector<std::string>{m_other.origin() + "/elsewhere"});
    }
    // The closed window left the host and the page API's targets.
    EXPECT_TRUE(m_host->windows().empty());
    EXPECT_EQ(m_api->forwarder().main_window(), std::nullopt);
}

TEST_F(GtkWindowHostTest, a_call_the_hub_does_not_answer_fails_in_the_page_with_nothing_of_the_hub)
{
    // The page API answers another origin than the page's.
    run_page(std::string("<!doctype html><html><body><script>") + REPORT + R"(
                window.hub.api.toggle_audio().then((reply) => report('reply', reply),
                    (error) => report('reply', 'failed: ' + error.message));
              </script></body></html>)",
        "http://127.0.0.1:1", {"reply"});
    EXPECT_EQ(report("reply"), R"("failed: No answer")");
    EXPECT_TRUE(m_services->calls().empty());
}

// ---- save dialog ---------------------------------------------------------------

// Plays the user of the save dialogs the host opens: answers each dialog, in
// turn, with the next of `answers` (a path to save as, or nothing to cancel)
// and notes what the dialog proposed and how it was labelled.
struct DialogUser {
    std::vector<std::optional<std::string>> answers;
    std::size_t answered = 0;
    std::vector<std::string> titles{};
    // The labels of the save and cancel buttons of each dialog.
    std::vector<std::vector<std::string>> buttons{};
    std::vector<std::string> proposed_names{};
    std::vector<std::vector<std::string>> filter_names{};
    std::vector<std::string> chosen_filters{};
    GtkWidget* answering = nullptr; // the dialog whose answer is on its way
    int response = GTK_RESPONSE_NONE;

    void forget_answered()
    {
        if (answering)
            g_object_remove_weak_pointer(G_OBJECT(answering), reinterpret_cast<gpointer*>(&answering));
        answering = nullptr;
    }

    static gboolean poll(gpointer data)
    {
        auto* user = static_cast<DialogUser*>(data);
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* each = toplevels; each; each = each->next) {
            auto* widget = GTK_WIDGET(each->data);
            // The chooser holds an answer back while it still reads the
            // folder: give it again until the dialog goes.
            if (widget == user->answering && gtk_widget_get_visible(widget)) {
                gtk_dialog_response(GTK_DIALOG(widget), user->response);
                break;
            }
            if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget) && widget != user->answering) {
                user->answer(widget);
                break;
            }
        }
        g_list_free(toplevels);
        return G_SOURCE_CONTINUE;
    }

    void answer(GtkWidget* dialog)
    {
        if (answered >= answers.size())
            return;
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
        titles.push_back(title ? title : "");
        std::vector<std::string> labels;
        for (const int id : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL}) {
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), id);
            const char* label = button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
            labels.push_back(label ? label : "");
        }
        buttons.push_back(labels);
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        proposed_names.push_back(name ? name : "");
        g_free(name);
        std::vector<std::string> names;
        GSList* filters = gtk_file_chooser_list_filters(chooser);
        for (GSList* each = filters; each; each = each->next)
            names.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(each->data)));
        g_slist_free(filters);
        filter_names.push_back(names);
        GtkFileFilter* chosen = gtk_file_chooser_get_filter(chooser);
        chosen_filters.push_back(chosen ? gtk_file_filter_get_name(chosen) : "");

        const auto& path = answers[answered++];
        forget_answered();
        answering = dialog;
        // Cleared when the dialog goes, so that a later dialog is never taken for it.
        g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&answering));
        response = path ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL;
        if (path) {
            gtk_file_chooser_set_filename(chooser, path->c_str());
            gtk_file_chooser_set_current_name(chooser, std::filesystem::path(*path).filename().c_str());
        }
        gtk_dialog_response(GTK_DIALOG(dialog), response);
    }
};

TEST_F(GtkWindowHostTest, save_dialog_answers_the_chosen_path_or_nothing)
{
    const auto folder = corvanta::testing::make_temp_dir("corvanta-save-");
    const std::string target = (folder / "rules.twpack").string();
    m_ui.set_page("/page", "<!doctype html><p>page</p>");
    const auto window = m_host->create_window(
        {.title = "Corvanta test", .url = m_ui.origin() + "/page", .width = 800, .height = 600, .x = 0, .y = 0});

    DialogUser user{.answers = {target, std::nullopt}};
    const guint poller = g_timeout_add(50, DialogUser::poll, &user);
    const platform::SaveDialogSetup setup{.suggested_name = "tarnwick_rules_20260115_093000.twpack",
        .file_types = {{"Tarnwick rules pack (*.twpack)", {"*.twpack"}}, {"All files (*.*)", {"*"}}}};
    std::vector<std::optional<std::string>> results;
    std::string unknown_window;
    std::thread caller([&] {
        for (int i = 0; i < 2; ++i)
            results.push_back(m_host->save_file_dialog(window, setup));
        try {
            m_host->save_file_dialog(window + 100, setup);
        } catch (const std::runtime_error& error) {
            unknown_window = error.what();
        }
        m_host->destroy(window);
    });
    m_host->run(false);
    caller.join();
    g_source_remove(poller);
    user.forget_answered();
    std::filesystem::remove_all(folder);

    EXPECT_EQ(results, (std::vector<std::optional<std::string>>{target, std::nullopt}));
    EXPECT_EQ(user.proposed_names, (std::vector<std::string>(2, setup.suggested_name)));
    ASSERT_EQ(user.filter_names.size(), 2u);
    EXPECT_EQ(user.filter_names[0], (std::vector<std::string>{"Tarnwick rules pack (*.twpack)", "All files (*.*)"}));
    EXPECT_EQ(user.chosen_filters[0], "Tarnwick rules pack (*.twpack)");
    EXPECT_EQ(unknown_window, "Window " + std::to_string(window + 100) + " is not open");
    // A page served without a language gets the host's texts in English.
    EXPECT_EQ(user.titles, (std::vector<std::string>(2, "Save File")));
    EXPECT_EQ(user.buttons[0], (std::vector<std::string>{"Save", "Cancel"}));
}

TEST_F(GtkWindowHostTest, the_save_dialog_speaks_the_language_of_the_windows_page)
{
    m_ui.set_language("de");
    m_ui.set_page("/page",
        std::string("<!doctype html><html lang='de'><body><p>Seite</p><script>") + REPORT
            + "report('loaded', true);</script></body></html>");
    const auto window = m_host->create_window(
        {.title = "Corvanta test", .url = m_ui.origin() + "/page", .width = 800, .height = 600, .x = 0, .y = 0});

    DialogUser user{.answers = {std::nullopt}};
    const guint poller = g_timeout_add(50, DialogUser::poll, &user);
    std::optional<std::string> result = "not answered";
    std::thread caller([&] {
        // Once the page is in, so that the window knows its language.
        m_ui.wait_for({"loaded"}, std::chrono::seconds(60));
        result = m_host->save_file_dialog(window, {.suggested_name = "Hall_sheet.pdf", .file_types = {}});
        m_host->destroy(window);
    });
    m_host->run(false);
    caller.join();
    g_source_remove(poller);
    user.forget_answered();

    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(user.titles, std::vector<std::string>{"Datei speichern"});
    EXPECT_EQ(user.buttons, (std::vector<std::vector<std::string>>{{"Speichern", "Abbrechen"}}));
}

TEST_F(GtkWindowHostTest, a_viewer_opens_from_a_page_call_thread_and_is_driven_until_it_closes)
{
    auto viewers = std::make_shared<ViewerWindows>();
    auto services = m_services->services();
    services.viewers = viewers;
    m_api = PageApi::create(services, m_bus);
    m_ui.set_page("/page", "<p>main</p>");
    const std::string viewer_page
        = std::string("<!doctype html><html><body><script>") + REPORT + "report('viewer', 'loaded');</script></body></html>";
    // The hub's server reads the doubled slash as one; this one may not.
    m_ui.set_page("//virtual_screens/s1/view", viewer_page);
    m_ui.set_page("/virtual_screens/s1/view", viewer_page);
    m_api->attach_host(m_host, m_ui.origin());
    const auto main = m_host->create_window({.title = "Corvanta test", .url = m_ui.origin() + "/page", .width = 400,
        .height = 300, .x = 0, .y = 0});
    m_api->set_webview_window(main);

    std::vector<bool> while_open;
    std::optional<bool> after_close;
    std::optional<platform::WindowId> viewer;
    bool loaded = false;
    // A page call's thread: the window opens on the loop's thread meanwhile.
    std::thread call([&] {
        viewers->open("s1", "Screen one");
        viewer = viewers->viewer("s1");
        loaded = m_ui.wait_for({"viewer"}, std::chrono::seconds(60));
        if (viewer) {
            while_open = {m_host->restore(*viewer), m_host->show(*viewer), m_host->set_fullscreen(*viewer, true),
                m_host->set_fullscreen(*viewer, false)};
            viewers->close("s1");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (m_host->windows().size() > 1 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            after_close = m_host->restore(*viewer);
        }
        m_host->destroy(main);
    });
    m_host->run(false);
    call.join();

    ASSERT_TRUE(viewer);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(while_open, (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(after_close, false);
    EXPECT_FALSE(viewers->viewer("s1"));
    const auto paths = m_ui.paths();
    EXPECT_NE(std::find_if(paths.begin(), paths.end(),
                  [](const std::string& path) { return path.ends_with("/virtual_screens/s1/view"); }),
        paths.end());
}

} // namespace
} // namespace corvanta::ui
