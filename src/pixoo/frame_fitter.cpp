/*
 * Fits successive frames by updating a kept resampling, or by blending the frame directly when it
 * already has the fitted size. The stored source size decides when that state must be rebuilt.
 */
#include "pixoo/frame_fitter.h"

namespace corvanta::pixoo {

FrameFitter::FrameFitter(Size target, Rgba background)
    : m_target(target)
    , m_background(background)
{
}

Picture FrameFitter::fit(const media::RgbaImage& frame, std::span<const media::PixelRect> changed)
{
    if (frame.width <= 0 || frame.height <= 0
        || frame.pixels.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4)
        throw PictureError("not an RGBA picture");
    if (frame.width != m_width || frame.height != m_height) {
        const Size fit = fitted_size(frame.width, frame.height, m_target);
        if (fit.width <= 0 || fit.height <= 0)
            throw PictureError("picture too thin to fit");
        // Stored only after the check above, so a size that was refused is not remembered and is
        // refused again next time.
        m_width = frame.width;
        m_height = frame.height;
        m_fit = fit;
        // Must be emptied first: an old resampler left in place would be used for a frame that
        // needs none.
        m_resampler.reset();
        // A frame of the fitted size is shown as it is, as normalize_frame_for_pixoo does.
        if (fit.width != frame.width || fit.height != frame.height)
            m_resampler.emplace(frame.width, frame.height, fit.width, fit.height);
    }
    if (!m_resampler)
        return place_on_background(frame.pixels.data(), m_fit, m_target, m_background);
    m_resampler->update(frame, changed);
    return place_on_background(m_resampler->result().pixels.data(), m_fit, m_target, m_background);
}

} // namespace corvanta::pixoo
