#pragma once
// First-run seeding of the shipped media: the folder sync of
// media/asset_sync.h for one folder, outside any transaction of its own, so
// what was stored before a failure stays (the next start's refresh completes
// the set). Called by the start-up database command on the start that creates
// the database, sounds first.
#include "media/asset_sync.h"

namespace corvanta::media {

// assets/soundfiles into the sound records (default: the shipped folder).
void seed_default_audio_files(const LineWriter& log = {});
void seed_default_audio_files(const LineWriter& log, const std::filesystem::path& folder);
// assets/images into the picture records.
void seed_default_image_files(const LineWriter& log = {});
void seed_default_image_files(const LineWriter& log, const std::filesystem::path& folder);

} // namespace corvanta::media
