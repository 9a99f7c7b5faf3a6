// Latencies of the hub's local input and output:
//   - play_sound() of a stored sound until SDL's audio thread pulls the first
//     buffer (SDL's dummy driver, so no sound card is needed);
//   - a key-down of the key hook until its KeyPressEvent is published on the
//     bus, and until a subscriber on the dispatch thread receives it.
// Results are printed, not asserted.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "audio/audio_manager.h"
#include "audio/sound_fixtures.h"
#include "core/clock.h"
#include "data/database.h"
#include "data/media_records.h"
#include "data/media_storage.h"
#include "data/schema.h"
#include "events/event_bus.h"
#include "fakes/fake_audio_output.h"
#include "fakes/fake_key_hook.h"
#include "keyboard/keyboard_manager.h"
#include "platform/audio_output.h"

namespace {

using namespace corvanta;
using Clock = std::chrono::steady_clock;

// A database with one stored sound of 20 ms, and a started player on SDL's
// output with a probe on its buffers.
struct PlaybackRig {
    PlaybackRig()
    {
        ::setenv("SDL_AUDIODRIVER", "dummy", 0);
        char pattern[] = "/tmp/corvanta-sound-bench-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        folder = pattern;
        data::set_database_path(folder / "db.sqlite3");
        data::set_media_root(folder / "media");
        data::schema::migrate();
        testing::write_sound(folder / "click.wav", {.sample_rate = 48000, .frames = 960});
        data::AudioFile record;
        record.name = "click";
        record.store_file_from(folder / "click.wav", "click.wav");
        record.save();
        audio_id = record.id;
        output = std::make_shared<testing::ProbedAudioOutput>(platform::make_sdl_audio_output());
        manager = std::make_unique<audio::AudioManager>(
            output, std::shared_ptr<const core::Clock>(&core::SystemClock::instance(), [](const core::Clock*) {}));
        manager->start();
    }
    ~PlaybackRig()
    {
        manager.reset();
        data::close_connection();
        data::set_media_root(std::nullopt);
        data::set_database_path(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    std::string audio_id;
    std::shared_ptr<testing::ProbedAudioOutput> output;
    std::unique_ptr<audio::AudioManager> manager;
};

void BM_play_sound_to_first_buffer(benchmark::State& state)
{
    PlaybackRig rig;
    for (auto _ : state) {
        rig.output->reset();
        const auto begin = Clock::now();
        // Blocking, on a thread of its own, so each round starts on an idle player.
        auto played = std::async(std::launch::async, [&] { return rig.manager->play_sound(rig.audio_id, true); });
        const auto first = rig.output->wait_first_pull(std::chrono::seconds(5));
        if (!first) {
            state.SkipWithError("no buffer was pulled");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*first - begin).count());
        played.get();
    }
}
BENCHMARK(BM_play_sound_to_first_buffer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// A started keyboard manager on a fake hook and a running bus with one subscriber.
struct KeyRig {
    KeyRig()
    {
        bus.subscribe(events::EventType::KEY_PRESS, events::EventHandler("bench", [this](const events::EventPtr&) {
                          received_at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
                          received.fetch_add(1, std::memory_order_release);
                      }));
        bus.start_processing();
        manager.start();
    }
    ~KeyRig()
    {
        manager.stop();
        bus.stop_processing();
    }

    events::EventBus bus;
    std::shared_ptr<testing::FakeKeyHook> hook = std::make_shared<testing::FakeKeyHook>();
    keyboard::KeyboardManager manager{bus, hook};
    std::atomic<std::int64_t> received{0};
    std::atomic<Clock::rep> received_at{0};
};

// The hook's callback: key fields, the event record and the bus's enqueue.
void BM_key_down_to_publish(benchmark::State& state)
{
    KeyRig rig;
    std::int64_t sent = 0;
    for (auto _ : state) {
        rig.hook->press({30, "a"});
        ++sent;
    }
    while (rig.received.load(std::memory_order_acquire) < sent)
        std::this_thread::yield();
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_key_down_to_publish)->Unit(benchmark::kMicrosecond);

// From the key-down until a subscriber on the bus's dispatch thread has it.
void BM_key_down_to_subscriber(benchmark::State& state)
{
    KeyRig rig;
    std::int64_t sent = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        rig.hook->press({30, "a"});
        ++sent;
        while (rig.received.load(std::memory_order_acquire) < sent)
            std::this_thread::yield();
        const auto at = Clock::time_point(Clock::duration(rig.received_at.load(std::memory_order_relaxed)));
        state.SetIterationTime(std::chrono::duration<double>(at - begin).count());
    }
}
BENCHMARK(BM_key_down_to_subscriber)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
