// Process entry of the hub.
#include <string>

#include "core/app_info.h"
#include "core/key_store.h"
#include "media/startup_database.h"
#include "util/console.h"
#include "util/process_exit.h"

int main()
{
    using namespace corvanta;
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
