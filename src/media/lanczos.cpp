#include "media/lanczos.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace corvanta::media {

namespace {

constexpr double LANCZOS_SUPPORT = 3.0;
// Fixed-point weights: 32 bits minus 8 for the sample and 2 for headroom.
constexpr int PRECISION_BITS = 32 - 8 - 2;

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

double lanczos(double x)
{
    if (-LANCZOS_SUPPORT <= x && x < LANCZOS_SUPPORT)
        return sinc(x) * sinc(x / LANCZOS_SUPPORT);
    return 0.0;
}

// The source span and fixed-point weights of every output sample of one axis.
struct Weights {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::int32_t> k; // `span` per output sample
    int span = 0;
};

Weights weights(int in_size, double in0, double in1, int out_size)
{
    const double scale = (in1 - in0) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = LANCZOS_SUPPORT * filter_scale;
    Weights w;
    w.span = static_cast<int>(std::ceil(support)) * 2 + 1;
    w.first.resize(static_cast<std::size_t>(out_size));
    w.count.resize(static_cast<std::size_t>(out_size));
    w.k.assign(static_cast<std::size_t>(out_size) * static_cast<std::size_t>(w.span), 0);
    std::vector<double> kk(static_cast<std::size_t>(w.span));
    for (int xx = 0; xx < out_size; ++xx) {
        const double center = in0 + (xx + 0.5) * scale;
        const int xmin = std::max(static_cast<int>(center - support + 0.5), 0);
        const int xmax = std::min(static_cast<int>(center + support + 0.5), in_size) - xmin;
        double total = 0.0;
        for (int x = 0; x < xmax; ++x) {
            kk[static_cast<std::size_t>(x)] = lanczos((x + xmin - center + 0.5) / filter_scale);
            total += kk[static_cast<std::size_t>(x)];
        }
        for (int x = 0; x < xmax; ++x) {
            const double k = total != 0.0 ? kk[static_cast<std::size_t>(x)] / total : kk[static_cast<std::size_t>(x)];
            w.k[static_cast<std::size_t>(xx) * static_cast<std::size_t>(w.span) + static_cast<std::size_t>(x)]
                = static_cast<std::int32_t>(k < 0 ? k * (1 << PRECISION_BITS) - 0.5 : k * (1 << PRECISION_BITS) + 0.5);
        }
        w.first[static_cast<std::size_t>(xx)] = xmin;
        w.count[static_cast<std::size_t>(xx)] = std::max(xmax, 0);
    }
    return w;
}

std::uint8_t clip8(std::int64_t sum)
{
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(sum >> PRECISION_BITS, 0, 255));
}

// One axis of the resampling: `horizontal` runs along rows. Source samples are
// read from `offset` on along the axis (rows or columns the caller dropped).
RgbaImage resample_axis(const RgbaImage& in, const Weights& w, int out_size, bool horizontal, int offset)
{
    RgbaImage out;
    out.width = horizontal ? out_size : in.width;
    out.height = horizontal ? in.height : out_size;
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    const auto in_w = static_cast<std::size_t>(in.width);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const auto o = static_cast<std::size_t>(horizontal ? x : y);
            const std::int32_t* k = &w.k[o * static_cast<std::size_t>(w.span)];
            const int first = w.first[o] - offset;
            std::int64_t sum[4];
            std::fill(std::begin(sum), std::end(sum), std::int64_t{1} << (PRECISION_BITS - 1));
            for (int i = 0; i < w.count[o]; ++i) {
                const auto sx = static_cast<std::size_t>(horizontal ? first + i : x);
                const auto sy = static_cast<std::size_t>(horizontal ? y : first + i);
                const std::uint8_t* px = &in.pixels[(sy * in_w + sx) * 4];
                for (int ch = 0; ch < 4; ++ch)
                    sum[ch] += static_cast<std::int64_t>(px[ch]) * k[i];
            }
            std::uint8_t* dst = &out.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width)
                                                + static_cast<std::size_t>(x)) * 4];
            for (int ch = 0; ch < 4; ++ch)
                dst[ch] = clip8(sum[ch]);
        }
    }
    return out;
}

std::uint8_t mul_div_255(unsigned a, unsigned b)
{
    const unsigned tmp = a * b + 128;
    return static_cast<std::uint8_t>(((tmp >> 8) + tmp) >> 8);
}

} // namespace

RgbaImage lanczos_resize(const RgbaImage& image, int width, int height, Region region)
{
    if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0)
        throw std::invalid_argument("empty picture size");
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        throw std::invalid_argument("picture size does not match its pixels");
    if (!(region.x0 >= 0 && region.y0 >= 0 && region.x1 <= image.width && region.y1 <= image.height
            && region.x0 < region.x1 && region.y0 < region.y1))
        throw std::invalid_argument("region outside the picture");

    RgbaImage out = image;
    for (std::size_t i = 0; i < out.pixels.size(); i += 4)
        for (std::size_t ch = 0; ch < 3; ++ch)
            out.pixels[i + ch] = mul_div_255(out.pixels[i + ch], out.pixels[i + 3]);

    const bool horizontal = width != image.width || region.x0 != 0 || region.x1 != image.width;
    const bool vertical = height != image.height || region.y0 != 0 || region.y1 != image.height;
    const Weights rows = weights(image.height, region.y0, region.y1, height);
    if (horizontal) {
        // Only the rows the vertical pass reads.
        int top = 0, bottom = image.height;
        if (vertical) {
            top = rows.first.front();
            bottom = rows.first.back() + rows.count.back();
        }
        if (top != 0 || bottom != image.height) {
            RgbaImage band{image.width, bottom - top, {}};
            const auto row_bytes = static_cast<std::size_t>(image.width) * 4;
            band.pixels.assign(out.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(top) * row_bytes),
                out.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(bottom) * row_bytes));
            out = std::move(band);
        }
        out = resample_axis(out, weights(image.width, region.x0, region.x1, width), width, true, 0);
        if (vertical)
            out = resample_axis(out, rows, height, false, top);
    } else if (vertical) {
        out = resample_axis(out, rows, height, false, 0);
    }

    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        const unsigned alpha = out.pixels[i + 3];
        if (alpha == 0 || alpha == 255)
            continue;
        for (std::size_t ch = 0; ch < 3; ++ch)
            out.pixels[i + ch] = static_cast<std::uint8_t>(std::min(255u, 255u * out.pixels[i + ch] / alpha));
    }
    return out;
}

RgbaImage lanczos_resize(const RgbaImage& image, int width, int height)
{
    return lanczos_resize(image, width, height,
        {0, 0, static_cast<double>(image.width), static_cast<double>(image.height)});
}

} // namespace corvanta::media
