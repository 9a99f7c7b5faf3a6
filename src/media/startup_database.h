#pragma once
// The start-up database command with the media library's part wired in: the
// first-run seeding, the shipped-asset refresh and the shipped revision. The
// program's entry calls setup_database() once, on the main thread, before
// logging is configured and before any other thread starts; the developer tool
// corvanta_setup_db runs the same.
#include <optional>

#include "data/setup_db.h"
#include "media/asset_sync.h"

namespace corvanta::media {

// The hooks of data::setup_db for the given shipped folders.
data::SetupDbHooks startup_hooks(const ShippedFolders& folders = ShippedFolders::resolve());

// Installs the duration reader, then runs data::setup_db with startup_hooks().
// Throws what the command throws.
void run_setup_db(const data::SetupDbOptions& options = {}, const std::optional<ShippedFolders>& folders = std::nullopt);

// run_setup_db(), with an error printed as the console line
// "setup_database failed: <error>" and swallowed: start-up goes on.
// Returns whether the command succeeded.
bool setup_database();

} // namespace corvanta::media
