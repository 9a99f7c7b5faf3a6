#pragma once
// Lanczos (a = 3) resampling of RGBA pictures, weight for weight the way
// Pillow's Image.resize(..., Image.LANCZOS, box) does it: fixed-point weights,
// a horizontal pass then a vertical one, each rounded to 8 bits, on colours
// premultiplied by alpha so transparent pixels lend no colour to their
// neighbours. Plain values and functions, any thread; a LanczosUpdater is used
// by one thread at a time.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvanta::media {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4, straight alpha
};

// A rectangle of whole pixels; x1 and y1 are exclusive.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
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

// Resamples successive versions of one picture (the frames of an animation)
// to one size, byte for byte as lanczos_resize(frame, width, height) does,
// but after the first frame redoes only the output pixels whose filter
// reaches a rectangle the frame changed. Between frames it keeps the
// horizontal pass (width x the picture's height) and the result. One thread
// at a time.
class LanczosUpdater {
public:
    // For pictures of in_width x in_height. Throws std::invalid_argument for
    // an empty size.
    LanczosUpdater(int in_width, int in_height, int width, int height);

    // Brings the result up to date with `frame`, which differs from the
    // frame given before only inside `changed` (the first call takes the
    // whole frame). Answers the part of the result that was redone. Throws
    // std::invalid_argument for a frame of another size.
    PixelRect update(const RgbaImage& frame, std::span<const PixelRect> changed);

    // The resampled picture as of the last update (straight alpha).
    const RgbaImage& result() const { return m_result; }

private:
    struct Axis;
    PixelRect update_rect(const RgbaImage& frame, PixelRect changed);

    int m_in_width, m_in_height;
    bool m_horizontal, m_vertical; // whether each axis is resampled
    std::shared_ptr<const Axis> m_columns, m_rows;
    int m_top = 0;          // first source row the vertical pass reads
    RgbaImage m_band;       // premultiplied rows m_top… after the horizontal pass
    RgbaImage m_summed;     // premultiplied result (vertical pass only)
    RgbaImage m_result;
    std::vector<std::uint8_t> m_scratch; // one premultiplied source row segment
    bool m_started = false;
};

} // namespace corvanta::media
