#pragma once
// Sticker icons: pictures decoded to RGBA and fitted into a box with Lanczos
// resampling, either whole inside it ("contain") or filling it and cropped
// ("cover"). Plain values and functions; any thread.
#include <filesystem>

#include "media/lanczos.h"

namespace corvanta::media {

// Largest side accepted before a picture is decoded.
inline constexpr int MAX_ICON_SIDE = 8192;

// The picture in `path` (its first frame) as RGBA; pictures without alpha are
// opaque. Throws std::runtime_error when it cannot be read or decoded, is
// larger than MAX_ICON_SIDE on a side or its file above the decoder's default
// PictureLimits::max_file_bytes.
RgbaImage load_icon(const std::filesystem::path& path);

// Scaled with its aspect ratio to the largest size within box_w x box_h.
RgbaImage fit_contain(const RgbaImage& image, int box_w, int box_h);

// Scaled with its aspect ratio to cover box_w x box_h and cropped to exactly
// that; the crop sits at fraction tx, ty (0..1) of the surplus.
RgbaImage fit_cover(const RgbaImage& image, int box_w, int box_h, double tx, double ty);

} // namespace corvanta::media
