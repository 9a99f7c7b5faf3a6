#pragma once
// The one decoder of pictures that come from outside (uploads, rules packs,
// the asset catalogue, stored library files): PNG through libpng, JPEG
// through libjpeg-turbo, GIF through giflib. Every header is read first, and
// a canvas or frame side, a frame count, a file size, a total amount of work
// or a JPEG's scan count beyond PictureLimits is refused before any pixel
// buffer is allocated.
//
// The work is what decoding costs: each GIF frame counts its own pixels or
// the canvas's, whichever is more (every row of a frame is decoded, even
// where it falls outside the canvas, and every frame is a whole canvas to
// compose and fit); a still counts its pixels. Each scan of a progressive
// JPEG is a pass over the whole picture, so the scans are counted from the
// markers against PictureLimits::max_scans before any is decoded, and
// libjpeg is watched to the same limit while it decodes. A PNG's chunks are
// walked first: one that claims more bytes than the file has left is refused
// before libpng reads it, and the ancillary chunks the pixels do not need
// (text, profiles and other metadata) are skipped unread.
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

// A picture whose frames would cost too much to decode, compose and fit:
// every frame is a whole canvas to whoever shows it, and a frame larger than
// the canvas is decoded whole, so a tiny file of many small frames on a huge
// canvas, or of huge frames on a tiny one, is as much work as a huge file.
// what() is an English sentence naming the numbers.
class PictureTooMuchWork : public PictureError {
public:
    // Frames that all fit the width x height canvas (a still is one frame).
    PictureTooMuchWork(int frames, int width, int height, std::uint64_t limit);
    // Frames of up to width x height pixels that together cost `work`.
    PictureTooMuchWork(int frames, int width, int height, std::uint64_t work, std::uint64_t limit);

    int frames() const { return m_frames; }
    // The largest width and the largest height among the canvas and the frames.
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Pixels in all: the sum over the frames of the frame's or the canvas's
    // pixels, whichever is more.
    std::uint64_t work() const { return m_work; }
    std::uint64_t limit() const { return m_limit; }

private:
    int m_frames, m_width, m_height;
    std::uint64_t m_work, m_limit;
};

// A JPEG stored in more scans than the decoder takes: every scan is a pass
// over the whole picture. what() is an English sentence naming the numbers.
class PictureTooManyScans : public PictureError {
public:
    PictureTooManyScans(int scans, int limit);

    int scans() const { return m_scans; } // counted so far (at least limit + 1)
    int limit() const { return m_limit; }

private:
    int m_scans, m_limit;
};

struct PictureLimits {
    std::uintmax_t max_file_bytes = 64u * 1024 * 1024; // for read_picture_file
    int max_side = 8192;                               // of the canvas and of every frame
    int max_frames = 1000;
    // The work of all frames together (see above; 64 megapixels: one still
    // of the largest side).
    std::uint64_t max_total_pixels = 64ull * 1024 * 1024;
    // Scans of a JPEG (ordinary progressive files carry about ten).
    int max_scans = 100;
};

enum class PictureFormat { Png, Jpeg, Gif };

// The format that `bytes` start like, if any of the three.
std::optional<PictureFormat> picture_format(std::string_view bytes);

// Reads every header (for a GIF every frame's descriptor, skipping the
// pixel data; for a PNG every chunk's length; for a JPEG every marker) and
// throws PictureError when the picture is malformed there or beyond `limits`
// (PictureTooMuchWork for the total, PictureTooManyScans for a JPEG's scans).
// Decodes no pixels.
void check_picture(std::string_view bytes, const PictureLimits& limits = {});

// One composed frame: the whole canvas, valid only during the call, and the
// frame's display time in milliseconds when the file names one.
using FrameSink = std::function<void(const RgbaImage& frame, std::optional<int> delay_ms)>;

// Where a composed frame can differ from the frame delivered before it: the
// rectangle the earlier frame's disposal cleared or restored, and the
// rectangle this frame drew, both clipped to the canvas and either possibly
// empty. The first frame (and a still) reports the whole canvas as drawn.
struct FrameChange {
    PixelRect disposed;
    PixelRect drawn;
};

// A FrameSink that is also told what changed.
using FrameChangeSink
    = std::function<void(const RgbaImage& frame, std::optional<int> delay_ms, const FrameChange& change)>;

// Every frame of `bytes` in file order (a still picture is one frame without
// a display time). Throws PictureError when nothing complete can be
// delivered or anything is beyond `limits` (such refusals come before the
// first frame). An exception of the sink ends the decoding and reaches the
// caller.
void decode_frames(std::string_view bytes, const PictureLimits& limits, const FrameSink& sink);
void decode_frames(std::string_view bytes, const PictureLimits& limits, const FrameChangeSink& sink);

// The first frame of `bytes`. Throws PictureError.
RgbaImage decode_picture(std::string_view bytes, const PictureLimits& limits = {});

// The bytes of the file at `path`; PictureError when it cannot be read or is
// larger than limits.max_file_bytes (checked before it is read).
std::string read_picture_file(const std::filesystem::path& path, const PictureLimits& limits = {});

} // namespace corvanta::media
