// Process entry of the hub.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/desktop_window.h"
#include "app/shutdown_signals.h"
#include "app/window_opener.h"
#include "cloud/app_update.h"
#include "core/app_info.h"
#include "core/key_store.h"
#include "core/paths.h"
#include "core/start_trace.h"
#include "media/asset_catalog.h"
#include "lan/lan_firewall.h"
#include "lan/phone_api.h"
#include "media/startup_database.h"
#include "net/system_trust.h"
#include "util/console.h"
#include "util/named_thread.h"
#include "util/process_exit.h"
#include "views/catalog_views.h"
#include "views/hue_search_views.h"
#include "views/media_views.h"
#include "views/pack_views.h"
#include "views/room_pages.h"
#include "views/rule_pages.h"
#include "views/settings_views.h"
#include "views/sticker_export_views.h"
#include "views/sticker_views.h"
#include "web/i18n/request_language.h"
#include "web/i18n/translator.h"
#include "web/pages/page_views.h"
#include "web/web_host.h"

namespace {

// One line on the standard error, then the process ends with status 1.
[[noreturn]] void fail(const std::string& reason)
{
    const std::string line = "Fatal error: " + reason + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    corvanta::util::exit_process(1);
}

} // namespace

int main()
{
    using namespace corvanta;
    core::mark_start_step("main");
    // Before any thread exists, so that only the watcher below takes them.
    app::block_shutdown_signals();

    // The desktop window; tests run without one.
    std::shared_ptr<app::WindowOpener> window = app::select_window_opener(std::make_unique<app::DesktopWindow>());
    if (!window)
        fail("no desktop window host is available");
    // SIGINT and SIGTERM close the window, which runs the ordered shut-down;
    // one that comes during start-up makes the window close as soon as it opens.
    app::ShutdownSignalWatcher signals([window](int) { window->close(); });
    // The system's certificate authorities, which the first page needs (it asks
    // the release feed), read beside the whole start. Not waited for; a run
    // still going at the end is let go.
    util::NamedThread trust_warmup("trust-warmup", [](util::StopToken) {
        net::preload_system_trust();
        core::mark_start_step("certificate store read");
    });

    try {
        // The local web server's port is chosen first, by binding it, and held.
        web::WebHostConfig web_config = web::WebHostConfig::defaults();
        // The pages that tell of a newer release read the real feed.
        for (auto& [route, view] : web::page_views(web_config.settings, [] { return cloud::get_app_update_info(); }))
            web_config.views.insert_or_assign(route, std::move(view));
        web_config.views.merge(views::pack_views());
        web_config.views.merge(views::rule_page_views());
        web_config.views.merge(views::sticker_export_views());
        web_config.views.merge(views::sticker_views());
        web_config.views.merge(views::catalog_views());
        web_config.views.merge(views::media_views(web_config.settings));
        web_config.views.merge(views::settings_views(
            web_config.settings, {.update_check = [] { return cloud::get_app_update_info(); }}));
        web_config.views.merge(views::hue_search_views());
        web_config.views.merge(lan::phone_views());
        web_config.views.merge(views::room_page_views(web_config.settings));
        web_config.ensure_firewall = lan::ensure_firewall_for_web_host;
        std::unique_ptr<web::WebHost> web_host = std::make_unique<web::WebHost>(std::move(web_config));
        core::mark_start_step("UI port bound");
        // A second instance finds the LAN port taken and ends here, before it
        // touches the data folder or starts anything.
        if (const std::string problem = app::lan_port_problem(web::LAN_HOST, web::LAN_PORT); !problem.empty())
            fail(problem);
        core::mark_start_step("LAN port checked");
        // The credential store is chosen before anything can touch a sealed field.
        core::configure_credential_backend();
        core::mark_start_step("credential store chosen");
        // Creates or migrates the database and keeps the shipped assets current;
        // runs before logging is configured and never stops the start.
        media::setup_database();
        core::mark_start_step("database ready");
        // One refresh of the asset catalog cache, not waited for; a run still
        // going at the end is let go.
        util::NamedThread catalog_sync("asset-catalog-sync", [](util::StopToken) {
            media::sync_asset_catalog();
            core::mark_start_step("asset catalog synced");
        });

        // What the first page would otherwise wait for, read beside the rest
        // of the start: the translation catalogue of the stored language. Not
        // waited for; a run still going at the end is let go.
        util::NamedThread page_warmup("page-warmup", [](util::StopToken) {
            try {
                // Never the one to create the database file: a missing one
                // means no window opens.
                if (core::database_exists())
                    web::i18n::shipped_catalogues().translator(web::i18n::stored_interface_language());
            } catch (const std::exception&) {
                // The page reads the language itself and reports what fails.
            }
            core::mark_start_step("page warm-up done");
        });

        util::console_line(std::string(core::APP_NAME) + " " + core::VERSION);
        util::console_line("Data folder: " + core::BACKEND_PATH().string());

        app::run_full_application(*web_host, *window);
    } catch (const std::exception& error) {
        fail(error.what());
    }
    // Ends through the exit hooks: the logs are flushed and the database's
    // write-ahead log is folded into db.sqlite3 (data/database.h).
    util::exit_process(0);
}
