#pragma once
// Sound files made at test time with libsndfile.
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvanta::testing {

struct SoundLayout {
    int sample_rate = 1000;
    int channels = 1;
    std::int64_t frames = 10'000;
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Sample i of every channel is marker + i % 256, so the first frame a
    // player pulls tells both the sound and where in it playback began.
    std::int16_t marker = 0;
};

inline void write_sound(const std::filesystem::path& path, const SoundLayout& layout)
{
    SF_INFO info{};
    info.samplerate = layout.sample_rate;
    info.channels = layout.channels;
    info.format = layout.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    std::vector<std::int16_t> samples(static_cast<std::size_t>(layout.frames * layout.channels));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(layout.marker + (i / static_cast<std::size_t>(layout.channels)) % 256);
    sf_writef_short(file, samples.data(), layout.frames);
    sf_close(file);
}

} // namespace corvanta::testing
