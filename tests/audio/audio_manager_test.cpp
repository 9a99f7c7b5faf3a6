#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_manager.h"
#include "audio/sound_fixtures.h"
#include "fakes/fake_audio_output.h"
#include "media/media_fixture.h"
#include "platform/audio_output.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/thread_wakeups.h"
#include "util/named_thread.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using audio::AudioManager;
using namespace std::chrono_literals;

constexpr auto SOUND_LENGTH = 10s; // every scripted sound: 10 000 frames at 1000 Hz
constexpr auto RELEASE_WAIT = 5s;  // how long a test waits for a release it expects

// A play request made on a thread of its own, for calls that block.
class BlockingCall {
public:
    BlockingCall(std::shared_ptr<AudioManager> manager, std::string path)
    {
        auto promise = std::make_shared<std::promise<bool>>();
        m_result = promise->get_future().share();
        m_thread = std::thread([manager = std::move(manager), path = std::move(path), promise] {
            promise->set_value(manager->submit_play(path, true));
        });
    }
    ~BlockingCall()
    {
        // A caller never released (a failing test) is let go with its own
        // reference to the manager, rather than hanging the run.
        if (released())
            m_thread.join();
        else
            m_thread.detach();
    }
    bool released() const { return m_result.wait_for(0s) == std::future_status::ready; }
    // The call's answer once it returned within RELEASE_WAIT, else none.
    std::optional<bool> wait()
    {
        if (m_result.wait_for(RELEASE_WAIT) != std::future_status::ready)
            return std::nullopt;
        return m_result.get();
    }

private:
    std::shared_future<bool> m_result;
    std::thread m_thread;
};

class AudioManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = make_temp_dir("corvanta-audio-");
        m_capture = LogCapture::attach("AudioManager");
        m_output = std::make_shared<FakeAudioOutput>();
        m_clock = std::make_shared<FakeClock>();
        m_manager = std::make_shared<AudioManager>(m_output, m_clock);
    }
    void TearDown() override
    {
        m_manager->stop();
        m_capture->detach("AudioManager");
        fs::remove_all(m_dir);
    }

    // The file of the scripted sound `letter` ('A' → marker 1000, 'B' → 2000 …).
    std::string sound(char letter)
    {
        const auto path = m_dir / (std::string(1, letter) + ".wav");
        if (!fs::exists(path))
            write_sound(path, {.marker = static_cast<std::int16_t>((letter - 'A' + 1) * 1000)});
        return path.string();
    }

    // The sounds the devices began with, as letters; '?' for a device that
    // did not begin at the start of a scripted sound.
    std::string plays() const
    {
        std::string letters;
        for (const auto& device : m_output->devices()) {
            if (!device.started)
                continue;
            const bool at_start = !device.first_frames.empty() && device.first_frames[0] % 1000 == 0;
            letters += at_start ? static_cast<char>('A' + device.first_frames[0] / 1000 - 1) : '?';
        }
        return letters;
    }

    // Polls `condition` until it holds, for at most RELEASE_WAIT.
    static bool eventually(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + RELEASE_WAIT;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::vector<std::string> lines_at(spdlog::level::level_enum level) const
    {
        std::vector<std::string> result;
        for (const auto& line : m_capture->lines())
            if (line.level == level)
                result.push_back(line.message);
        return result;
    }

    fs::path m_dir;
    std::shared_ptr<LogCapture> m_capture;
    std::shared_ptr<FakeAudioOutput> m_output;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<AudioManager> m_manager;
};

// One step of a playback script.
struct Step {
    enum Kind {
        REQUEST,          // a request for `sound`, not waiting
        REQUEST_BLOCKING, // a request for `sound` on its own thread, waiting for its end
        AWAIT_PLAYS,      // until `count` devices have started
        END_SOUND,        // the playing sound's time runs out
        EXPECT_BLOCKED,   // every blocking request so far is still waiting
        STOP,
        START,
    } kind;
    char sound = 0;
    std::size_t count = 0;
};

Step request(char sound) { return {Step::REQUEST, sound}; }
Step request_blocking(char sound) { return {Step::REQUEST_BLOCKING, sound}; }
Step await_plays(std::size_t count) { return {Step::AWAIT_PLAYS, 0, count}; }
const Step END_SOUND{Step::END_SOUND};
const Step EXPECT_BLOCKED{Step::EXPECT_BLOCKED};
const Step STOP{Step::STOP};
const Step START{Step::START};

struct Script {
    const char* name;
    std::vector<Step> steps;
    // The debug lines, with "{X}" standing for the path of sound X.
    std::vector<std::string> debug_lines;
    // The sounds that began playing, in order, each from its start.
    std::string plays;
};

