// Sticker sheet export: drawing and encoding full A4 pages of key-face
// stickers at 300 dpi. Prints the time per export and the process's peak
// resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include "media/sticker_sheet_render.h"

namespace {

using namespace corvanta;

// A page as the layout fills it with 11 x 13 mm faces: 15 per row, 18 rows.
media::StickerPage full_page()
{
    media::StickerPage page;
    for (int row = 0; row < 18; ++row)
        for (int col = 0; col < 15; ++col) {
            media::StickerRect rect;
            rect.key_id = "k";
            rect.x_mm = 8.0 + 13.0 * col;
            rect.y_mm = 8.0 + 15.0 * row;
            rect.width_mm = 11.0;
            rect.height_mm = 13.0;
            rect.bg_color = (row + col) % 2 ? "#ffcc00" : "#3366ff";
            rect.corner_radius_mm = 1.0;
            page.push_back(rect);
        }
    return page;
}

void report_peak_memory(benchmark::State& state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_StickerPagePng(benchmark::State& state)
{
    const auto page = full_page();
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = media::encode_png(media::render_sticker_page(page)).size();
    state.counters["png_KB"] = static_cast<double>(bytes) / 1024.0;
    report_peak_memory(state);
}
BENCHMARK(BM_StickerPagePng)->Unit(benchmark::kMillisecond);

void BM_StickerPdf20Pages(benchmark::State& state)
{
    const auto page = full_page();
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = media::encode_pdf(20, [&](std::size_t) { return media::render_sticker_page(page); }).size();
    state.counters["pdf_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    report_peak_memory(state);
}
BENCHMARK(BM_StickerPdf20Pages)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
