// The real window under a display (Xvfb when none is set) on the hub's own
// pages: a sticker sheet export (a `blob:` download of the page) and the rules
// pack download both go through the host's save dialog, answered here by the
// host's test seam, and end with the file where the dialog put it and a notice
// naming it; a cancel writes nothing and says nothing, a folder that cannot be
// written says why, in the system's words framed in the page's language.
#include "platform/gtk/gtk_window_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_info.h"
#include "data/app_settings.h"
#include "data/converters.h"
#include "data/database.h"
#include "data/keypad_sticker_records.h"
#include "data/schema.h"
#include "devices/device_manager.h"
#include "devices/settings_accessor.h"
#include "events/event_bus.h"
#include "fakes/fake_key_hook.h"
#include "keyboard/keyboard_manager.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"
#include "ui/fake_page_services.h"
#include "ui/page_api.h"
#include "ui/page_script.h"
#include "ui/page_services.h"
#include "views/pack_views.h"
#include "views/rule_pages.h"
#include "views/rules_pack.h"
#include "views/sticker_export_views.h"
#include "views/sticker_views.h"
#include "web/i18n/translator.h"
#include "web/pages/page_views.h"
#include "web/web_host.h"

namespace corvanta::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto PATIENCE = 60s;

// Run in the page until it answers: once the page has loaded, every notice it
// shows from then on is handed to the hub as a page call ("create_room" of the
// recording fakes, whose first argument is the notice's text).
constexpr const char* WATCH_NOTICES = R"(
  if (document.readyState === 'complete' && window.hub && window.hub.api && !window.watchingNotices) {
    window.watchingNotices = true;
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes) window.hub.api.create_room('notice: ' + node.textContent);
    }).observe(document.getElementById('notices'), { childList: true });
    window.hub.api.create_room('watching');
  }
)";

// Clicks the control `id` once it is no longer busy with an earlier press.
std::string press(const std::string& id)
{
    return "(async () => {\n"
           "  const control = document.getElementById('" + id + "');\n"
           "  while (control.disabled || control.getAttribute('aria-busy') === 'true')\n"
           "    await new Promise((resolve) => setTimeout(resolve, 20));\n"
           "  control.click();\n"
           "})();\n";
}

