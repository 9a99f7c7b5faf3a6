/*
 * Resamples RGBA pictures by convolving rows and then columns with precomputed integer weights,
 * either in one go or piecewise for a changing picture. For each output sample, weights works out
 * the span of source samples and their weights, and convolve applies them. Colours are
 * premultiplied before the first pass and divided by alpha after the last, so the buffers in
 * between hold premultiplied pixels. LanczosUpdater keeps the intermediate band between calls and
 * redoes just the samples a change can reach, which relies on both paths using the same weights,
 * rounding and pass order.
 */
#include "media/lanczos.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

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

// Shrinking widens the filter by the scale so that it covers the samples being merged, while
// enlarging keeps it at three samples a side. Reducing 100 samples to 50 gives scale 2, support 6
// and span 13; output 10 is centred on 21 and reads samples 15 to 26.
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
        // Spans are cut at the picture's edges. In the same reduction, output 0 is centred on 1
        // and would start at -4, so it starts at 0 and has 7 samples.
        const int xmin = std::max(static_cast<int>(center - support + 0.5), 0);
        const int xmax = std::min(static_cast<int>(center + support + 0.5), in_size) - xmin;
        double total = 0.0;
        for (int x = 0; x < xmax; ++x) {
            kk[static_cast<std::size_t>(x)] = lanczos((x + xmin - center + 0.5) / filter_scale);
            total += kk[static_cast<std::size_t>(x)];
        }
        for (int x = 0; x < xmax; ++x) {
            // Dividing by the total makes the weights sum to 1 even where an edge cut the span, so
            // flat areas keep their level. The half added or subtracted rounds to nearest: 0.25
            // becomes 1048576.
            const double k = total != 0.0 ? kk[static_cast<std::size_t>(x)] / total : kk[static_cast<std::size_t>(x)];
            w.k[static_cast<std::size_t>(xx) * static_cast<std::size_t>(w.span) + static_cast<std::size_t>(x)]
                = static_cast<std::int32_t>(k < 0 ? k * (1 << PRECISION_BITS) - 0.5 : k * (1 << PRECISION_BITS) + 0.5);
        }
        w.first[static_cast<std::size_t>(xx)] = xmin;
        w.count[static_cast<std::size_t>(xx)] = std::max(xmax, 0);
    }
    return w;
}

std::size_t at(int value) { return static_cast<std::size_t>(value); }

// Where pixel (x, y) of `image` starts.
std::uint8_t* pixel_at(RgbaImage& image, int x, int y) { return &image.pixels[(at(y) * at(image.width) + at(x)) * 4]; }

const std::uint8_t* pixel_at(const RgbaImage& image, int x, int y)
{
    return &image.pixels[(at(y) * at(image.width) + at(x)) * 4];
}

RgbaImage blank_image(int width, int height)
{
    return {width, height, std::vector<std::uint8_t>(at(width) * at(height) * 4)};
}

// The fixed-point weights of output sample `o`.
const std::int32_t* kernel(const Weights& w, int o) { return &w.k[at(o) * at(w.span)]; }

std::uint8_t clip8(std::int64_t sum)
{
    // Negative filter lobes can push a sum below 0 or above 255, which would wrap without the
    // clamp.
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(sum >> PRECISION_BITS, 0, 255));
}

// One output sample: `count` source pixels from `px` on, `stride` bytes
// apart, weighted by `k`.
void convolve(const std::uint8_t* px, std::size_t stride, const std::int32_t* k, int count, std::uint8_t* dst)
{
    std::int64_t sum[4];
    // Starting at one half in fixed point makes the right shift in clip8 round to nearest instead
    // of down.
    std::fill(std::begin(sum), std::end(sum), std::int64_t{1} << (PRECISION_BITS - 1));
    for (int i = 0; i < count; ++i, px += stride)
        for (int ch = 0; ch < 4; ++ch)
            sum[ch] += static_cast<std::int64_t>(px[ch]) * k[i];
    for (int ch = 0; ch < 4; ++ch)
        dst[ch] = clip8(sum[ch]);
}

// One axis of the resampling: `horizontal` runs along rows. Source samples are
// read from `offset` on along the axis (rows or columns the caller dropped).
RgbaImage resample_axis(const RgbaImage& in, const Weights& w, int out_size, bool horizontal, int offset)
{
    RgbaImage out = blank_image(horizontal ? out_size : in.width, horizontal ? in.height : out_size);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const int o = horizontal ? x : y;
            // Weights count from the start of the whole picture, whereas `in` may begin later:
            // first 40 with offset 30 reads sample 10.
            const int first = w.first[at(o)] - offset;
            convolve(horizontal ? pixel_at(in, first, y) : pixel_at(in, x, first), horizontal ? 4 : at(in.width) * 4,
                kernel(w, o), w.count[at(o)], pixel_at(out, x, y));
        }
    }
    return out;
}

