#include "audio/audio_manager.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "audio/sound_file.h"
#include "core/clock.h"
#include "core/logger.h"
#include "data/media_records.h"
#include "platform/audio_output.h"
#include "util/manual_reset_event.h"
#include "util/value.h"

namespace corvanta::audio {

// One accepted request. Shared by the queue (or the current slot) and every
// caller waiting on it.
struct AudioManager::Request {
    explicit Request(std::string p)
        : path(std::move(p))
    {
    }
    const std::string path;
    util::ManualResetEvent started; // set once its sound sounds, and when the request ends
    util::ManualResetEvent done;    // set once the request has ended
    std::string failure;            // why it did not play; empty when it did (guarded by Shared::mutex)
};

namespace {

constexpr const char* CLASS_NAME = "AudioManager";
constexpr const char* WORKER_NAME = "AudioPlaybackWorker";

using RequestPtr = std::shared_ptr<AudioManager::Request>;

// What the last open of the output told.
enum class OutputState { UNKNOWN, OPENED, FAILED };

// The trial open asks for the format uploads are converted to.
constexpr platform::AudioFormat TRIAL_FORMAT{1, 48000};

// One run of the player, from start() to stop(). A new start() makes a new
// run, so a worker let go by a slow stop keeps seeing its own run stopped and
// can never reach the queue or the device of a later one.
struct Run {
    // Guarded by Shared::mutex (`stopped` is also read without it).
    std::atomic<bool> stopped{false};
    std::deque<RequestPtr> queue; // never holds the current request
    RequestPtr current;           // playing or about to play
    bool restart_requested = false;

    // The device of the sound now playing. Taken after Shared::mutex when both are held.
    std::mutex device_mutex;
    std::unique_ptr<platform::AudioDevice> device;

    void close_device()
    {
        std::lock_guard lock(device_mutex);
        if (device) {
            device->close();
            device.reset();
        }
    }

    // Keeps and starts `fresh`, unless this run has stopped meanwhile: then the
    // device is closed unstarted and the answer is false.
    bool start_device(std::unique_ptr<platform::AudioDevice> fresh)
    {
        std::lock_guard lock(device_mutex);
        if (stopped.load()) {
            fresh->close();
            return false;
        }
        device = std::move(fresh);
        device->start();
        return true;
    }
};
using RunPtr = std::shared_ptr<Run>;

} // namespace

struct AudioManager::Shared {
    std::shared_ptr<platform::AudioOutput> output;
    std::shared_ptr<const core::Clock> clock;
    std::shared_ptr<spdlog::logger> logger = core::get_logger(CLASS_NAME);

    std::mutex mutex;
    std::condition_variable changed; // a request arrived, restarted or ended; or a stop
    RunPtr run;                      // the current run; none while stopped
    std::atomic<OutputState> output_state{OutputState::UNKNOWN};
    std::mutex trial_mutex; // one trial open at a time

    // Records the outcome of an open; answers what was known before.
    OutputState note_open(bool opened)
    {
        return output_state.exchange(opened ? OutputState::OPENED : OutputState::FAILED);
    }

    // Opens the output and closes it again unstarted; false when it cannot be opened.
    bool try_output()
    {
        std::lock_guard lock(trial_mutex);
        if (output_state.load() == OutputState::OPENED)
            return true; // a sound opened it meanwhile
        try {
            auto device = output->open(TRIAL_FORMAT, [](std::int16_t*, std::size_t) { return std::size_t{0}; });
            device->close();
        } catch (const platform::AudioOutputError& error) {
            // Said once, not at every look while the output stays away.
            if (note_open(false) != OutputState::FAILED)
                logger->warn("No audio output: {}", error.what());
            return false;
        }
        note_open(true);
        return true;
    }