std::string head_of(const fs::path& path, std::size_t bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(bytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(bytes));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

class WindowDownloadsTest : public ::testing::Test {
protected:
    // How the test's user answers one save dialog.
    using Answer = std::function<std::optional<std::string>(const platform::SaveDialogShown&)>;

    void SetUp() override
    {
        if (const auto why = corvanta::testing::XvfbDisplay::ensure(); !why.empty())
            GTEST_SKIP() << why;
        fs::create_directories(core::BACKEND_PATH());
        data::schema::migrate();
        seed_sheet();
        m_bus.start_processing();
        m_devices = std::make_unique<devices::DeviceManager>(m_bus, m_settings, devices::DeviceBuilders{});
        ASSERT_TRUE(m_devices->wait_for_builds(10s));

        web::WebHostConfig config;
        config.settings = web::ProjectSettings::from_environment();
        config.views = web::page_views(config.settings);
        config.views.merge(views::sticker_views());
        config.views.merge(views::sticker_export_views());
        config.views.merge(views::rule_page_views());
        config.views.merge(views::pack_views());
        config.ui_ports = {0};
        config.lan_port = 0;
        config.interface_addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
        config.lan_access_enabled = [] { return false; };
        config.console = [](std::string_view) {};
        config.access_log = [](std::string_view) {};
        m_web = std::make_unique<web::WebHost>(std::move(config));
        m_web->start();

        m_origin = platform::origin_of(m_web->url());
        m_host = platform::make_gtk_window_host({.ui_origin = m_origin,
            .page_script = page_api_script(),
            .open_external = [](const std::string&) {},
            .translate = [](std::string_view text, std::string_view language) {
                return web::i18n::shipped_catalogues().translator(language).gettext(text);
            },
            .answer_save_dialog = [this](const platform::SaveDialogShown& shown) { return answer(shown); }});

        m_fakes = std::make_shared<testing::FakePageServices>();
        m_fakes->set_observer([this](const testing::RecordedCall& call) {
            if (call.method != "create_room" || call.arguments.empty() || !call.arguments[0].is_string())
                return;
            std::lock_guard lock(m_mutex);
            m_reports.push_back(call.arguments[0].get<std::string>());
            m_changed.notify_all();
        });
        PageServices services = m_fakes->services();
        services.rule_editor = rule_editor_calls(RuleEditorParts{
            .device_manager = *m_devices,
            .keyboard_manager = m_keyboard,
            .event_bus = m_bus,
            .rules_manager = [] { return std::shared_ptr<rules::RulesManager>(); },
            .main_window = [this]() -> std::optional<DialogParent> {
                const auto api = m_api;
                return api ? api->dialog_parent() : std::nullopt;
            },
            .write_pack = [](const util::ByteSink& write) { views::write_pack(write); },
            .run_app_update = {},
        });
        m_api = PageApi::create(services, m_bus);
        m_api->attach_host(m_host, m_origin);
    }

    void TearDown() override
    {
        m_api.reset();
        m_host.reset();
        if (m_web)
            m_web->stop();
        m_bus.stop_processing();
        m_devices.reset();
        // The next test's database is a new file under the same data folder.
        data::close_connection();
    }

    // One sticker on the sheet "Hall sheet", which the designer opens first.
    static void seed_sheet()
    {
        data::KeypadSticker sticker;
        sticker.name = "Hall light";
        sticker.width_mm = data::Decimal2::parse("15");
        sticker.height_mm = data::Decimal2::parse("13");
        sticker.save();
        data::KeypadStickerProject sheet;
        sheet.name = "Hall sheet";
        sheet.project_json = util::Value::object(
            {{"stickers", util::Value::array({util::Value::object({{"sticker_id", sticker.id}, {"copies", 1}})})}});
        sheet.save();
    }

    std::optional<std::string> answer(const platform::SaveDialogShown& shown)
    {
        std::lock_guard lock(m_mutex);
        m_shown.push_back(shown);
        if (m_answers.empty())
            return std::nullopt;
        const Answer next = std::move(m_answers.front());
        m_answers.pop_front();
        return next(shown);
    }

    // Waits until the page has reported `text` (or a report beginning with
    // it) since the last call; answers the reports that came meanwhile, but
    // for progress notices.
    std::vector<std::string> wait_for_report(const std::string& text)
    {
        std::unique_lock lock(m_mutex);
        const bool seen = m_changed.wait_for(lock, PATIENCE, [&] {
            for (std::size_t i = m_read; i < m_reports.size(); ++i)
                if (m_reports[i].rfind(text, 0) == 0)
                    return true;
            return false;
        });
        EXPECT_TRUE(seen) << "no report " << text << " in " << ::testing::PrintToString(m_reports);
        // The sticker page's progress notice is not an outcome.
        std::vector<std::string> came;
        for (std::size_t i = m_read; i < m_reports.size(); ++i)
            if (m_reports[i] != "notice: Exporting…")
                came.push_back(m_reports[i]);
        m_read = m_reports.size();
        return came;
    }

    // Main thread: opens the main window on `route` and runs it while
    // `drive` runs on a thread of its own; the window closes after it.
    void run_window(const std::string& route, const std::function<void(platform::WindowId)>& drive)
    {
        const auto window = m_host->create_window(
            {.title = "Corvanta test", .url = m_origin + route, .width = 1000, .height = 800, .x = 0, .y = 0});
        m_api->set_webview_window(window);
        std::thread driver([&] {
            watch_notices(window);
            drive(window);
            m_host->destroy(window);
        });
        m_host->run(false);
        driver.join();
    }

    // Waits until the window's page watches its notices (a page still loading
    // ignores the script, which is sent again).
    void watch_notices(platform::WindowId window)
    {
        const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
        for (;;) {
            m_host->evaluate_script(window, WATCH_NOTICES);
            std::unique_lock lock(m_mutex);
            if (m_changed.wait_for(lock, 200ms, [&] {
                    return std::find(m_reports.begin() + static_cast<std::ptrdiff_t>(m_read), m_reports.end(),
                               "watching") != m_reports.end();
                })) {
                m_read = m_reports.size();
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the page never loaded";
                return;
            }
        }
    }

    void answer_with(std::vector<Answer> answers)
    {
        std::lock_guard lock(m_mutex);
        m_answers.assign(answers.begin(), answers.end());
    }

    std::vector<platform::SaveDialogShown> shown() const
    {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

    // The answers of the test's user: save under the proposed name in the
    // proposed folder, cancel, or save into a folder that does not exist.
    static std::optional<std::string> save_as_proposed(const platform::SaveDialogShown& shown)
    {
        return (fs::path(shown.folder) / shown.setup.suggested_name).string();
    }
    static std::optional<std::string> cancel(const platform::SaveDialogShown&) { return std::nullopt; }
    static std::optional<std::string> save_nowhere(const platform::SaveDialogShown& shown)
    {
        return (fs::path(shown.folder) / "no such folder" / shown.setup.suggested_name).string();
    }

    // A folder in which this process may not create a file: one of the test's
    // own without write permission, or, for a user whom permissions do not
    // stop (root), /sys, which takes no new files from anyone. Empty when
    // there is none.
    fs::path unwritable_folder() const
    {
        const auto refuses = [](const fs::path& folder) {
            const fs::path probe = folder / "probe";
            const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                ::unlink(probe.c_str());
                return false;
            }
            return errno == EACCES;
        };
        const fs::path own = m_home.path() / "read only";
        fs::create_directories(own);
        ::chmod(own.c_str(), 0555);
        if (refuses(own))
            return own;
        if (refuses("/sys"))
            return "/sys";
        return {};
    }

    corvanta::testing::TempHome m_home;
    events::EventBus m_bus;
    devices::SettingsAccessor m_settings;
    std::unique_ptr<devices::DeviceManager> m_devices;
    keyboard::KeyboardManager m_keyboard{m_bus, std::make_shared<corvanta::testing::FakeKeyHook>()};
    std::unique_ptr<web::WebHost> m_web;
    std::string m_origin;
    std::shared_ptr<platform::WindowHost> m_host;
    std::shared_ptr<testing::FakePageServices> m_fakes;
    std::shared_ptr<PageApi> m_api;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Answer> m_answers;
    std::vector<platform::SaveDialogShown> m_shown;
    std::vector<std::string> m_reports;
    std::size_t m_read = 0;
};

// Each file-making control, pressed three times: cancelled (nothing written,
// nothing said), saved where the dialog proposed, and saved into a folder
// that does not exist (the reason shown).
TEST_F(WindowDownloadsTest, sticker_sheet_and_rules_pack_are_saved_where_the_dialog_says)
{
    struct Case {
        const char* route;
        std::string press;   // script that starts the export
        std::regex name;     // the name the dialog proposes
        std::string head;    // the file's first bytes
        std::string failure; // what the notice of the save into no folder holds
    };
    const std::vector<Case> cases{
        {"/keypad_stickers",
            "document.getElementById('export-format').value = 'pdf';" + press("export-sheet"),
            std::regex("Hall_sheet\\.pdf"), "%PDF",
            "notice: Could not save the file: " + std::string(std::strerror(ENOENT))},
        {"/rules", press("export-pack"), std::regex("tarnwick_rules_\\d{8}_\\d{6}\\.twpack"), "", "no such folder"},
    };
    const fs::path home = m_home.path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        answer_with({cancel, save_as_proposed, save_nowhere});
        const std::size_t dialogs_before = shown().size();
        std::vector<std::string> after_cancel_and_save;
        std::vector<std::string> after_failure;
        run_window(c.route, [&](platform::WindowId window) {
            m_host->evaluate_script(window, c.press);
            // The cancelled one says nothing: the first notice is the save's.
            m_host->evaluate_script(window, c.press);
            after_cancel_and_save = wait_for_report("notice: Saved to ");
            m_host->evaluate_script(window, c.press);
            after_failure = wait_for_report("notice: Could not save the file: ");
        });

        const auto dialogs = shown();
        ASSERT_EQ(dialogs.size(), dialogs_before + 3);
        for (std::size_t i = dialogs_before; i < dialogs.size(); ++i) {
            // No download folder is set up in the test's home: the home it is.
            EXPECT_EQ(dialogs[i].folder, home.string());
            EXPECT_TRUE(std::regex_match(dialogs[i].setup.suggested_name, c.name)) << dialogs[i].setup.suggested_name;
        }
        const fs::path saved = home / dialogs[dialogs_before + 1].setup.suggested_name;
        ASSERT_TRUE(fs::is_regular_file(saved));
        EXPECT_GT(fs::file_size(saved), 0u);
        EXPECT_EQ(head_of(saved, c.head.size()), c.head);
        EXPECT_EQ(after_cancel_and_save, std::vector<std::string>{"notice: Saved to " + saved.string()});
        ASSERT_EQ(after_failure.size(), 1u);
        EXPECT_NE(after_failure[0].find(c.failure), std::string::npos) << after_failure[0];
        EXPECT_FALSE(fs::exists(home / "no such folder"));
        fs::remove(saved);
    }
}