TEST_F(AudioManagerTest, queue_restart_duplicate_and_stop_rules)
{
    const std::vector<Script> scripts{
        {"an idle player plays at once",
         {request('A'), await_plays(1)},
         {"Playing: {A}"},
         "A"},
        {"sounds requested while one plays follow in arrival order",
         {request('A'), await_plays(1), request('B'), request('C'), END_SOUND, await_plays(2), END_SOUND,
          await_plays(3)},
         {"Playing: {A}", "Queued: {B} (depth=1)", "Queued: {C} (depth=2)"},
         "ABC"},
        {"a request for the playing sound restarts it from its beginning; both callers wait for its end",
         {request_blocking('A'), await_plays(1), request_blocking('A'), await_plays(2), EXPECT_BLOCKED, END_SOUND},
         {"Playing: {A}", "Restarting same sound: {A}"},
         "AA"},
        {"a request for a waiting sound is not queued again and waits for the queued one",
         {request('A'), await_plays(1), request('B'), request_blocking('B'), request('C'), END_SOUND, await_plays(2),
          EXPECT_BLOCKED, END_SOUND, await_plays(3)},
         {"Playing: {A}", "Queued: {B} (depth=1)", "Skipped duplicate queue entry: {B}", "Queued: {C} (depth=2)"},
         "ABC"},
        {"stop ends the sound, drops the waiting ones and releases every caller",
         {request_blocking('A'), await_plays(1), request_blocking('B'), request_blocking('C'), EXPECT_BLOCKED, STOP},
         {"Playing: {A}", "Queued: {B} (depth=1)", "Queued: {C} (depth=2)"},
         "A"},
        {"a new start begins with an empty queue",
         {request('A'), await_plays(1), request('B'), STOP, START, request('C'), await_plays(2)},
         {"Playing: {A}", "Queued: {B} (depth=1)", "Playing: {C}"},
         "AC"},
    };

    for (const auto& script : scripts) {
        SCOPED_TRACE(script.name);
        m_manager->start();
        std::vector<std::unique_ptr<BlockingCall>> blocking;
        for (const auto& step : script.steps) {
            switch (step.kind) {
            case Step::REQUEST:
                EXPECT_TRUE(m_manager->submit_play(sound(step.sound)));
                break;
            case Step::REQUEST_BLOCKING: {
                // Every accepted request writes one debug line: once it is
                // there, the request has been taken and its caller waits.
                const auto before = lines_at(spdlog::level::debug).size();
                blocking.push_back(std::make_unique<BlockingCall>(m_manager, sound(step.sound)));
                ASSERT_TRUE(eventually([&] { return lines_at(spdlog::level::debug).size() > before; }));
                break;
            }
            case Step::AWAIT_PLAYS:
                ASSERT_TRUE(m_output->wait_for_starts(step.count)) << "sound " << step.count << " never began";
                break;
            case Step::END_SOUND:
                m_clock->advance(SOUND_LENGTH);
                break;
            case Step::EXPECT_BLOCKED:
                for (const auto& call : blocking)
                    EXPECT_FALSE(call->released());
                break;
            case Step::STOP:
                m_manager->stop();
                break;
            case Step::START:
                m_manager->start();
                break;
            }
        }
        for (const auto& call : blocking)
            EXPECT_EQ(call->wait(), std::optional<bool>(true)) << "a blocking caller was never released";

        std::vector<std::string> expected;
        for (auto line : script.debug_lines) {
            for (char letter = 'A'; letter <= 'D'; ++letter) {
                const std::string token = std::string("{") + letter + "}";
                if (auto at = line.find(token); at != std::string::npos)
                    line.replace(at, token.size(), sound(letter));
            }
            expected.push_back(line);
        }
        EXPECT_EQ(lines_at(spdlog::level::debug), expected);
        EXPECT_EQ(plays(), script.plays);
        EXPECT_LE(m_output->max_open(), 1u) << "two devices were open at once";
        TearDown(); // a fresh player, output, clock and folder for the next script
        SetUp();
    }
}

TEST_F(AudioManagerTest, stopped_player_refuses_requests_and_leaves_no_device_open)
{
    EXPECT_FALSE(m_manager->submit_play(sound('A')));
    m_manager->start();
    ASSERT_TRUE(m_manager->submit_play(sound('A')));
    ASSERT_TRUE(m_output->wait_for_starts(1));
    m_manager->stop();
    EXPECT_EQ(m_output->open_now(), 0u);
    EXPECT_FALSE(m_manager->submit_play(sound('B')));
    EXPECT_EQ(m_output->devices().size(), 1u);
}