    // The worker's body.
    void serve(const RunPtr& run_ptr)
    {
        Run& r = *run_ptr;
        for (;;) {
            RequestPtr selected = select(r);
            if (!selected)
                return;
            std::string failure;
            for (;;) {
                if (r.stopped.load())
                    break;
                failure.clear();
                if (play_once(r, *selected, failure))
                    break;
                std::lock_guard lock(mutex);
                if (r.restart_requested && r.current == selected && !r.stopped.load()) {
                    r.restart_requested = false;
                    continue; // from the beginning again
                }
                break;
            }
            std::lock_guard lock(mutex);
            selected->failure = std::move(failure);
            selected->started.set();
            selected->done.set();
            if (r.current == selected) {
                r.current.reset();
                r.restart_requested = false; // a restart that came as the sound ended has nothing left to restart
            }
            changed.notify_all();
        }
    }

    // The next request to play, or none when the run is over.
    RequestPtr select(Run& r)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (r.stopped.load() && !r.current && r.queue.empty()) {
                r.close_device();
                return nullptr;
            }
            if (r.restart_requested && r.current) {
                r.restart_requested = false;
                if (!r.stopped.load())
                    return r.current;
                r.close_device();
                r.current->started.set();
                r.current->done.set();
                r.current.reset();
                continue;
            }
            if (!r.current && !r.queue.empty()) {
                r.current = std::move(r.queue.front());
                r.queue.pop_front();
            }
            if (r.current)
                return r.current;
            // Idle: every request, restart and stop notifies `changed` under
            // the lock, so the worker sleeps until one comes instead of polling.
            changed.wait(lock);
        }
    }

    // Plays the request's sound once; true when it sounded for its whole
    // duration. A sound that could not play leaves the logged reason in
    // `failure`; one cut short leaves it empty.
    bool play_once(Run& r, Request& request, std::string& failure)
    {
        const std::string& path = request.path;
        SoundInfo info;
        try {
            info = read_sound_info(path);
        } catch (const std::exception& error) {
            // A decoder refusal, but also a file gone since it was accepted: this request ends, the worker goes on.
            failure = fmt::format("Failed to get file info for {}: {}", path, error.what());
            logger->warn("{}", failure);
            return false;
        }
        try {
            r.close_device();
            auto stream = std::make_shared<SoundStream>(path);
            std::unique_ptr<platform::AudioDevice> device;
            try {
                device = output->open({info.channels, info.sample_rate},
                    [stream](std::int16_t* out, std::size_t frames) { return stream->read(out, frames); });
            } catch (const platform::AudioOutputError&) {
                note_open(false); // the sound's own failure below says why
                throw;
            }
            const auto deadline = clock->monotonic_now()
                + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(info.duration_seconds()));
            if (!r.start_device(std::move(device)))
                return false;
            note_open(true);
            request.started.set();
            const bool completed = wait_until(r, deadline);
            r.close_device();
            return completed;
        } catch (const std::exception& error) {
            failure = fmt::format("Playback failed: {}", error.what());
            logger->warn("{}", failure);
            r.close_device();
            return false;
        }
    }

    // Waits for the end of the sound; false when a restart or a stop cuts it short.
    bool wait_until(Run& r, core::MonotonicTime deadline)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (r.restart_requested || r.stopped.load())
                return false;
            const auto remaining = deadline - clock->monotonic_now();
            if (remaining <= remaining.zero())
                return true;
            changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(SLEEP_POLL, remaining));
        }
    }
};

AudioManager::AudioManager()
    : AudioManager(platform::make_sdl_audio_output(),
                   std::shared_ptr<const core::Clock>(&core::SystemClock::instance(), [](const core::Clock*) {}))
{
}

AudioManager::AudioManager(std::shared_ptr<platform::AudioOutput> output, std::shared_ptr<const core::Clock> clock,
                           std::chrono::milliseconds stop_timeout)
    : BaseManager(CLASS_NAME)
    , m_shared(std::make_shared<Shared>())
    , m_stop_timeout(stop_timeout)
{
    m_shared->output = std::move(output);
    m_shared->clock = std::move(clock);
}

AudioManager::~AudioManager() { stop(); }

void AudioManager::start()
{
    if (running())
        return;
    BaseManager::start();
    {
        std::lock_guard lock(m_shared->mutex);
        auto run = std::make_shared<Run>();
        m_shared->run = run;
        m_worker.start(WORKER_NAME, [shared = m_shared, run](util::StopToken) { shared->serve(run); });
    }
    logger().info("AudioManager started");
}

