// Process entry of the hub.
#include <memory>
#include <string>

#include "core/app_info.h"
#include "core/key_store.h"
#include "media/startup_database.h"
#include "util/console.h"
#include "util/process_exit.h"
#include "web/web_host.h"

int main()
{
    using namespace corvanta;
    // The local web server's port is chosen first, by binding it, and held;
    // when every port is taken the program says so and ends here.
    std::unique_ptr<web::WebHost> web_host;
    try {
        web_host = std::make_unique<web::WebHost>(web::WebHostConfig::defaults());
    } catch (const web::NoFreeUiPortError& error) {
        util::console_line(error.what());
        util::exit_process(1);
    }
    // The credential store is chosen before anything can touch a sealed field.
    core::configure_credential_backend();
    // Creates or migrates the database and keeps the shipped assets current;
    // runs before logging is configured and never stops the start.
    media::setup_database();

    util::console_line(std::string(core::APP_NAME) + " " + core::VERSION);
    util::console_line("Data folder: " + core::BACKEND_PATH().string());
    // Ends through the exit hooks: the logs are flushed and the database's
    // write-ahead log is folded into db.sqlite3 (data/database.h).
    util::exit_process(0);
}
