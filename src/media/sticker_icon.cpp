/*
 * Decodes a picture under a side limit and resamples it for a box. Both fits compare the picture's
 * width-to-height ratio with the box's to find which side decides. They then either shrink the
 * output or cut the source before one Lanczos resize.
 */
#include "media/sticker_icon.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "media/image_decoder.h"
#include "util/numeric.h"

namespace corvanta::media {

RgbaImage load_icon(const std::filesystem::path& path)
{
    const PictureLimits limits{.max_side = MAX_ICON_SIDE};
    try {
        return decode_picture(read_picture_file(path, limits), limits);
    } catch (const PictureError& e) {
        throw std::runtime_error("cannot decode picture " + path.string() + ": " + e.what());
    }
}

RgbaImage fit_contain(const RgbaImage& image, int box_w, int box_h)
{
    const double ratio = static_cast<double>(image.width) / image.height;
    const double box_ratio = static_cast<double>(box_w) / box_h;
    int width = box_w, height = box_h;
    // A wider picture takes the full box width and a reduced height: 400x200 in 100x100 gives 200
    // / 400 * 100 = 50, so 100x50.
    if (ratio > box_ratio)
        height = static_cast<int>(util::round_half_even_to_int(static_cast<double>(image.height) / image.width * box_w));
    else if (ratio < box_ratio)
        width = static_cast<int>(util::round_half_even_to_int(static_cast<double>(image.width) / image.height * box_h));
    // A very thin picture would round to 0: 1000x1 in 100x100 gives a height of 0.1.
    width = std::max(width, 1);
    height = std::max(height, 1);
    return lanczos_resize(image, width, height);
}

RgbaImage fit_cover(const RgbaImage& image, int box_w, int box_h, double tx, double ty)
{
    const double w = image.width, h = image.height;
    const double ratio = w / h;
    const double box_ratio = static_cast<double>(box_w) / box_h;
    double crop_w = w, crop_h = h;
    // The crop is in source pixels: 400x200 for a 100x100 box keeps 200 columns, and tx = 0.5
    // starts them at 100.
    if (ratio > box_ratio)
        crop_w = box_ratio * h;
    else if (ratio < box_ratio)
        crop_h = w / box_ratio;
    const double left = (w - crop_w) * std::clamp(tx, 0.0, 1.0);
    const double top = (h - crop_h) * std::clamp(ty, 0.0, 1.0);
    // The std::min calls keep floating-point rounding from pushing the crop past the picture's
    // edge.
    return lanczos_resize(image, box_w, box_h, {left, top, std::min(left + crop_w, w), std::min(top + crop_h, h)});
}

} // namespace corvanta::media
