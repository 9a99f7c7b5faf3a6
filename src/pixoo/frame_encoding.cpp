#include "pixoo/frame_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "media/lanczos.h"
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

Picture normalize_frame_for_pixoo(const Picture& rgba, Size target, Rgba background)
{
    if (rgba.channels != 4 || rgba.width <= 0 || rgba.height <= 0)
        throw PictureError("not an RGBA picture");
    Size fit = fitted_size(rgba.width, rgba.height, target);
    if (fit.width <= 0 || fit.height <= 0)
        throw PictureError("picture too thin to fit");
    media::RgbaImage resized;
    const std::uint8_t* fitted = rgba.pixels.data();
    if (fit.width != rgba.width || fit.height != rgba.height) {
        resized = media::lanczos_resize({rgba.width, rgba.height, rgba.pixels}, fit.width, fit.height);
        fitted = resized.pixels.data();
    }
    const std::uint8_t fill[4] = {background.r, background.g, background.b, background.a};
    Picture canvas = Picture::filled(target.width, target.height, 4, fill);
    const int left = (target.width - fit.width) / 2;
    const int top = (target.height - fit.height) / 2;
    for (int y = 0; y < fit.height; ++y) {
        for (int x = 0; x < fit.width; ++x) {
            const std::uint8_t* in = &fitted[(static_cast<std::size_t>(y) * fit.width + x) * 4];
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
