#pragma once
// The PC's default sound output. open() makes one playback device for signed
// 16-bit interleaved samples at a given channel count and sample rate; once
// started, the device pulls its samples from a source function on the output's
// own audio thread until it is closed.
//
// Threads: open() may be called from any thread; a device is driven (start,
// close) by one thread at a time. The source runs on the audio thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace corvanta::platform {

struct AudioFormat {
    int channels = 1;
    int sample_rate = 48000;
};

// Fills `out` with up to `frames` frames (each `channels` samples) and answers
// how many it filled; the rest of the buffer plays as silence. Must not block.
using SampleSource = std::function<std::size_t(std::int16_t* out, std::size_t frames)>;

// No output to play on, or the output refused the device; what() says why.
class AudioOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioDevice {
public:
    // Closes the device.
    virtual ~AudioDevice() = default;
    // Begins pulling samples. Throws AudioOutputError.
    virtual void start() = 0;
    // Stops pulling and releases the device; once it returns the source is
    // never called again. Idempotent; reports no failure.
    virtual void close() noexcept = 0;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // A new, not yet started device for `format` that plays what `source`
    // gives. Throws AudioOutputError when there is no device to open.
    virtual std::unique_ptr<AudioDevice> open(const AudioFormat& format, SampleSource source) = 0;
};

// SDL2's audio output; the SDL_AUDIODRIVER variable chooses the driver
// ("dummy" plays into nothing, for tests). Nothing is initialised before the
// first open(): a hub that never plays a sound never touches the sound system.
std::shared_ptr<AudioOutput> make_sdl_audio_output();

} // namespace corvanta::platform