void AudioManager::stop()
{
    if (!running())
        return;
    RunPtr run;
    {
        std::lock_guard lock(m_shared->mutex);
        BaseManager::stop();
        run = std::exchange(m_shared->run, nullptr);
        if (run) {
            run->stopped.store(true);
            // Everyone blocked on a dropped sound is released as well.
            for (const auto& request : run->queue) {
                request->started.set();
                request->done.set();
            }
            run->queue.clear();
            run->restart_requested = true;
            if (run->current) {
                run->current->started.set();
                run->current->done.set();
            }
        }
        m_shared->changed.notify_all();
    }
    m_worker.join_for(m_stop_timeout); // a worker still busy is let go; it ends at its next check
    if (run) {
        std::lock_guard lock(m_shared->mutex);
        run->close_device();
        run->current.reset();
    }
    logger().info("AudioManager stopped");
}

bool AudioManager::play_sound(const std::string& audio_id, bool blocking)
{
    if (!running()) {
        logger().warn("AudioManager not running, cannot play sound");
        return false;
    }
    std::optional<data::AudioFile> record;
    try {
        record = data::AudioFile::find(audio_id);
    } catch (const std::invalid_argument&) {
        logger().warn("Invalid audio id: {}", util::repr_string(audio_id));
        return false;
    }
    if (!record) {
        logger().warn("AudioFile {} not found", audio_id);
        return false;
    }
    std::filesystem::path path;
    try {
        path = record->file_path();
    } catch (const std::exception& error) {
        logger().warn("Could not resolve path for AudioFile {}: {}", audio_id, error.what());
        return false;
    }
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) {
        logger().warn("{} does not exist", path.string());
        return false;
    }
    try {
        read_sound_info(path);
    } catch (const DecodeError& error) {
        logger().warn("Failed to get file info for {}: {}", path.string(), error.what());
        return false;
    }
    bool queued = false;
    const RequestPtr request = submit(path.string(), &queued);
    if (!request)
        return false;
    if (blocking)
        request->done.wait();
    else if (!queued)
        request->started.wait_for(START_WAIT);
    std::string failure;
    {
        std::lock_guard lock(m_shared->mutex);
        failure = request->failure;
    }
    if (!failure.empty())
        throw PlaybackError(failure);
    return true;
}

bool AudioManager::submit_play(const std::string& path, bool blocking)
{
    const RequestPtr request = submit(path);
    if (!request)
        return false;
    if (blocking)
        request->done.wait();
    return true;
}

bool AudioManager::output_unavailable() const
{
    if (m_shared->output_state.load() == OutputState::OPENED)
        return false;
    return !m_shared->try_output();
}

std::shared_ptr<AudioManager::Request> AudioManager::submit(const std::string& path, bool* queued)
{
    auto request = std::make_shared<Request>(path);
    RequestPtr wait_on;
    {
        std::lock_guard lock(m_shared->mutex);
        const RunPtr& run = m_shared->run;
        if (!run || run->stopped.load())
            return nullptr;
        auto& log = *m_shared->logger;
        const bool busy = run->current || !run->queue.empty();
        const auto waiting = std::find_if(run->queue.begin(), run->queue.end(),
            [&](const RequestPtr& waiting) { return waiting->path == path; });
        if (run->current && run->current->path == path) {
            log.debug("Restarting same sound: {}", path);
            run->restart_requested = true;
            m_shared->changed.notify_all();
            wait_on = run->current;
        } else if (waiting != run->queue.end()) {
            log.debug("Skipped duplicate queue entry: {}", path);
            wait_on = *waiting;
            if (queued)
                *queued = true;
        } else if (busy) {
            run->queue.push_back(request);
            if (queued)
                *queued = true;
            log.debug("Queued: {} (depth={})", path, run->queue.size());
            m_shared->changed.notify_all();
            wait_on = request;
        } else {
            run->current = request;
            log.debug("Playing: {}", path);
            m_shared->changed.notify_all();
            wait_on = request;
        }
    }
    return wait_on;
}

} // namespace corvanta::audio