TEST_F(AudioManagerTest, idle_worker_sleeps_until_a_request_comes)
{
    m_manager->start();
    const std::string worker = util::os_thread_name("AudioPlaybackWorker");
    std::optional<long> before;
    for (int i = 0; i < 200 && !(before = thread_wakeups(worker)); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(before) << "no worker thread";
    std::this_thread::sleep_for(200ms); // it settles into its wait
    before = thread_wakeups(worker);
    std::this_thread::sleep_for(1s);
    const std::optional<long> after = thread_wakeups(worker);
    ASSERT_TRUE(after);
    // A worker that polls every 50 ms wakes about twenty times here.
    EXPECT_LE(*after - *before, 1);

    // A request still wakes it at once.
    ASSERT_TRUE(m_manager->submit_play(sound('A')));
    EXPECT_TRUE(m_output->wait_for_starts(1));
    m_manager->stop();
}

TEST_F(AudioManagerTest, start_and_stop_twice_in_a_row_act_once)
{
    m_manager->start();
    m_manager->start();
    m_manager->stop();
    m_manager->stop();
    EXPECT_EQ(lines_at(spdlog::level::info),
              (std::vector<std::string>{"Starting AudioManager...", "AudioManager started", "Stopping AudioManager...",
                                        "AudioManager stopped"}));
}

TEST_F(AudioManagerTest, failed_playbacks_end_their_request_and_the_next_sound_plays)
{
    struct Case {
        const char* name;
        std::function<std::string()> make_path; // also breaks the output where the case needs it
        std::string warning_prefix;
    };
    const std::vector<Case> cases{
        {"the output cannot be opened",
         [this] {
             m_output->fail_opens_with("no audio device: none here");
             return sound('A');
         },
         "Playback failed: no audio device: none here"},
        {"the file cannot be decoded",
         [this] {
             const auto path = m_dir / "noise.wav";
             std::ofstream(path) << "not a sound";
             return path.string();
         },
         "Failed to get file info for "},
        {"the file is gone",
         [this] { return (m_dir / "gone.wav").string(); },
         "Failed to get file info for "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_manager->start();
        const auto path = c.make_path();
        BlockingCall call(m_manager, path);
        EXPECT_EQ(call.wait(), std::optional<bool>(true));
        const auto warnings = lines_at(spdlog::level::warn);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind(c.warning_prefix, 0), 0u) << warnings[0];

        m_output->fail_opens_with("");
        ASSERT_TRUE(m_manager->submit_play(sound('B')));
        EXPECT_TRUE(m_output->wait_for_starts(1)) << "the worker did not go on";
        TearDown();
        SetUp();
    }
}

// Whether there is an output is known before any sound, from a trial open
// that sounds nothing; the answer follows the device as it goes and comes.
TEST_F(AudioManagerTest, the_output_is_known_before_any_sound)
{
    m_output->fail_opens_with("no audio device: none here");
    EXPECT_TRUE(m_manager->output_unavailable()); // also while stopped
    m_manager->start();
    EXPECT_TRUE(m_manager->output_unavailable());
    EXPECT_EQ(lines_at(spdlog::level::warn),
        (std::vector<std::string>{"No audio output: no audio device: none here"})); // said once

    m_output->fail_opens_with("");
    EXPECT_FALSE(m_manager->output_unavailable());
    const auto tried = m_output->devices();
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_FALSE(tried[0].started);
    EXPECT_TRUE(tried[0].closed);
    // Known to open: asked again, nothing is opened.
    EXPECT_FALSE(m_manager->output_unavailable());
    EXPECT_EQ(m_output->devices().size(), 1u);

    // A sound that finds the output gone makes it unavailable again.
    m_output->fail_opens_with("no audio device: unplugged");
    BlockingCall call(m_manager, sound('A'));
    EXPECT_EQ(call.wait(), std::optional<bool>(true));
    EXPECT_TRUE(m_manager->output_unavailable());
}

TEST_F(AudioManagerTest, sound_of_zero_length_ends_once_its_device_has_started)
{
    const auto path = m_dir / "empty.wav";
    write_sound(path, {.frames = 0});
    m_manager->start();
    BlockingCall call(m_manager, path.string());
    EXPECT_EQ(call.wait(), std::optional<bool>(true));
    const auto devices = m_output->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0].started);
    EXPECT_TRUE(devices[0].closed);
}

