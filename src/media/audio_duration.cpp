/*
 * Divides the frame count by the sample rate that libsndfile reports on opening; failures are
 * thrown and caught within the one function, which the data layer receives as a callback.
 */
#include "media/audio_duration.h"

#include <sndfile.h>

#include <exception>
#include <string>

#include "core/logger.h"
#include "data/media_records.h"
#include "util/numeric.h"

namespace corvanta::media {

std::optional<std::chrono::microseconds> duration_from_path(const std::filesystem::path& path)
{
    try {
        SF_INFO info{};
        SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &info);
        if (!handle)
            throw std::runtime_error(sf_strerror(nullptr));
        // Closed before the rate check, whose throw would otherwise leak the handle; info stays
        // readable.
        sf_close(handle);
        if (info.samplerate <= 0)
            throw std::runtime_error("invalid sample rate");
        const double seconds = static_cast<double>(info.frames) / info.samplerate;
        // 44101 frames at 44100 Hz make about 1000022.68, which rounds to 1000023 microseconds.
        return std::chrono::microseconds{util::round_half_even_to_int(seconds * 1e6)};
    } catch (const std::exception& error) {
        core::get_logger("audio_logger")->warn("Failed to get duration from {}: {}", path.string(), error.what());
        return std::nullopt;
    }
}

void install_duration_reader() { data::set_duration_reader(&duration_from_path); }

} // namespace corvanta::media
