// corvanta_setup_db: runs the start-up database command against the data
// folder (HOME/.config/Tarnwick Corvanta), as the program does when it starts.
// Exit status 0 when the command succeeded, 1 otherwise.
#include "core/key_store.h"
#include "media/startup_database.h"
#include "util/process_exit.h"

int main()
{
    corvanta::core::configure_credential_backend();
    bool ok = corvanta::media::setup_database();
    // The exit hooks leave db.sqlite3 complete without its -wal file.
    corvanta::util::exit_process(ok ? 0 : 1);
}
