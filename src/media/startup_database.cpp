/*
 * Binds the media library's seeding and asset refresh to the shipped folders as hooks and hands
 * them to data::setup_db, with setup_database() turning a failure of that run into a console line
 * and a false result.
 */
#include "media/startup_database.h"

#include <exception>
#include <string>

#include "media/audio_duration.h"
#include "media/seed_media.h"
#include "util/console.h"

namespace corvanta::media {

data::SetupDbHooks startup_hooks(const ShippedFolders& folders)
{
    data::SetupDbHooks hooks;
    // The lambdas keep their own copies of the paths, because `folders` may be a temporary that
    // ends before the hooks are called.
    hooks.seed_audio_files = [sounds = folders.sounds](const LineWriter& log) { seed_default_audio_files(log, sounds); };
    hooks.seed_image_files = [images = folders.images](const LineWriter& log) { seed_default_image_files(log, images); };
    hooks.refresh_assets = [folders](const LineWriter& log) { refresh_assets_once(log, folders); };
    hooks.shipped_assets_revision = SHIPPED_ASSETS_REVISION;
    return hooks;
}

void run_setup_db(const data::SetupDbOptions& options, const std::optional<ShippedFolders>& folders)
{
    install_duration_reader();
    data::setup_db(startup_hooks(folders ? *folders : ShippedFolders::resolve()), options);
}

bool setup_database()
{
    // Only exceptions derived from std::exception become false; anything else still leaves the
    // function.
    try {
        run_setup_db();
        return true;
    } catch (const std::exception& error) {
        util::console_line(std::string("setup_database failed: ") + error.what());
        return false;
    }
}

} // namespace corvanta::media
