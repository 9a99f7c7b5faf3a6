#pragma once
// Lanczos (a = 3) resampling of RGBA pictures, weight for weight the way
// Pillow's Image.resize(..., Image.LANCZOS, box) does it: fixed-point weights,
// a horizontal pass then a vertical one, each rounded to 8 bits, on colours
// premultiplied by alpha so transparent pixels lend no colour to their
// neighbours. Plain values and functions; any thread.
#include <cstdint>
#include <vector>

namespace corvanta::media {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4, straight alpha
};

// A source region in pixel edges; fractional edges are allowed.
struct Region {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// `region` of `image` resampled to width x height. Throws
// std::invalid_argument for an empty size or a region outside the picture.
RgbaImage lanczos_resize(const RgbaImage& image, int width, int height, Region region);

// The whole of `image` resampled to width x height.
RgbaImage lanczos_resize(const RgbaImage& image, int width, int height);

} // namespace corvanta::media
