// Cost of the colour conversions a light listing makes: hex text to CIE xy,
// xy to sRGB at full brightness, and finding the nearest colour name.
#include <array>
#include <string>

#include <benchmark/benchmark.h>

#include "color/color_detail.h"
#include "color/color_math.h"
#include "color/color_tables.h"

using namespace corvanta::color;

namespace {

void hex_to_xy(benchmark::State& state)
{
    const std::array<std::string, 4> hexes = {"#ff8c00", "  87CEEB ", "#6495ed", "#ffffff"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(xy_from_hex(hexes[i++ % hexes.size()]));
    }
}
BENCHMARK(hex_to_xy);

void xy_to_rgb(benchmark::State& state)
{
    const std::array<Xy, 4> points = {{{0.7, 0.3}, {0.15, 0.06}, {0.3, 0.6}, {0.5, 0.5}}};
    std::size_t i = 0;
    for (auto _ : state) {
        const Xy& p = points[i++ % points.size()];
        benchmark::DoNotOptimize(detail::xy_to_rgb_full(p.x, p.y));
    }
}
BENCHMARK(xy_to_rgb);

void nearest_name(benchmark::State& state)
{
    // An exact hit, a clear near hit, an ambiguous point and a point far from all.
    const std::array<Xy, 4> points = {{{0.7006, 0.2993}, {0.7006, 0.2973}, {0.2669, 0.487}, {0.05, 0.9}}};
    hue_xy_table(); // built once, outside the measurement
    std::size_t i = 0;
    for (auto _ : state) {
        const Xy& p = points[i++ % points.size()];
        benchmark::DoNotOptimize(match_color_name_from_xy(p.x, p.y));
    }
}
BENCHMARK(nearest_name);

} // namespace

BENCHMARK_MAIN();