TEST_F(AudioManagerTest, devices_take_the_files_own_channels_and_rate)
{
    const auto path = m_dir / "stereo.wav";
    write_sound(path, {.sample_rate = 22050, .channels = 2, .frames = 100});
    m_manager->start();
    BlockingCall call(m_manager, path.string());
    ASSERT_TRUE(m_output->wait_for_starts(1));
    m_clock->advance(1s);
    ASSERT_EQ(call.wait(), std::optional<bool>(true));
    const auto devices = m_output->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].format.channels, 2);
    EXPECT_EQ(devices[0].format.sample_rate, 22050);
}

// A worker that outlives stop()'s wait must end at its next check without
// playing its sound or touching the device of the worker started after it.
TEST_F(AudioManagerTest, worker_left_behind_by_a_slow_stop_keeps_off_the_next_run)
{
    auto manager = std::make_shared<AudioManager>(m_output, m_clock, 50ms);
    manager->start();
    m_output->hold_opens();
    ASSERT_TRUE(manager->submit_play(sound('A')));
    ASSERT_TRUE(m_output->wait_for_held_opens(1)); // the first worker is stuck opening A
    manager->stop();                               // gives up on it after 50 ms

    manager->start();
    ASSERT_TRUE(manager->submit_play(sound('B')));
    ASSERT_TRUE(m_output->wait_for_held_opens(2));
    m_output->release_opens();
    ASSERT_TRUE(m_output->wait_for_starts(1));

    // Give the first worker every chance to misbehave: it wakes at least every SLEEP_POLL.
    std::this_thread::sleep_for(AudioManager::SLEEP_POLL * 4);
    EXPECT_EQ(plays(), "B");
    const auto devices = m_output->devices();
    ASSERT_EQ(devices.size(), 2u);
    for (const auto& device : devices) {
        const bool is_b = device.started;
        EXPECT_EQ(device.closed, !is_b) << "the device of A must be closed unstarted, the one of B left alone";
    }
    manager->stop();
}

class PlaySoundTest : public MediaDatabaseTest {
protected:
    void SetUp() override
    {
        MediaDatabaseTest::SetUp();
        m_capture = LogCapture::attach("AudioManager");
        m_output = std::make_shared<FakeAudioOutput>();
        m_manager = std::make_shared<AudioManager>(m_output, std::make_shared<FakeClock>());
    }
    void TearDown() override
    {
        m_manager->stop();
        m_capture->detach("AudioManager");
        MediaDatabaseTest::TearDown();
    }

    // A stored sound record whose file is `content` (a real sound when empty).
    data::AudioFile store(const std::string& filename, const std::string& content = {})
    {
        const auto source = m_dir / filename;
        if (content.empty())
            write_sound(source, {.frames = 100});
        else
            write_file(source, content);
        data::AudioFile record;
        record.name = filename;
        record.store_file_from(source, filename);
        record.save();
        return record;
    }

    std::shared_ptr<LogCapture> m_capture;
    std::shared_ptr<FakeAudioOutput> m_output;
    std::shared_ptr<AudioManager> m_manager;
};

TEST_F(PlaySoundTest, refused_sounds_answer_false_with_their_warning_and_play_nothing)
{
    const auto good = store("good.wav");
    const auto unreadable = store("noise.wav", "this is no sound");
    const auto vanished = store("vanished.wav");
    fs::remove(vanished.file_path());
    const auto folder = store("folder.wav");
    fs::remove(folder.file_path());
    fs::create_directory(folder.file_path());
    const std::string unknown = "00000000-0000-4000-8000-000000000000";

    struct Case {
        std::string id;
        std::string warning; // the whole line, or its beginning when it ends in "…"
    };
    const std::vector<Case> cases{
        {unknown, "AudioFile " + unknown + " not found"},
        {"not-an-id", "Invalid audio id: 'not-an-id'"},
        {vanished.id, vanished.file_path().string() + " does not exist"},
        {folder.id, folder.file_path().string() + " does not exist"},
        {unreadable.id, "Failed to get file info for " + unreadable.file_path().string() + ": …"},
    };

    EXPECT_FALSE(m_manager->play_sound(good.id));
    EXPECT_EQ(m_capture->lines().back().message, "AudioManager not running, cannot play sound");

    m_manager->start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        m_capture->clear();
        EXPECT_FALSE(m_manager->play_sound(c.id, true));
        const auto lines = m_capture->lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::warn);
        if (c.warning.ends_with("…"))
            EXPECT_EQ(lines[0].message.rfind(c.warning.substr(0, c.warning.size() - 3), 0), 0u) << lines[0].message;
        else
            EXPECT_EQ(lines[0].message, c.warning);
    }
    EXPECT_TRUE(m_output->devices().empty());

    EXPECT_TRUE(m_manager->play_sound(good.id));
    EXPECT_TRUE(m_output->wait_for_starts(1));
}

