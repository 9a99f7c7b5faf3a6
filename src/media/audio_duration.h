#pragma once
// The playing time of a sound file, read from its header through libsndfile
// (WAV, FLAC, Ogg Vorbis, MP3 …; not AAC/M4A, which therefore have none).
// Thread-safe: every call opens its own handle.
#include <chrono>
#include <filesystem>
#include <optional>

namespace corvanta::media {

// The duration (fraction of a second included, to the microsecond), or none
// when the file cannot be read as audio; then the warning
// "Failed to get duration from <path>: <error>" goes to "audio_logger". Never throws.
std::optional<std::chrono::microseconds> duration_from_path(const std::filesystem::path& path);

// Makes duration_from_path the reader that AudioFile::save measures with.
void install_duration_reader();

} // namespace corvanta::media
