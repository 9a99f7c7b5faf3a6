/*
 * Hands each kind of shipped media, with its folder and accepted extensions, to sync_bundled_dir.
 * The overloads that take no folder resolve the shipped one on each call and forward to the other.
 */
#include "media/seed_media.h"

namespace corvanta::media {

void seed_default_audio_files(const LineWriter& log) { seed_default_audio_files(log, ShippedFolders::resolve().sounds); }

void seed_default_audio_files(const LineWriter& log, const std::filesystem::path& folder)
{
    sync_bundled_dir(MediaKind::Audio, folder, ALLOWED_AUDIO_EXTENSIONS, log);
}

void seed_default_image_files(const LineWriter& log) { seed_default_image_files(log, ShippedFolders::resolve().images); }

void seed_default_image_files(const LineWriter& log, const std::filesystem::path& folder)
{
    sync_bundled_dir(MediaKind::Image, folder, ALLOWED_IMAGE_EXTENSIONS, log);
}

} // namespace corvanta::media
