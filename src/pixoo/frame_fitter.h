#pragma once
// Fits the frames of one animation to the display, frame after frame, with
// the result of normalize_frame_for_pixoo byte for byte: the resampling of
// the canvas is kept between frames, and only the display pixels whose
// Lanczos filter reaches what a frame changed are computed again. A small
// frame on a huge canvas costs a few display pixels, not a pass over the
// canvas.
//
// One object per animation; one thread at a time.
#include <optional>
#include <span>

#include "media/lanczos.h"
#include "pixoo/frame_encoding.h"

namespace corvanta::pixoo {

class FrameFitter {
public:
    explicit FrameFitter(Size target = {}, Rgba background = {});

    // `frame` (straight RGBA) fitted inside the target on the background, as
    // an RGB picture of exactly the target. `changed` is where it differs
    // from the frame fitted before; it is ignored for the first frame and
    // for a frame of another size. Throws PictureError when a fitted side is 0.
    Picture fit(const media::RgbaImage& frame, std::span<const media::PixelRect> changed);

private:
    Size m_target;
    Rgba m_background;
    int m_width = 0, m_height = 0; // of the frames so far
    Size m_fit;
    std::optional<media::LanczosUpdater> m_resampler; // none while frames need no resampling
};

} // namespace corvanta::pixoo
