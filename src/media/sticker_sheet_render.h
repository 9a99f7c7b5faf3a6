#pragma once
// Drawing of laid-out sticker pages at 300 dpi: each sticker's background
// (square or with rounded corners) and its cut outline, on a white A4 page,
// and the page encodings of the export (PNG, multi-page PDF).
//
// Every millimetre-to-pixel conversion rounds half to even. Pages are plain
// values; any thread may draw its own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "media/keypad_layout.h"

struct _cairo_surface;

namespace corvanta::media {

inline constexpr double EXPORT_DPI = 300.0;
inline constexpr double PX_PER_MM = EXPORT_DPI / 25.4;
inline constexpr int PAGE_WIDTH_PX = 2480;  // 210 mm at 300 dpi, rounded
inline constexpr int PAGE_HEIGHT_PX = 3508; // 297 mm at 300 dpi, rounded
// An export of more pages than this is refused.
inline constexpr std::size_t MAX_EXPORT_PAGES = 200;

// A sticker's place in pixels: columns x1..x2 and rows y1..y2, both ends
// included; the corner radius (0: square) and the cut outline's width.
struct StickerPixels {
    std::int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::int64_t radius = 0;
    std::int64_t border = 0; // 0 when the sticker has no cut outline
    friend bool operator==(const StickerPixels&, const StickerPixels&) = default;
};
StickerPixels sticker_pixels(const StickerRect& rect);

// One drawn page: 8-bit RGB, PAGE_WIDTH_PX x PAGE_HEIGHT_PX.
class PageImage {
public:
    struct Rgb {
        std::uint8_t r = 0, g = 0, b = 0;
        friend bool operator==(const Rgb&, const Rgb&) = default;
    };

    PageImage(); // white
    int width() const;
    int height() const;
    Rgb pixel(int x, int y) const;
    _cairo_surface* surface() const { return m_surface.get(); }

private:
    struct Release {
        void operator()(_cairo_surface* surface) const;
    };
    std::unique_ptr<_cairo_surface, Release> m_surface;
};

// Stored picture files by picture id text.
using IconIndex = std::unordered_map<std::string, std::filesystem::path>;
// Every picture of the image library that has a stored file (one query).
IconIndex icon_index();

// The page with its stickers drawn in list order (later ones over earlier
// ones): background, icon (when `icons` holds its picture), cut outline. An
// icon that cannot be drawn is left out with the warning "Failed to render
// keypad icon <id>" on the logger "app".
PageImage render_sticker_page(const StickerPage& page, const IconIndex& icons = {});

// PNG bytes of the page (RGB, no resolution recorded).
std::string encode_png(const PageImage& page);

// One PDF of `count` pages, each 595.2 x 841.92 points filled by its image at
// 300 dpi. `render(i)` draws page i (0-based) when it is written, so only one
// page image is held at a time.
std::string encode_pdf(std::size_t count, const std::function<PageImage(std::size_t)>& render);

} // namespace corvanta::media
