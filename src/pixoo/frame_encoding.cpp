/*
 * Turns a picture or animation file into Base64 RGB frames for the display. In makeRGB the decoder
 * hands each composed frame to a callback, where a FrameFitter scales it, place_on_background
 * blends and centres it, and makeRGB_frame encodes the result. normalize_frame_for_pixoo does the
 * fitting for a single picture, with nothing kept between calls. Both routes share fitted_size and
 * place_on_background, so a change to either function affects both alike.
 */
#include "pixoo/frame_encoding.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "media/image_decoder.h"
#include "media/lanczos.h"
#include "pixoo/frame_fitter.h"
#include "util/fernet.h"

namespace corvanta::pixoo {

namespace {

// The URL-safe alphabet differs from the standard one only in using '-' and '_' for '+' and '/',
// so swapping those two characters back is enough.
std::string standard_b64(std::string_view bytes)
{
    std::string text = util::urlsafe_b64encode(bytes);
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    return text;
}

} // namespace

// `pixel` must hold at least `channels` bytes; they are repeated over the whole buffer.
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
    // Comparing proportions tells which side touches the edge of the target. For 200×100 in 64×64
    // the ratio 2 exceeds 1, so the width becomes 64 and the height 100 / 200 * 64 = 32. For
    // 1000×5 the height is 0.32, which rounds to 0; callers have to check for that.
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
    // Declared outside the branch because `fitted` may point into its pixels until the blending is
    // done.
    media::RgbaImage resized;
    const std::uint8_t* fitted = rgba.pixels.data();
    if (fit.width != rgba.width || fit.height != rgba.height) {
        resized = media::lanczos_resize({rgba.width, rgba.height, rgba.pixels}, fit.width, fit.height);
        fitted = resized.pixels.data();
    }
    return place_on_background(fitted, fit, target, background);
}

Picture place_on_background(const std::uint8_t* fitted, Size fit, Size target, Rgba background)
{
    const std::uint8_t fill[4] = {background.r, background.g, background.b, background.a};
    Picture canvas = Picture::filled(target.width, target.height, 4, fill);
    // An odd remainder puts the extra pixel on the right or bottom: a width of 33 in 64 leaves 31,
    // so 15 columns to the left and 16 to the right.
    const int left = (target.width - fit.width) / 2;
    const int top = (target.height - fit.height) / 2;
    for (int y = 0; y < fit.height; ++y) {
        for (int x = 0; x < fit.width; ++x) {
            const std::uint8_t* in = &fitted[(static_cast<std::size_t>(y) * fit.width + x) * 4];
            std::uint8_t* out = &canvas.pixels[(static_cast<std::size_t>(y + top) * target.width + x + left) * 4];
            unsigned mask = in[3];
            for (int ch = 0; ch < 4; ++ch) {
                // Divides by 255 with rounding, using shifts only. With 200 over 0 at mask 128,
                // tmp is 25728, and (100 + 25728) >> 8 gives 100. Mask 0 keeps the background
                // exactly and mask 255 takes the frame's value exactly.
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
    // Takes the first three bytes of each pixel and skips the rest, so `channels` must not be
    // below 3.
    for (std::size_t i = 0; i < picture.pixels.size(); i += picture.channels)
        rgb.append(reinterpret_cast<const char*>(&picture.pixels[i]), 3);
    return standard_b64(rgb);
}

std::vector<DecodedFrame> makeRGB(const std::filesystem::path& path, const DecodeLimits& limits,
    const KeepGoing& keep_going)
{
    const media::PictureLimits picture_limits{.max_file_bytes = limits.max_file_bytes,
        .max_side = limits.max_side,
        .max_frames = limits.max_frames,
        .max_total_pixels = limits.max_total_pixels};
    const std::string bytes = media::read_picture_file(path, picture_limits);
    std::vector<DecodedFrame> frames;
    // One fitter serves the whole file, since it carries the resampling over from frame to frame;
    // frames must reach it in order.
    FrameFitter fitter;
    const media::FrameChangeSink sink = [&](const media::RgbaImage& frame, std::optional<int> delay_ms,
                                            const media::FrameChange& change) {
        const int index = static_cast<int>(frames.size());
        // The index is the number of frames already stored. Throwing here abandons those too, so
        // the caller gets either all frames or none.
        if (keep_going && !keep_going(index))
            throw EncodingStopped("stopped before frame " + std::to_string(index));
        // Both areas differ from the previous frame: the one cleared after it and the one drawn
        // now. Without the disposed area, the fitter would keep showing pixels that are gone.
        const media::PixelRect changed[] = {change.disposed, change.drawn};
        // A missing delay becomes 100 and a delay of 0 becomes 10, while 40 stays 40.
        frames.push_back({makeRGB_frame(fitter.fit(frame, changed)),
            std::max(delay_ms.value_or(DEFAULT_FRAME_DURATION), MIN_FRAME_DURATION)});
    };
    media::decode_frames(bytes, picture_limits, sink);
    return frames;
}

} // namespace corvanta::pixoo
