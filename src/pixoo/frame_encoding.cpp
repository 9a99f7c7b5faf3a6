#include "pixoo/frame_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "util/fernet.h"

// The decoder's functions stay private to this file.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace corvanta::pixoo {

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

Weights weights(int in_size, int out_size)
{
    double scale = static_cast<double>(in_size) / out_size;
    double filter_scale = std::max(scale, 1.0);
    double support = LANCZOS_SUPPORT * filter_scale;
    Weights w;
    w.span = static_cast<int>(std::ceil(support)) * 2 + 1;
    w.first.resize(out_size);
    w.count.resize(out_size);
    w.k.assign(static_cast<std::size_t>(out_size) * w.span, 0);
    std::vector<double> kk(w.span);
    for (int xx = 0; xx < out_size; ++xx) {
        double center = (xx + 0.5) * scale;
        int xmin = std::max(static_cast<int>(center - support + 0.5), 0);
        int xmax = std::min(static_cast<int>(center + support + 0.5), in_size) - xmin;
        double total = 0.0;
        for (int x = 0; x < xmax; ++x) {
            kk[x] = lanczos((x + xmin - center + 0.5) / filter_scale);
            total += kk[x];
        }
        for (int x = 0; x < xmax; ++x) {
            double k = total != 0.0 ? kk[x] / total : kk[x];
            w.k[static_cast<std::size_t>(xx) * w.span + x]
                = static_cast<std::int32_t>(k < 0 ? k * (1 << PRECISION_BITS) - 0.5 : k * (1 << PRECISION_BITS) + 0.5);
        }
        w.first[xx] = xmin;
        w.count[xx] = xmax;
    }
    return w;
}

std::uint8_t clip8(std::int64_t sum)
{
    std::int64_t v = sum >> PRECISION_BITS;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

// One axis of the resampling: `horizontal` runs along rows.
Picture resample_axis(const Picture& in, int out_size, bool horizontal)
{
    const int c = in.channels;
    Picture out;
    out.channels = c;
    out.width = horizontal ? out_size : in.width;
    out.height = horizontal ? in.height : out_size;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * c);
    Weights w = weights(horizontal ? in.width : in.height, out_size);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int o = horizontal ? x : y;
            const std::int32_t* k = &w.k[static_cast<std::size_t>(o) * w.span];
            for (int ch = 0; ch < c; ++ch) {
                std::int64_t sum = std::int64_t{1} << (PRECISION_BITS - 1);
                for (int i = 0; i < w.count[o]; ++i) {
                    int sx = horizontal ? w.first[o] + i : x;
                    int sy = horizontal ? y : w.first[o] + i;
                    sum += static_cast<std::int64_t>(in.pixels[(static_cast<std::size_t>(sy) * in.width + sx) * c + ch]) * k[i];
                }
                out.pixels[(static_cast<std::size_t>(y) * out.width + x) * c + ch] = clip8(sum);
            }
        }
    }
    return out;
}

std::uint8_t mul_div_255(unsigned a, unsigned b)
{
    unsigned tmp = a * b + 128;
    return static_cast<std::uint8_t>(((tmp >> 8) + tmp) >> 8);
}

std::string standard_b64(std::string_view bytes)
{
    std::string text = util::urlsafe_b64encode(bytes);
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    return text;
}

std::vector<stbi_uc> read_file(const std::filesystem::path& path, const DecodeLimits& limits)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error)
        throw PictureError("cannot read " + path.string() + ": " + error.message());
    if (size > limits.max_file_bytes)
        throw PictureError("file of " + std::to_string(size) + " bytes is above the limit of "
            + std::to_string(limits.max_file_bytes));
    std::ifstream in(path, std::ios::binary);
    std::vector<stbi_uc> bytes(static_cast<std::size_t>(size));
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw PictureError("cannot read " + path.string());
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        throw PictureError("file too large");
    return bytes;
}

std::string failure_reason()
{
    const char* reason = stbi_failure_reason();
    return reason ? reason : "unknown error";
}

DecodedFrame encode(const Picture& rgba, int duration)
{
    return {makeRGB_frame(normalize_frame_for_pixoo(rgba)), std::max(duration, MIN_FRAME_DURATION)};
}

// Every composed frame of a GIF, one at a time.
std::vector<DecodedFrame> decode_gif(std::vector<stbi_uc>& bytes, const DecodeLimits& limits)
{
    stbi__context context;
    stbi__start_mem(&context, bytes.data(), static_cast<int>(bytes.size()));
    auto gif = std::make_unique<stbi__gif>();
    std::memset(gif.get(), 0, sizeof(stbi__gif));
    struct Release {
        stbi__gif* g;
        ~Release()
        {
            STBI_FREE(g->out);
            STBI_FREE(g->history);
            STBI_FREE(g->background);
        }
    } release{gif.get()};

    std::vector<DecodedFrame> frames;
    // The frame before the previous one, for "restore to previous" disposal.
    std::vector<stbi_uc> previous, two_back;
    for (;;) {
        gif->delay = -1; // stays so when the frame carries no display time
        int comp = 0;
        stbi_uc* composed = stbi__gif_load_next(&context, gif.get(), &comp, 4,
            frames.size() >= 2 ? two_back.data() : nullptr);
        if (composed == reinterpret_cast<stbi_uc*>(&context))
            break; // the trailer
        if (!composed) {
            if (frames.empty())
                throw PictureError(failure_reason());
            break; // a truncated tail: keep what was complete, as viewers do
        }
        if (static_cast<int>(frames.size()) >= limits.max_frames)
            throw PictureError("animation has more than " + std::to_string(limits.max_frames) + " frames");
        Picture frame;
        frame.width = gif->w;
        frame.height = gif->h;
        frame.pixels.assign(composed, composed + static_cast<std::size_t>(gif->w) * gif->h * 4);
        frames.push_back(encode(frame, gif->delay < 0 ? DEFAULT_FRAME_DURATION : gif->delay));
        two_back = std::move(previous);
        previous = std::move(frame.pixels);
    }
    return frames;
}

} // namespace

