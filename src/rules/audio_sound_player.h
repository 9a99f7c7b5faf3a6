#pragma once
// The rules engine's sound player backed by the process's playback manager.
// It holds the manager shared, so a sound action running late never outlives it.
#include <memory>
#include <string>

#include "rules/sound_player.h"

namespace corvanta::audio {
class AudioManager;
}

namespace corvanta::rules {

class AudioSoundPlayer final : public SoundPlayer {
public:
    explicit AudioSoundPlayer(std::shared_ptr<audio::AudioManager> manager);

    bool is_running() const override;
    bool play_sound(const std::string& audio_id, bool blocking) override;
    bool output_unavailable() const override;

private:
    std::shared_ptr<audio::AudioManager> m_manager;
};

} // namespace corvanta::rules
