#pragma once
// Sound files through libsndfile: the facts of a file's header and a streaming
// decoder to signed 16-bit samples. Reads WAV, FLAC, Ogg Vorbis and MP3.
//
// Threads: every function and every SoundStream is independent; a stream is
// used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace corvanta::audio {

// The library cannot make sense of the file's content (unknown format,
// malformed or unsupported encoding). Other failures, such as a file that
// cannot be opened, are plain std::runtime_error.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SoundInfo {
    int channels = 0;
    int sample_rate = 0;
    std::int64_t frames = 0;
    bool wav = false;          // a RIFF WAVE file (plain or extensible)
    bool signed_16bit = false; // its samples are stored as signed 16-bit PCM

    // The nominal playing time in seconds.
    double duration_seconds() const;
};

// Reads the header of the file at `path`. Throws DecodeError or std::runtime_error.
SoundInfo read_sound_info(const std::filesystem::path& path);

// Decodes a file as it plays, never whole: interleaved signed 16-bit frames at
// the file's own channel count and sample rate.
class SoundStream {
public:
    // Throws DecodeError or std::runtime_error.
    explicit SoundStream(const std::filesystem::path& path);
    ~SoundStream();
    SoundStream(const SoundStream&) = delete;
    SoundStream& operator=(const SoundStream&) = delete;

    const SoundInfo& info() const { return m_info; }
    // Decodes up to `frames` frames into `out`; answers how many; 0 at the end.
    std::size_t read(std::int16_t* out, std::size_t frames);

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    SoundInfo m_info;
};

} // namespace corvanta::audio