Picture Picture::filled(int width, int height, int channels, const std::uint8_t* pixel)
{
    Picture picture{width, height, channels, {}};
    picture.pixels.resize(static_cast<std::size_t>(width) * height * channels);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = pixel[i % channels];
    return picture;
}

Size fitted_size(int width, int height, Size target)
{
    double ratio = static_cast<double>(width) / height;
    double target_ratio = static_cast<double>(target.width) / target.height;
    if (ratio > target_ratio)
        return {target.width, static_cast<int>(std::nearbyint(static_cast<double>(height) / width * target.width))};
    if (ratio < target_ratio)
        return {static_cast<int>(std::nearbyint(static_cast<double>(width) / height * target.height)), target.height};
    return target;
}

Picture resize_lanczos(const Picture& rgba, int width, int height)
{
    Picture premultiplied = rgba;
    for (std::size_t i = 0; i < premultiplied.pixels.size(); i += 4)
        for (int ch = 0; ch < 3; ++ch)
            premultiplied.pixels[i + ch] = mul_div_255(premultiplied.pixels[i + ch], premultiplied.pixels[i + 3]);
    Picture out = premultiplied;
    if (width != out.width)
        out = resample_axis(out, width, true);
    if (height != out.height)
        out = resample_axis(out, height, false);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        unsigned alpha = out.pixels[i + 3];
        if (alpha == 0 || alpha == 255)
            continue;
        for (int ch = 0; ch < 3; ++ch)
            out.pixels[i + ch] = static_cast<std::uint8_t>(std::min(255u, 255u * out.pixels[i + ch] / alpha));
    }
    return out;
}

Picture normalize_frame_for_pixoo(const Picture& rgba, Size target, Rgba background)
{
    if (rgba.channels != 4 || rgba.width <= 0 || rgba.height <= 0)
        throw PictureError("not an RGBA picture");
    Size fit = fitted_size(rgba.width, rgba.height, target);
    if (fit.width <= 0 || fit.height <= 0)
        throw PictureError("picture too thin to fit");
    const Picture fitted = fit.width == rgba.width && fit.height == rgba.height
        ? rgba
        : resize_lanczos(rgba, fit.width, fit.height);
    const std::uint8_t fill[4] = {background.r, background.g, background.b, background.a};
    Picture canvas = Picture::filled(target.width, target.height, 4, fill);
    const int left = (target.width - fit.width) / 2;
    const int top = (target.height - fit.height) / 2;
    for (int y = 0; y < fit.height; ++y) {
        for (int x = 0; x < fit.width; ++x) {
            const std::uint8_t* in = &fitted.pixels[(static_cast<std::size_t>(y) * fit.width + x) * 4];
            std::uint8_t* out = &canvas.pixels[(static_cast<std::size_t>(y + top) * target.width + x + left) * 4];
            unsigned mask = in[3];
            for (int ch = 0; ch < 4; ++ch) {
                unsigned tmp = out[ch] * (255 - mask) + in[ch] * mask + 128;
                out[ch] = static_cast<std::uint8_t>(((tmp >> 8) + tmp) >> 8);
            }
        }
    }
    Picture rgb{target.width, target.height, 3, {}};
    rgb.pixels.reserve(static_cast<std::size_t>(target.width) * target.height * 3);
    for (std::size_t i = 0; i < canvas.pixels.size(); i += 4)
        rgb.pixels.insert(rgb.pixels.end(), &canvas.pixels[i], &canvas.pixels[i + 3]);
    return rgb;
}

std::string makeRGB_frame(const Picture& picture)
{
    if (picture.channels == 3)
        return standard_b64({reinterpret_cast<const char*>(picture.pixels.data()), picture.pixels.size()});
    std::string rgb;
    rgb.reserve(picture.pixels.size() / picture.channels * 3);
    for (std::size_t i = 0; i < picture.pixels.size(); i += picture.channels)
        rgb.append(reinterpret_cast<const char*>(&picture.pixels[i]), 3);
    return standard_b64(rgb);
}

std::vector<DecodedFrame> makeRGB(const std::filesystem::path& path, const DecodeLimits& limits)
{
    std::vector<stbi_uc> bytes = read_file(path, limits);
    int width = 0, height = 0, comp = 0;
    const int length = static_cast<int>(bytes.size());
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &comp))
        throw PictureError(failure_reason());
    if (width > limits.max_side || height > limits.max_side)
        throw PictureError("picture of " + std::to_string(width) + "x" + std::to_string(height) + " is above "
            + std::to_string(limits.max_side) + "x" + std::to_string(limits.max_side));
    {
        stbi__context context;
        stbi__start_mem(&context, bytes.data(), length);
        if (stbi__gif_test(&context))
            return decode_gif(bytes, limits);
    }
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(bytes.data(), length, &width, &height, &comp, 4), stbi_image_free);
    if (!pixels)
        throw PictureError(failure_reason());
    Picture frame{width, height, 4, {}};
    frame.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
    return {encode(frame, DEFAULT_FRAME_DURATION)};
}

} // namespace corvanta::pixoo
