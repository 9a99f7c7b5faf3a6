// Rules-pack export and import of a hub with 500 rules, 100 states and 50 MB
// of media (25 sounds and 25 pictures of 1 MB each, every one used by some
// rule). Export builds the sealed pack in memory; import merges it into a
// fresh, empty database and media folder, one transaction per pack. The pack
// size is reported as a counter. Results are printed, not asserted.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "data/database.h"
#include "data/media_records.h"
#include "data/media_storage.h"
#include "data/rule_record.h"
#include "data/schema.h"
#include "data/state_record.h"
#include "util/fernet.h"
#include "util/uuid.h"
#include "views/rules_pack.h"

namespace {

using namespace corvanta;

// The rules below pick states and media by index modulo these counts, so neither divisor may be 0.
// With 500 rules each state triggers 5 of them, and each sound and picture is used by 20; fewer
// than 25 rules would leave media that no rule names.
constexpr int RULES = 500;
constexpr int STATES = 100;
constexpr int MEDIA_PER_KIND = 25;
constexpr std::size_t MEDIA_BYTES = 1 << 20;

std::filesystem::path temp_folder()
{
    // mkdtemp() writes the unique name over the X's, so the pattern must be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/corvanta-pack-bench-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    return pattern;
}

// Points the data layer at a new, migrated database and media folder below `folder`.
void use_hub(const std::filesystem::path& folder)
{
    // Also called on a folder that is already filled: create_directories() accepts an existing
    // one, which lets the benchmarks return to the source hub. The paths must be set before
    // migrate(), which works on the database they select.
    data::close_connection();
    std::filesystem::create_directories(folder);
    data::set_database_path(folder / "db.sqlite3");
    data::set_media_root(folder / "media");
    data::schema::migrate();
}

// Media content that Deflate cannot shrink much, as real sounds and pictures.
std::string media_content(std::mt19937_64& random)
{
    std::string bytes(MEDIA_BYTES, '\0');
    // Only whole 8-byte words are written. 1 MiB is a multiple of 8, so no zero bytes are left at
    // the end; another size could leave up to 7.
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const auto word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

struct Hub {
    std::filesystem::path root = temp_folder();
    // One key for the hub's lifetime: the import must open the pack with the settings that sealed
    // it.
    views::PackSettings settings{util::Fernet::generate_key(), {}};

    Hub()
    {
        use_hub(root / "source");
        // The fixed seed gives the same media in every run, and drawing all files from one
        // generator makes their contents differ.
        std::mt19937_64 random(7);
        std::vector<std::string> states, sounds, pictures;
        for (int i = 0; i < STATES; ++i) {
            data::State state;
            state.name = "State " + std::to_string(i);
            state.state_type = "int";
            state.value = i;
            state.default_value = 0;
            state.save();
            states.push_back(state.id);
        }
        for (int i = 0; i < MEDIA_PER_KIND; ++i) {
            data::AudioFile sound;
            sound.name = "Sound " + std::to_string(i);
            sound.store_file(media_content(random), "sound.mp3");
            sound.save();
            sounds.push_back(sound.id);
            data::ImageFile picture;
            picture.name = "Picture " + std::to_string(i);
            picture.store_file(media_content(random), "picture.png");
            picture.save();
            pictures.push_back(picture.id);
        }
        data::Transaction transaction;
        // Rule 130, for example, triggers on state 30, plays sound 5, shows picture 5 and
        // increments state 31. The + 1 wraps, so rule 499 triggers on state 99 and increments
        // state 0.
        for (int i = 0; i < RULES; ++i) {
            data::Rule rule;
            rule.name = "Rule " + std::to_string(i);
            rule.events = util::Value::array(
                {{{"type", "state_changed"}, {"state_id", states[i % STATES]}}});
            rule.actions = util::Value::array({
                {{"type", "audio"}, {"file_ids", {sounds[i % MEDIA_PER_KIND]}}, {"playback_mode", "all"}},
                {{"type", "device_action"}, {"device_id", "pixoo"}, {"item_id", "screen"}, {"method", "show_image"},
                    {"parameters", {{"image_id", pictures[i % MEDIA_PER_KIND]}}}},
                {{"type", "set_state"}, {"state_id", states[(i + 1) % STATES]}, {"op", "increment"}, {"amount", 1}},
            });
            rule.save();
        }
        transaction.commit();
    }
    ~Hub()
    {
        data::close_connection();
        data::set_database_path(std::nullopt);
        data::set_media_root(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

Hub& hub()
{
    // Built at the first call and shared by both benchmarks, so the slow filling happens once and
    // outside their timed loops.
    static Hub* instance = new Hub();
    return *instance;
}

void BM_ExportPack(benchmark::State& state)
{
    auto& rig = hub();
    // The paths outlast a benchmark, and an import round leaves them on a folder it has removed,
    // so the source is selected anew.
    use_hub(rig.root / "source");
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string pack = views::build_pack_bytes(rig.settings);
        size = pack.size();
        benchmark::DoNotOptimize(pack.data());
    }
    state.counters["pack_MB"] = static_cast<double>(size) / (1 << 20);
}

void BM_ImportPack(benchmark::State& state)
{
    auto& rig = hub();
    use_hub(rig.root / "source");
    // Built before the loop, while the source hub is still selected; the rounds then import these
    // same bytes.
    const std::string pack = views::build_pack_bytes(rig.settings);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new folder each round (target-0, target-1, ...), so no import finds the records of the
        // one before.
        const auto target = rig.root / ("target-" + std::to_string(round++));
        use_hub(target);
        state.ResumeTiming();
        const auto counts = views::import_pack_bytes(pack, rig.settings);
        benchmark::DoNotOptimize(counts.rules_added);
        state.PauseTiming();
        // The database is closed before its folder is deleted. A failed removal is ignored and
        // does not end the run.
        data::close_connection();
        std::error_code ignored;
        std::filesystem::remove_all(target, ignored);
        // The library stops the timer itself after the last round, so it must be running again
        // here.
        state.ResumeTiming();
    }
    state.counters["pack_MB"] = static_cast<double>(pack.size()) / (1 << 20);
}

// A fixed count spares the trial runs the library would otherwise use to choose one.
BENCHMARK(BM_ExportPack)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImportPack)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