// On a German page the dialog has its German title and buttons, and a sheet
// saved into a folder the system refuses ends in the German notice around
// the system's own reason; nothing is written.
TEST_F(WindowDownloadsTest, a_refused_save_tells_the_systems_reason_in_the_pages_language)
{
    const fs::path folder = unwritable_folder();
    if (folder.empty())
        GTEST_SKIP() << "no folder on this machine refuses this user a new file";
    // The data folder outlives the test: the language goes back afterwards.
    struct PageLanguage {
        explicit PageLanguage(const std::string& language) { set(language); }
        ~PageLanguage() { set("en"); }
        static void set(const std::string& language)
        {
            auto settings = data::AppSettings::load();
            settings.language = language;
            settings.save();
        }
    } const german("de");

    answer_with({[&](const platform::SaveDialogShown& shown) -> std::optional<std::string> {
        return (folder / shown.setup.suggested_name).string();
    }});
    std::vector<std::string> reports;
    run_window("/keypad_stickers", [&](platform::WindowId window) {
        m_host->evaluate_script(window, press("export-sheet"));
        reports = wait_for_report("notice: Die Datei konnte nicht gespeichert werden: ");
    });

    const auto dialogs = shown();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Datei speichern");
    std::vector<std::string> failures;
    for (const auto& report : reports)
        if (report != "notice: Wird exportiert…")
            failures.push_back(report);
    EXPECT_EQ(failures, std::vector<std::string>{"notice: Die Datei konnte nicht gespeichert werden: "
                            + std::string(std::strerror(EACCES))});
    EXPECT_FALSE(fs::exists(folder / dialogs[0].setup.suggested_name));
}

} // namespace
} // namespace corvanta::ui
