/*
 * Moves the manager from stopped to started and back behind an AudioSoundPlayer built beforehand,
 * and expects the player's answers to change with it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "audio/audio_manager.h"
#include "fakes/fake_audio_output.h"
#include "rules/audio_sound_player.h"
#include "support/fake_clock.h"

namespace corvanta::rules {
namespace {

// The engine sees the playback manager's own state and answers through it.
TEST(AudioSoundPlayerTest, follows_the_playback_manager_it_wraps)
{
    auto manager = std::make_shared<audio::AudioManager>(std::make_shared<corvanta::testing::FakeAudioOutput>(),
                                                         std::make_shared<corvanta::testing::FakeClock>());
    AudioSoundPlayer player(manager);
    EXPECT_FALSE(player.is_running());
    EXPECT_FALSE(player.play_sound("00000000-0000-4000-8000-000000000000", false)); // stopped: refused

    manager->start();
    EXPECT_TRUE(player.is_running());
    manager->stop();
    EXPECT_FALSE(player.is_running());

    // Without a manager the player has nothing to ask, so both calls must answer false instead of
    // reaching through the null pointer.
    AudioSoundPlayer none(nullptr);
    EXPECT_FALSE(none.is_running());
    EXPECT_FALSE(none.play_sound("00000000-0000-4000-8000-000000000000", true));
}

} // namespace
} // namespace corvanta::rules
