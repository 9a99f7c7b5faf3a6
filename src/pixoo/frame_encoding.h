#pragma once
// Turning pictures and animations into Pixoo frames: every frame of a file is
// fitted inside 64×64 with its proportions kept (Lanczos resampling on colours
// premultiplied by alpha), centred on opaque black, flattened to RGB and
// written as standard Base64 of its 12,288 bytes; each keeps its own display
// time in milliseconds (at least 10, 100 when the file names none).
//
// Decoding refuses untrusted extremes before spending memory on them: files
// above DecodeLimits::max_file_bytes, canvases wider or taller than
// max_side, animations of more than max_frames frames or of more work than
// max_total_pixels (each frame counts the larger of its own pixels and the
// canvas's), JPEGs of more than max_scans scans. Animations are decoded one
// composed frame at a time, so memory stays at a few canvases, and each frame
// is fitted by redoing only what it changed (FrameFitter).
//
// Threads: plain functions without shared state; makeRGB blocks (file reading
// and decoding) and belongs on a worker thread.
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/image_decoder.h"

namespace corvanta::pixoo {

inline constexpr int PIXOO_SIZE = 64;
inline constexpr int DEFAULT_FRAME_DURATION = 100; // ms, when the file names none
inline constexpr int MIN_FRAME_DURATION = 10;      // ms

// A file that cannot be read or decoded, or that is beyond the limits.
using PictureError = media::PictureError;

// makeRGB stopped because its caller asked it to (see KeepGoing).
class EncodingStopped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DecodeLimits {
    std::uintmax_t max_file_bytes = 32u * 1024 * 1024;
    int max_side = 4096;
    int max_frames = 1000;
    std::uint64_t max_total_pixels = media::PictureLimits{}.max_total_pixels;
};

// 8-bit pixels, rows top to bottom; `channels` is 4 (RGBA) or 3 (RGB).
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 4;
    std::vector<std::uint8_t> pixels;

    static Picture filled(int width, int height, int channels, const std::uint8_t* pixel);
};

struct Size {
    int width = PIXOO_SIZE;
    int height = PIXOO_SIZE;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct DecodedFrame {
    std::string rgb; // Base64 of 64×64×3 bytes
    int duration = DEFAULT_FRAME_DURATION;
};

// The largest size inside `target` with the proportions of `width`×`height`
// (halves rounded to even). Zero in a side for extremely thin pictures.
Size fitted_size(int width, int height, Size target = {});

// Fits an RGBA frame inside `target` (see above, resampled with
// media::lanczos_resize) on `background`; an RGB
// picture of exactly `target`. Throws PictureError when a fitted side is 0.
Picture normalize_frame_for_pixoo(const Picture& rgba, Size target = {}, Rgba background = {});

// `fit` RGBA pixels (straight alpha) alpha-blended onto `background` in the
// middle of `target`, as an RGB picture of exactly `target`.
Picture place_on_background(const std::uint8_t* rgba, Size fit, Size target = {}, Rgba background = {});

// Standard Base64 of the picture's RGB bytes (alpha dropped, no resizing).
std::string makeRGB_frame(const Picture& picture);

// Asked with a frame's index before that frame is fitted; false stops the
// work with EncodingStopped. Runs on makeRGB's thread.
using KeepGoing = std::function<bool(int frame)>;

// Every frame of the picture or animation at `path`, fitted and encoded.
// Throws PictureError for anything it cannot deliver in full.
std::vector<DecodedFrame> makeRGB(const std::filesystem::path& path, const DecodeLimits& limits = {},
    const KeepGoing& keep_going = {});

} // namespace corvanta::pixoo
