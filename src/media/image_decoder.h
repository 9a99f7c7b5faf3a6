#pragma once
// The one decoder of pictures that come from outside (uploads, rules packs,
// the asset catalogue, stored library files): PNG through libpng, JPEG
// through libjpeg-turbo, GIF through giflib. Every header is read first, and
// a canvas or frame side, a frame count or a file size beyond PictureLimits
// is refused before any pixel buffer is allocated.
//
// Pixels come out as 8-bit RGBA with straight alpha, rows top to bottom:
// 16-bit samples keep their high byte, palettes, grey levels and
// transparency colours are expanded, a stored gamma is not applied, and
// pictures without alpha are opaque. JPEG uses the accurate integer IDCT and
// smooth chroma upsampling; CMYK is multiplied out as Adobe stores it.
//
// GIF frames are composed as the GIF standard says: a graphic control block
// covers only the image that follows it; disposal 2 clears the frame's
// rectangle to the background (transparent when that frame had a
// transparent colour, otherwise the screen's background colour), disposal 3
// puts back what the rectangle showed before the frame. The canvas starts as
// the background: the screen's background colour when it names an entry
// other than the first of the global table, transparent black otherwise.
// Indices beyond the colour table are left undrawn. When a later frame is
// cut short, the complete frames before it are kept, as viewers do.
//
// Threads: plain functions without shared state; any thread. They block
// (file reading, decoding).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "media/lanczos.h"

namespace corvanta::media {

// A picture that cannot be read or decoded, or that is beyond the limits.
class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PictureLimits {
    std::uintmax_t max_file_bytes = 64u * 1024 * 1024; // for read_picture_file
    int max_side = 8192;                               // of the canvas and of every frame
    int max_frames = 1000;
};

enum class PictureFormat { Png, Jpeg, Gif };

// The format that `bytes` start like, if any of the three.
std::optional<PictureFormat> picture_format(std::string_view bytes);

// Reads every header (for a GIF every frame's descriptor, skipping the
// pixel data) and throws PictureError when the picture is malformed there or
// beyond `limits`. Decodes no pixels.
void check_picture(std::string_view bytes, const PictureLimits& limits = {});

// One composed frame: the whole canvas, valid only during the call, and the
// frame's display time in milliseconds when the file names one.
using FrameSink = std::function<void(const RgbaImage& frame, std::optional<int> delay_ms)>;

// Every frame of `bytes` in file order (a still picture is one frame without
// a display time). Throws PictureError when nothing complete can be
// delivered or anything is beyond `limits`.
void decode_frames(std::string_view bytes, const PictureLimits& limits, const FrameSink& sink);

// The first frame of `bytes`. Throws PictureError.
RgbaImage decode_picture(std::string_view bytes, const PictureLimits& limits = {});

// The bytes of the file at `path`; PictureError when it cannot be read or is
// larger than limits.max_file_bytes (checked before it is read).
std::string read_picture_file(const std::filesystem::path& path, const PictureLimits& limits = {});

} // namespace corvanta::media