std::uint8_t mul_div_255(unsigned a, unsigned b)
{
    // Rounded a * b / 255 without a division: 200 and 128 give 25728, then 25828 >> 8 = 100.
    const unsigned tmp = a * b + 128;
    return static_cast<std::uint8_t>(((tmp >> 8) + tmp) >> 8);
}

void premultiply(std::uint8_t* px)
{
    for (std::size_t ch = 0; ch < 3; ++ch)
        px[ch] = mul_div_255(px[ch], px[3]);
}

void unpremultiply(std::uint8_t* px)
{
    const unsigned alpha = px[3];
    // Zero alpha would divide by zero, and at full alpha the colours are already straight.
    if (alpha == 0 || alpha == 255)
        return;
    // Channels are rounded and clipped separately, so a colour can exceed its alpha and needs the
    // cap. The division truncates: 100 at alpha 128 gives 199.
    for (std::size_t ch = 0; ch < 3; ++ch)
        px[ch] = static_cast<std::uint8_t>(std::min(255u, 255u * px[ch] / alpha));
}

// The output samples [first, last) of `w` whose source span meets source
// samples [from, to); empty when none does.
std::pair<int, int> outputs_reaching(const Weights& w, int from, int to)
{
    // Starting from an inverted range lets the max below turn no match into {size, size}.
    int first = static_cast<int>(w.first.size()), last = 0;
    for (int o = 0; o < static_cast<int>(w.first.size()); ++o) {
        if (w.count[at(o)] > 0 && w.first[at(o)] < to && w.first[at(o)] + w.count[at(o)] > from) {
            first = std::min(first, o);
            last = o + 1;
        }
    }
    return {first, std::max(first, last)};
}

} // namespace

RgbaImage lanczos_resize(const RgbaImage& image, int width, int height, Region region)
{
    if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0)
        throw std::invalid_argument("empty picture size");
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        throw std::invalid_argument("picture size does not match its pixels");
    // Written as a negated conjunction so that a NaN edge, for which these comparisons are false,
    // is also refused.
    if (!(region.x0 >= 0 && region.y0 >= 0 && region.x1 <= image.width && region.y1 <= image.height
            && region.x0 < region.x1 && region.y0 < region.y1))
        throw std::invalid_argument("region outside the picture");

    RgbaImage out = image;
    for (std::size_t i = 0; i < out.pixels.size(); i += 4)
        premultiply(&out.pixels[i]);

    // An axis is skipped only if its size is unchanged and the region covers it fully; a shifted
    // region needs resampling even at equal size.
    const bool horizontal = width != image.width || region.x0 != 0 || region.x1 != image.width;
    const bool vertical = height != image.height || region.y0 != 0 || region.y1 != image.height;
    const Weights rows = weights(image.height, region.y0, region.y1, height);
    if (horizontal) {
        // Only the rows the vertical pass reads.
        int top = 0, bottom = image.height;
        if (vertical) {
            // Span starts and ends never decrease from one output row to the next, so the first
            // and last outputs bound the rows needed.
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
        // `rows` still counts from the full picture, so the number of dropped rows goes along as
        // the offset.
        if (vertical)
            out = resample_axis(out, rows, height, false, top);
    } else if (vertical) {
        out = resample_axis(out, rows, height, false, 0);
    }

    for (std::size_t i = 0; i < out.pixels.size(); i += 4)
        unpremultiply(&out.pixels[i]);
    return out;
}

RgbaImage lanczos_resize(const RgbaImage& image, int width, int height)
{
    return lanczos_resize(image, width, height,
        {0, 0, static_cast<double>(image.width), static_cast<double>(image.height)});
}

// ---- LanczosUpdater -----------------------------------------------------------
// The same two passes as lanczos_resize over the whole picture, each output
// sample computed by the same convolve with the same weights, so that any
// sample redone alone comes out as the whole resampling would make it.

struct LanczosUpdater::Axis {
    // Constant once built, so copies of an updater share it.
    Weights w;
};

LanczosUpdater::LanczosUpdater(int in_width, int in_height, int width, int height)
    : m_in_width(in_width)
    , m_in_height(in_height)
    , m_horizontal(width != in_width)
    , m_vertical(height != in_height)
{
    if (width <= 0 || height <= 0 || in_width <= 0 || in_height <= 0)
        throw std::invalid_argument("empty picture size");
    int bottom = in_height;
    if (m_horizontal)
        m_columns = std::make_shared<Axis>(Axis{weights(in_width, 0, in_width, width)});
    if (m_vertical) {
        m_rows = std::make_shared<Axis>(Axis{weights(in_height, 0, in_height, height)});
        // As lanczos_resize: only the rows the vertical pass reads go through the horizontal one.
        if (m_horizontal) {
            m_top = m_rows->w.first.front();
            bottom = m_rows->w.first.back() + m_rows->w.count.back();
        }
        m_summed = blank_image(width, height);
    }
    // The band holds just the source rows the vertical pass reads; without that pass it spans the
    // full height and m_summed stays empty.
    m_band = blank_image(width, bottom - m_top);
    m_result = blank_image(width, height);
}

