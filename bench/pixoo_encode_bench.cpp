// Cost of turning pictures into Pixoo frames: a 64×64 still (decoded, blended
// and encoded, no resampling) and a 60-frame 96×96 GIF (every frame decoded,
// resampled to 64×64 and encoded).
#include <filesystem>

#include <benchmark/benchmark.h>

#include "pixoo/frame_encoding.h"

namespace {

const std::filesystem::path DATA = std::filesystem::path(CORVANTA_SOURCE_DIR) / "tests" / "pixoo" / "data";

void encode_still_64(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(corvanta::pixoo::makeRGB(DATA / "same.png"));
}
BENCHMARK(encode_still_64)->Unit(benchmark::kMicrosecond);

void encode_gif_60_frames(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(corvanta::pixoo::makeRGB(DATA / "bench60.gif"));
}
BENCHMARK(encode_gif_60_frames)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
