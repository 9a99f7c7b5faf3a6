/*
 * Wraps libsndfile for two uses: reading a file's header facts, and decoding its samples piece by
 * piece. Both go through open_sound, which sorts failures into exception types, and info_of, which
 * turns the library's format word into plain flags. Only SoundStream keeps the file open, in a
 * Handle that closes it.
 */
#include "audio/sound_file.h"

#include <sndfile.h>

#include <string>

namespace corvanta::audio {

namespace {

// Opens `path` for reading, throwing the error class the failure belongs to.
SNDFILE* open_sound(const std::filesystem::path& path, SF_INFO& info)
{
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // No handle exists after a failed open, so the null argument asks for the library's own
        // last error.
        const int code = sf_error(nullptr);
        std::string text = sf_strerror(nullptr);
        if (code == SF_ERR_SYSTEM)
            throw std::runtime_error(text);
        throw DecodeError(text);
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(file);
        throw DecodeError("invalid sample rate or channel count");
    }
    return file;
}

SoundInfo info_of(const SF_INFO& info)
{
    SoundInfo result;
    result.channels = info.channels;
    result.sample_rate = info.samplerate;
    result.frames = info.frames;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    result.wav = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX;
    // The container plays no part: a 16-bit FLAC sets this too, while wav stays false.
    result.signed_16bit = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    return result;
}

} // namespace

double SoundInfo::duration_seconds() const
{
    return sample_rate > 0 ? static_cast<double>(frames) / sample_rate : 0.0;
}

SoundInfo read_sound_info(const std::filesystem::path& path)
{
    SF_INFO info;
    SNDFILE* file = open_sound(path, info);
    sf_close(file);
    return info_of(info);
}

struct SoundStream::Handle {
    SNDFILE* file = nullptr;
    ~Handle()
    {
        if (file)
            sf_close(file);
    }
};

SoundStream::SoundStream(const std::filesystem::path& path)
    : m_handle(std::make_unique<Handle>())
{
    SF_INFO info;
    m_handle->file = open_sound(path, info);
    m_info = info_of(info);
}

// Defaulted here because unique_ptr needs the complete Handle to delete it.
SoundStream::~SoundStream() = default;

std::size_t SoundStream::read(std::int16_t* out, std::size_t frames)
{
    // Counts frames, not samples: 1024 stereo frames need room for 2048 values in out.
    const sf_count_t got = sf_readf_short(m_handle->file, out, static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

} // namespace corvanta::audio
