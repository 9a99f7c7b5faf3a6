#pragma once
// The sound playback the rules engine's audio action needs: the process's one
// playback manager seen through a small interface, so that the engine does not
// depend on the audio subsystem and its tests can play without a device.
//
// Threads: both calls may be made from any thread, also from several at once.
// play_sound blocks; callers on the shared asynchronous loop hand it to a
// worker thread.
#include <string>

namespace corvanta::rules {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    // Whether the player is started and accepts sounds.
    virtual bool is_running() const = 0;

    // Plays the sound file whose record has the id `audio_id`. False when the
    // sound is refused (player stopped, no such record, unreadable file),
    // true when accepted. With `blocking` the call returns only once the
    // accepted sound has ended (played to its end or cut short). An accepted
    // sound that could not play (no output device) throws with the reason, as
    // do other failures.
    virtual bool play_sound(const std::string& audio_id, bool blocking) = 0;

    // Whether the last attempt to open the sound output failed (no device to
    // play on): why a sound that was not played failed. False when unknown.
    virtual bool output_unavailable() const { return false; }
};

} // namespace corvanta::rules
