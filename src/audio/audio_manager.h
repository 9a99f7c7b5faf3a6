#pragma once
// The hub's sound player. Plays the sound files of the media library one after
// another on the PC's default output, from one worker thread
// ("AudioPlaybackWorker"), each on a device opened for that sound alone in the
// file's own channel count and sample rate. A sound lasts its nominal duration
// as the decoder reports it.
//
// Requests, identified by the file's path:
//   - on an idle player the sound plays at once;
//   - while a sound plays, a request for another one waits in a first-in,
//     first-out queue;
//   - a request for the sound now playing restarts it from its beginning;
//   - a request for a sound already waiting is not queued again.
// A blocking request returns once the sound it joined has ended: played to its
// end, cut short by stop() or failed to play. stop() drops the waiting sounds
// unplayed and releases everyone blocked on them or on the current sound.
//
// The output is opened lazily, for the first sound; an output that cannot be
// opened (no sound card) is a logged failure of that sound. play_sound() tells
// its caller (PlaybackError); submit_play() keeps to the queue rules alone.
// Whether there is an output at all is known before any sound: asking
// output_unavailable() tries one.
//
// Threads: play_sound() and submit_play() may be called from any thread, also
// from several at once; start() and stop() are not called concurrently with
// each other (BaseManager). A worker left behind by a stop that timed out ends
// at its next check and never touches a later run's queue or device.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/base_manager.h"
#include "util/named_thread.h"

namespace corvanta::core {
class Clock;
}
namespace corvanta::platform {
class AudioOutput;
}

namespace corvanta::audio {

// An accepted sound that did not play: what() is the logged reason
// ("Playback failed: no audio device: …").
class PlaybackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioManager final : public core::BaseManager {
public:
    struct Request; // one accepted request; its make-up is the player's own
    // The longest single wait of the worker while a sound plays: a stop or a
    // restart takes effect within about this long even without a signal.
    // Idle, the worker waits for a request, a restart or a stop.
    static constexpr std::chrono::milliseconds SLEEP_POLL{50};
    // How long stop() waits for the worker.
    static constexpr std::chrono::seconds STOP_TIMEOUT{2};
    // How long a request of play_sound() without `blocking` that plays at
    // once waits for its sound to begin (or fail) before it answers.
    static constexpr std::chrono::seconds START_WAIT{5};

    // Plays on SDL's default output, timing sounds on the system clock.
    AudioManager();
    // Plays on `output` and times sounds on `clock`'s monotonic time; stop()
    // waits `stop_timeout` for the worker (tests).
    AudioManager(std::shared_ptr<platform::AudioOutput> output, std::shared_ptr<const core::Clock> clock,
                 std::chrono::milliseconds stop_timeout = STOP_TIMEOUT);
    // Stops the player if it runs.
    ~AudioManager() override;

    void start() override;
    void stop() override;

    // Plays the sound of the media library's AudioFile whose id is `audio_id`.
    // False, with a warning on the "AudioManager" logger, when the sound is
    // refused: the player is stopped, the id is malformed or names no record,
    // the record's file cannot be found or the decoder cannot read it. True
    // when accepted: a sound that plays at once once it sounds (or after
    // START_WAIT), one queued behind other sounds at once, without waiting
    // for its turn; with `blocking` only once the request has ended. Throws
    // PlaybackError when a sound it waited for could not be played (no
    // output device, a file the decoder no longer reads). Database failures and other
    // unexpected errors are thrown as they are.
    bool play_sound(const std::string& audio_id, bool blocking = false);

    // The queue rules for the file at `path` (absolute; compared as text).
    // False only when the player is stopped; a sound that then fails to play
    // still answers true.
    bool submit_play(const std::string& path, bool blocking = false);

    // Any thread, running or not: true when the output cannot be opened (no
    // device to play on). Answers from the last open while it succeeded;
    // before any open, or while the last one failed, first tries a trial open
    // (a device opened and closed again without being started, so nothing
    // sounds), so the answer holds from the first call on and turns false
    // once a device is there again.
    bool output_unavailable() const;

private:
    struct Shared; // the lock, the current run and the outside parts, shared with the worker

    // Applies the queue rules to `path`: the request to wait on, or none when
    // the player is stopped. `queued` (if given) is set when that request
    // waits in the queue behind other sounds.
    std::shared_ptr<Request> submit(const std::string& path, bool* queued = nullptr);

    std::shared_ptr<Shared> m_shared;
    std::chrono::milliseconds m_stop_timeout;
    util::NamedThread m_worker;
};

} // namespace corvanta::audio
