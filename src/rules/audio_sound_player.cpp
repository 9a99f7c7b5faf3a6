/*
 * Forwards the rules engine's sound calls to a shared audio manager. Without a manager each query
 * or play request answers false, so output_unavailable does not report a missing manager.
 */
#include "rules/audio_sound_player.h"

#include <utility>

#include "audio/audio_manager.h"

namespace corvanta::rules {

AudioSoundPlayer::AudioSoundPlayer(std::shared_ptr<audio::AudioManager> manager)
    : m_manager(std::move(manager))
{
}

bool AudioSoundPlayer::is_running() const
{
    return m_manager && m_manager->running();
}

bool AudioSoundPlayer::play_sound(const std::string& audio_id, bool blocking)
{
    return m_manager && m_manager->play_sound(audio_id, blocking);
}

bool AudioSoundPlayer::output_unavailable() const
{
    return m_manager && m_manager->output_unavailable();
}

} // namespace corvanta::rules
