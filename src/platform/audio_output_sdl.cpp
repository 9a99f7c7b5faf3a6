// SDL2 behind AudioOutput. SDL is confined to this file.
#include <SDL.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "platform/audio_output.h"

namespace corvanta::platform {

namespace {

// SDL's subsystem set-up is not thread-safe; every init and quit goes through here.
std::mutex& sdl_init_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// One reference on SDL's audio subsystem, taken by an output on its first open
// and shared with its devices, so the subsystem is let go only after the last
// of them has closed.
class AudioSubsystem {
public:
    AudioSubsystem()
    {
        std::lock_guard lock(sdl_init_mutex());
        // The hub keeps its own SIGINT/SIGTERM handling.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetMainReady();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            throw AudioOutputError(std::string("no audio device: ") + SDL_GetError());
    }
    ~AudioSubsystem()
    {
        std::lock_guard lock(sdl_init_mutex());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        // SDL is ours alone: with nothing left initialised, let it free what it keeps.
        if (SDL_WasInit(0) == 0)
            SDL_Quit();
    }
    AudioSubsystem(const AudioSubsystem&) = delete;
    AudioSubsystem& operator=(const AudioSubsystem&) = delete;
};

// What SDL's audio thread reads through its user-data pointer.
struct CallbackState {
    SampleSource source;
    int channels = 1;
};

void fill_buffer(void* userdata, Uint8* stream, int len)
{
    auto* state = static_cast<CallbackState*>(userdata);
    const std::size_t frame_bytes = sizeof(std::int16_t) * static_cast<std::size_t>(state->channels);
    const std::size_t frames = static_cast<std::size_t>(len) / frame_bytes;
    std::size_t filled = 0;
    try {
        filled = std::min(frames, state->source(reinterpret_cast<std::int16_t*>(stream), frames));
    } catch (...) {
        filled = 0; // a failing source plays silence; the device's owner ends the sound
    }
    std::memset(stream + filled * frame_bytes, 0, static_cast<std::size_t>(len) - filled * frame_bytes);
}

class SdlAudioDevice final : public AudioDevice {
public:
    SdlAudioDevice(std::shared_ptr<AudioSubsystem> subsystem, const AudioFormat& format, SampleSource source)
        : m_subsystem(std::move(subsystem))
        , m_state(std::make_unique<CallbackState>(CallbackState{std::move(source), format.channels}))
    {
        if (format.channels < 1 || format.channels > std::numeric_limits<Uint8>::max())
            throw AudioOutputError("unsupported channel count " + std::to_string(format.channels));
        if (format.sample_rate < 1)
            throw AudioOutputError("unsupported sample rate " + std::to_string(format.sample_rate));
        SDL_AudioSpec wanted{};
        wanted.freq = format.sample_rate;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = static_cast<Uint8>(format.channels);
        wanted.samples = 1024;
        wanted.callback = &fill_buffer;
        wanted.userdata = m_state.get();
        SDL_AudioSpec obtained{};
        // No allowed changes: SDL converts to whatever the hardware takes.
        m_id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (m_id == 0)
            throw AudioOutputError(std::string("no audio device: ") + SDL_GetError());
    }
    ~SdlAudioDevice() override { close(); }

    void start() override
    {
        if (m_id == 0)
            throw AudioOutputError("device is closed");
        SDL_PauseAudioDevice(m_id, 0);
    }

    void close() noexcept override
    {
        if (m_id == 0)
            return;
        // Returns once the audio thread has left the callback for good.
        SDL_CloseAudioDevice(m_id);
        m_id = 0;
    }

private:
    std::shared_ptr<AudioSubsystem> m_subsystem;
    std::unique_ptr<CallbackState> m_state;
    SDL_AudioDeviceID m_id = 0;
};

class SdlAudioOutput final : public AudioOutput {
public:
    std::unique_ptr<AudioDevice> open(const AudioFormat& format, SampleSource source) override
    {
        std::shared_ptr<AudioSubsystem> subsystem;
        {
            std::lock_guard lock(m_mutex);
            if (!m_subsystem)
                m_subsystem = std::make_shared<AudioSubsystem>(); // a failure is retried on the next open
            subsystem = m_subsystem;
        }
        return std::make_unique<SdlAudioDevice>(std::move(subsystem), format, std::move(source));
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<AudioSubsystem> m_subsystem;
};

} // namespace

std::shared_ptr<AudioOutput> make_sdl_audio_output() { return std::make_shared<SdlAudioOutput>(); }

} // namespace corvanta::platform