PixelRect LanczosUpdater::update(const RgbaImage& frame, std::span<const PixelRect> changed)
{
    if (frame.width != m_in_width || frame.height != m_in_height
        || frame.pixels.size() != at(frame.width) * at(frame.height) * 4)
        throw std::invalid_argument("frame of another size");
    if (!m_started) {
        // The buffers are blank at first, so the list of changes is ignored and everything is
        // computed once.
        m_started = true;
        return update_rect(frame, {0, 0, m_in_width, m_in_height});
    }
    // An inverted rectangle lets the first real one replace it through min and max. The answer is
    // a bounding box: (0,0)-(10,10) and (50,50)-(60,60) give (0,0)-(60,60), including pixels
    // between them that were not redone.
    PixelRect redone{m_result.width, m_result.height, 0, 0};
    for (const PixelRect& rect : changed) {
        const PixelRect done = update_rect(frame, rect);
        // An empty answer is all zeros and would drag x0 and y0 to 0.
        if (done.empty())
            continue;
        redone = {std::min(redone.x0, done.x0), std::min(redone.y0, done.y0), std::max(redone.x1, done.x1),
            std::max(redone.y1, done.y1)};
    }
    return redone.empty() ? PixelRect{} : redone;
}

PixelRect LanczosUpdater::update_rect(const RgbaImage& frame, PixelRect changed)
{
    // Rectangles may stick out of the picture, but the pixel reads below need them inside.
    changed = {std::max(changed.x0, 0), std::max(changed.y0, 0), std::min(changed.x1, m_in_width),
        std::min(changed.y1, m_in_height)};
    if (changed.empty())
        return {};

    // The horizontal pass: the changed rows, in the columns whose filter
    // reaches the change. They read source columns [src0, src1).
    const auto [col0, col1] = m_horizontal ? outputs_reaching(m_columns->w, changed.x0, changed.x1)
                                           : std::pair{changed.x0, changed.x1};
    if (col0 >= col1)
        return {};
    int src0 = col0, src1 = col1;
    if (m_horizontal) {
        const Weights& w = m_columns->w;
        // As spans advance in order, the first and last columns bound the source samples needed.
        // Neighbours outside the change are read too, because each redone sample is summed from
        // its whole span.
        src0 = w.first[at(col0)];
        src1 = w.first[at(col1 - 1)] + w.count[at(col1 - 1)];
    }
    m_scratch.resize(at(src1 - src0) * 4);
    // Changed rows outside the band are left out, as no output row reads them.
    const int row_to = std::min(changed.y1, m_top + m_band.height);
    for (int y = std::max(changed.y0, m_top); y < row_to; ++y) {
        std::copy_n(pixel_at(frame, src0, y), m_scratch.size(), m_scratch.data());
        for (std::size_t i = 0; i < m_scratch.size(); i += 4)
            premultiply(&m_scratch[i]);
        if (!m_horizontal) {
            std::copy(m_scratch.begin(), m_scratch.end(), pixel_at(m_band, col0, y - m_top));
            continue;
        }
        const Weights& w = m_columns->w;
        for (int x = col0; x < col1; ++x)
            convolve(&m_scratch[at(w.first[at(x)] - src0) * 4], 4, kernel(w, x), w.count[at(x)],
                pixel_at(m_band, x, y - m_top));
    }

    // The vertical pass: the output rows whose filter reaches the changed rows.
    const auto [row0, row1] = m_vertical ? outputs_reaching(m_rows->w, changed.y0, changed.y1)
                                         : std::pair{changed.y0, changed.y1};
    if (row0 >= row1)
        return {};
    if (m_vertical) {
        const Weights& w = m_rows->w;
        // Each sum can also take in band rows that did not change, so the band must still hold
        // them from earlier updates; a change absent from the caller's list would leave stale
        // pixels here.
        for (int y = row0; y < row1; ++y)
            for (int x = col0; x < col1; ++x)
                convolve(pixel_at(m_band, x, w.first[at(y)] - m_top), at(m_band.width) * 4, kernel(w, y),
                    w.count[at(y)], pixel_at(m_summed, x, y));
    }
    const RgbaImage& premultiplied = m_vertical ? m_summed : m_band;
    for (int y = row0; y < row1; ++y) {
        // Division by alpha happens on the copy in m_result, so the source buffer stays
        // premultiplied.
        std::copy_n(pixel_at(premultiplied, col0, y), at(col1 - col0) * 4, pixel_at(m_result, col0, y));
        for (int x = col0; x < col1; ++x)
            unpremultiply(pixel_at(m_result, x, y));
    }
    return {col0, row0, col1, row1};
}

} // namespace corvanta::media
