// Cost of turning pictures into Pixoo frames: a 64×64 still (decoded, blended
// and encoded, no resampling), a 60-frame 96×96 GIF (every frame decoded,
// resampled to 64×64 and encoded), and a 23 KB GIF of one-pixel frames on a
// 4096×4096 canvas (the decoder refuses it by default; here its work limit is
// lifted to time the fit). The animations are timed two ways: as makeRGB fits
// them now (only what each frame changed is resampled again), and by
// resampling every whole canvas anew, as makeRGB once did (for the big canvas
// a few frames only: each one takes about a second).
#include <cstdint>
#include <filesystem>
#include <optional>

#include <benchmark/benchmark.h>

#include "media/image_decoder.h"
#include "pixoo/frame_encoding.h"
#include "support/gif_writer.h"

namespace {

const std::filesystem::path DATA = std::filesystem::path(CORVANTA_SOURCE_DIR) / "tests" / "pixoo" / "data";
constexpr int BIG_SIDE = 4096;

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

// `frames` one-pixel frames scattered over the big canvas.
std::string pixel_frames(int frames)
{
    using namespace corvanta::testing;
    std::vector<GifImage> images;
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % BIG_SIDE);
    };
    for (int i = 0; i < frames; ++i) {
        const int x = next();
        images.push_back(solid_image(x, next(), 1, 1, static_cast<std::uint8_t>(1 + i % 3)));
    }
    return gif_file(BIG_SIDE, BIG_SIDE, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, images);
}

// The file in a temporary folder for as long as the benchmark runs.
struct BigCanvasFile {
    explicit BigCanvasFile(int frames)
        : path(std::filesystem::temp_directory_path() / ("pixoo_bench_" + std::to_string(frames) + ".gif"))
    {
        corvanta::testing::write_bytes(path, pixel_frames(frames));
    }
    ~BigCanvasFile() { std::filesystem::remove(path); }
    std::filesystem::path path;
};

constexpr std::uint64_t LIFTED = ~std::uint64_t{0};

void fit_big_canvas(benchmark::State& state)
{
    const BigCanvasFile file(static_cast<int>(state.range(0)));
    state.counters["file_kb"] = static_cast<double>(std::filesystem::file_size(file.path)) / 1024;
    for (auto _ : state)
        benchmark::DoNotOptimize(corvanta::pixoo::makeRGB(file.path, {.max_total_pixels = LIFTED}));
}
BENCHMARK(fit_big_canvas)->Arg(20)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every composed canvas copied and resampled whole.
void fit_whole_every_frame(benchmark::State& state, const std::string& bytes)
{
    for (auto _ : state)
        corvanta::media::decode_frames(bytes, {.max_total_pixels = LIFTED},
            [](const corvanta::media::RgbaImage& frame, std::optional<int>) {
                benchmark::DoNotOptimize(corvanta::pixoo::makeRGB_frame(
                    corvanta::pixoo::normalize_frame_for_pixoo({frame.width, frame.height, 4, frame.pixels})));
            });
}

void fit_big_canvas_whole_every_frame(benchmark::State& state)
{
    const BigCanvasFile file(static_cast<int>(state.range(0)));
    fit_whole_every_frame(state, corvanta::media::read_picture_file(file.path));
}
BENCHMARK(fit_big_canvas_whole_every_frame)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);

void encode_gif_60_frames_whole_every_frame(benchmark::State& state)
{
    fit_whole_every_frame(state, corvanta::media::read_picture_file(DATA / "bench60.gif"));
}
BENCHMARK(encode_gif_60_frames_whole_every_frame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
