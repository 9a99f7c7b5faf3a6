#include "media/sticker_icon.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <stb_image.h>

#include "util/numeric.h"

namespace corvanta::media {

namespace {

double lanczos3(double x)
{
    if (x == 0.0)
        return 1.0;
    if (x <= -3.0 || x >= 3.0)
        return 0.0;
    const double pi_x = M_PI * x;
    return 3.0 * std::sin(pi_x) * std::sin(pi_x / 3.0) / (pi_x * pi_x);
}

struct Taps {
    int first = 0;
    std::vector<double> weights;
};

// For every output position, the input positions it reads and their weights.
std::vector<Taps> coefficients(int in_size, double in0, double in1, int out_size)
{
    const double scale = (in1 - in0) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 3.0 * filter_scale;
    std::vector<Taps> taps(static_cast<std::size_t>(out_size));
    for (int x = 0; x < out_size; ++x) {
        const double center = in0 + (x + 0.5) * scale;
        int lo = std::max(static_cast<int>(center - support + 0.5), 0);
        int hi = std::min(static_cast<int>(center + support + 0.5), in_size);
        auto& tap = taps[static_cast<std::size_t>(x)];
        tap.first = lo;
        double total = 0.0;
        for (int i = lo; i < hi; ++i) {
            double w = lanczos3((i - center + 0.5) / filter_scale);
            tap.weights.push_back(w);
            total += w;
        }
        if (total != 0.0)
            for (auto& w : tap.weights)
                w /= total;
    }
    return taps;
}

std::uint8_t clamp_byte(double value)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

} // namespace

RgbaImage load_icon(const std::filesystem::path& path)
{
    int width = 0, height = 0, channels = 0;
    if (!stbi_info(path.c_str(), &width, &height, &channels))
        throw std::runtime_error("cannot read picture " + path.string() + ": " + stbi_failure_reason());
    if (width <= 0 || height <= 0 || width > MAX_ICON_SIDE || height > MAX_ICON_SIDE)
        throw std::runtime_error("picture too large: " + std::to_string(width) + "x" + std::to_string(height));
    std::unique_ptr<stbi_uc, void (*)(void*)> data(
        stbi_load(path.c_str(), &width, &height, &channels, 4), stbi_image_free);
    if (!data)
        throw std::runtime_error("cannot decode picture " + path.string() + ": " + stbi_failure_reason());
    RgbaImage image{width, height, {}};
    image.pixels.assign(data.get(), data.get() + static_cast<std::size_t>(width) * height * 4);
    return image;
}

RgbaImage lanczos_resize(const RgbaImage& image, int width, int height, double x0, double y0, double x1, double y1)
{
    if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0)
        throw std::invalid_argument("empty picture size");
    const auto columns = coefficients(image.width, x0, x1, width);
    const auto rows = coefficients(image.height, y0, y1, height);

    // Premultiplied source, so transparent pixels lend no colour.
    const std::size_t in_w = static_cast<std::size_t>(image.width);
    std::vector<double> source(image.pixels.size());
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const double a = image.pixels[i + 3] / 255.0;
        source[i] = image.pixels[i] * a;
        source[i + 1] = image.pixels[i + 1] * a;
        source[i + 2] = image.pixels[i + 2] * a;
        source[i + 3] = image.pixels[i + 3];
    }
    // Horizontal pass: every input row to `width` columns.
    std::vector<double> across(static_cast<std::size_t>(width) * image.height * 4);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto& tap = columns[static_cast<std::size_t>(x)];
            double* out = &across[(static_cast<std::size_t>(y) * width + x) * 4];
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const double* in = &source[(static_cast<std::size_t>(y) * in_w + tap.first + k) * 4];
                for (int c = 0; c < 4; ++c)
                    out[c] += in[c] * tap.weights[k];
            }
        }
    // Vertical pass, then back to straight alpha.
    RgbaImage result{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        const auto& tap = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const double* in = &across[((tap.first + k) * width + x) * 4];
                for (int c = 0; c < 4; ++c)
                    sum[c] += in[c] * tap.weights[k];
            }
            std::uint8_t* out = &result.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            out[3] = clamp_byte(sum[3]);
            const double a = std::clamp(sum[3], 0.0, 255.0) / 255.0;
            for (int c = 0; c < 3; ++c)
                out[c] = a > 0 ? clamp_byte(sum[c] / a) : 0;
        }
    }
    return result;
}

RgbaImage fit_contain(const RgbaImage& image, int box_w, int box_h)
{
    const double ratio = static_cast<double>(image.width) / image.height;
    const double box_ratio = static_cast<double>(box_w) / box_h;
    int width = box_w, height = box_h;
    if (ratio > box_ratio)
        height = static_cast<int>(util::round_half_even_to_int(static_cast<double>(image.height) / image.width * box_w));
    else if (ratio < box_ratio)
        width = static_cast<int>(util::round_half_even_to_int(static_cast<double>(image.width) / image.height * box_h));
    width = std::max(width, 1);
    height = std::max(height, 1);
    return lanczos_resize(image, width, height, 0, 0, image.width, image.height);
}

RgbaImage fit_cover(const RgbaImage& image, int box_w, int box_h, double tx, double ty)
{
    const double w = image.width, h = image.height;
    const double ratio = w / h;
    const double box_ratio = static_cast<double>(box_w) / box_h;
    double crop_w = w, crop_h = h;
    if (ratio > box_ratio)
        crop_w = box_ratio * h;
    else if (ratio < box_ratio)
        crop_h = w / box_ratio;
    const double left = (w - crop_w) * std::clamp(tx, 0.0, 1.0);
    const double top = (h - crop_h) * std::clamp(ty, 0.0, 1.0);
    return lanczos_resize(image, box_w, box_h, left, top, left + crop_w, top + crop_h);
}

} // namespace corvanta::media