// An accepted sound that cannot play tells the caller of play_sound why, handed
// over or blocking; the output counts as unavailable until a sound plays again.
TEST_F(PlaySoundTest, a_sound_that_cannot_play_is_reported_to_its_caller)
{
    const auto chime = store("chime.wav");
    m_manager->start();
    EXPECT_FALSE(m_manager->output_unavailable());
    m_output->fail_opens_with("no audio device: none here");
    for (const bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "blocking" : "handed over");
        try {
            m_manager->play_sound(chime.id, blocking);
            ADD_FAILURE() << "no PlaybackError";
        } catch (const audio::PlaybackError& error) {
            EXPECT_STREQ(error.what(), "Playback failed: no audio device: none here");
        }
        EXPECT_TRUE(m_manager->output_unavailable());
    }
    // The queue rules alone answer submit_play.
    EXPECT_TRUE(m_manager->submit_play(chime.file_path().string(), true));

    m_output->fail_opens_with("");
    EXPECT_TRUE(m_manager->play_sound(chime.id));
    EXPECT_TRUE(m_output->wait_for_starts(1));
    EXPECT_FALSE(m_manager->output_unavailable());
}

// A handed-over sound that has to wait for its turn is answered at once: the
// rule that plays it goes on with its next action while the other sound plays.
TEST_F(PlaySoundTest, a_sound_queued_behind_another_is_answered_without_waiting_its_turn)
{
    const auto first = store("first.wav");
    const auto second = store("second.wav");
    m_manager->start();
    ASSERT_TRUE(m_manager->play_sound(first.id));
    ASSERT_TRUE(m_output->wait_for_starts(1)); // plays on: the test's clock does not move

    for (const auto* id : {&second.id, &second.id}) { // queued, then a duplicate of the queued one
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(m_manager->play_sound(*id));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, AudioManager::START_WAIT);
    }
    EXPECT_EQ(m_output->devices().size(), 1u);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* previous = std::getenv(name))
            m_previous = previous;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (m_previous)
            ::setenv(m_name, m_previous->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_previous;
};

std::shared_ptr<const core::Clock> system_clock()
{
    return {&core::SystemClock::instance(), [](const core::Clock*) {}};
}

// The real output under SDL's dummy driver: a WAV file plays to its end and
// its samples reach the device.
TEST(SdlPlaybackTest, wav_file_plays_through_the_dummy_driver)
{
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    const auto dir = make_temp_dir("corvanta-sdl-");
    const auto path = dir / "beep.wav";
    write_sound(path, {.sample_rate = 8000, .frames = 1600}); // 0.2 s
    auto output = std::make_shared<ProbedAudioOutput>(platform::make_sdl_audio_output());
    auto manager = std::make_shared<AudioManager>(output, system_clock());
    manager->start();
    EXPECT_TRUE(manager->submit_play(path.string(), true));
    EXPECT_GT(output->frames_pulled(), 0u);
    manager->stop();
    fs::remove_all(dir);
}

// The real output tells before any sound whether it can play: SDL's dummy
// driver counts as an output, a sound system that does not start does not.
TEST(SdlPlaybackTest, the_output_is_known_before_any_sound)
{
    for (const auto& [driver, unavailable] : {std::pair{"dummy", false}, std::pair{"no-such-driver", true}}) {
        SCOPED_TRACE(driver);
        ScopedEnv env("SDL_AUDIODRIVER", driver);
        AudioManager manager(platform::make_sdl_audio_output(), system_clock());
        manager.start();
        EXPECT_EQ(manager.output_unavailable(), unavailable);
        manager.stop();
    }
}

// With no usable sound system a sound fails with a warning; nothing crashes
// and the blocking caller is released.
TEST(SdlPlaybackTest, missing_audio_device_is_a_logged_failure)
{
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    const auto dir = make_temp_dir("corvanta-sdl-");
    const auto path = dir / "beep.wav";
    write_sound(path, {.sample_rate = 8000, .frames = 800});
    auto capture = LogCapture::attach("AudioManager");
    {
        AudioManager manager(platform::make_sdl_audio_output(), system_clock());
        manager.start();
        EXPECT_TRUE(manager.submit_play(path.string(), true));
        manager.stop();
    }
    EXPECT_TRUE(capture->contains("Playback failed: no audio device: "));
    capture->detach("AudioManager");
    fs::remove_all(dir);
}

} // namespace
} // namespace corvanta::testing
