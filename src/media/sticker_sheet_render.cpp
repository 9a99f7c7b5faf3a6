/*
 * Converts stickers from millimetres to whole pixels, paints them with cairo on an RGB page image
 * and encodes such images as PNG or PDF. A page is drawn sticker by sticker through one cairo
 * context, each in the order background, icon, outline, so the outline stays visible over the
 * icon. Icons are decoded from their files while drawing, and a file that fails to load costs only
 * its icon. Cairo reports errors as a status, which check() turns into exceptions at the points
 * where a result is about to be used.
 */
#include "media/sticker_sheet_render.h"

#include <algorithm>
#include <stdexcept>

#include <cairo-pdf.h>
#include <cairo.h>

#include "core/logger.h"
#include "data/media_records.h"
#include "media/sticker_icon.h"
#include "util/numeric.h"

namespace corvanta::media {

namespace {

// With 300 / 25.4 pixels per millimetre, 10 mm is 118.11 and becomes 118.
std::int64_t to_px(double mm) { return util::round_half_even_to_int(mm * PX_PER_MM); }

void check(cairo_status_t status)
{
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("drawing failed: ") + cairo_status_to_string(status));
}

// Cairo's write callback: `closure` is the std::string that collects the output, so it must live
// as long as the surface that writes to it.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A rectangle over pixel edges left..right, top..bottom with corners of radius r.
void box_path(cairo_t* cr, double left, double top, double right, double bottom, double r)
{
    // Starts a separate piece of the current path without clearing what is there, which lets
    // draw_sticker() combine two boxes. Without it the first arc would be joined to the current
    // point by a line.
    cairo_new_sub_path(cr);
    if (r <= 0) {
        cairo_rectangle(cr, left, top, right - left, bottom - top);
        return;
    }
    constexpr double QUARTER = 1.5707963267948966;
    // Angles grow clockwise on the page because y points down. The arcs run from the top right
    // corner round to the top left, and cairo_arc adds the straight edges between them.
    cairo_arc(cr, right - r, top + r, r, -QUARTER, 0);
    cairo_arc(cr, right - r, bottom - r, r, 0, QUARTER);
    cairo_arc(cr, left + r, bottom - r, r, QUARTER, 2 * QUARTER);
    cairo_arc(cr, left + r, top + r, r, 2 * QUARTER, 3 * QUARTER);
    cairo_close_path(cr);
}

void set_color(cairo_t* cr, const std::string& color)
{
    // The digits are read in pairs at 1, 3 and 5, which relies on normalize_color() giving the
    // form "#rrggbb": "#ff8000" yields 1.0, 128 / 255 and 0.
    std::string hex = normalize_color(util::Value(color));
    auto channel = [&](std::size_t at) { return std::stoi(hex.substr(at, 2), nullptr, 16) / 255.0; };
    cairo_set_source_rgb(cr, channel(1), channel(3), channel(5));
}

void paint_icon(cairo_t* cr, const RgbaImage& icon, std::int64_t x, std::int64_t y)
{
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, icon.width, icon.height), cairo_surface_destroy);
    check(cairo_surface_status(surface.get()));
    // Cairo requires a flush before its pixels are accessed directly and
    // cairo_surface_mark_dirty() after they are changed; otherwise it may work with stale
    // contents.
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int row = 0; row < icon.height; ++row) {
        // Rows are found by the stride, which cairo chooses and which may be larger than four
        // bytes per column.
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
        for (int col = 0; col < icon.width; ++col) {
            const std::uint8_t* in = &icon.pixels[(static_cast<std::size_t>(row) * icon.width + col) * 4];
            const std::uint32_t a = in[3];
            // ARGB32 expects colours already multiplied by alpha; adding 127 rounds to the nearest
            // value. A channel of 100 at alpha 128 gives (12800 + 127) / 255 = 50.
            auto pre = [a](std::uint8_t c) { return static_cast<std::uint32_t>((c * a + 127) / 255); };
            out[col] = (a << 24) | (pre(in[0]) << 16) | (pre(in[1]) << 8) | pre(in[2]);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    cairo_set_source_surface(cr, surface.get(), static_cast<double>(x), static_cast<double>(y));
    cairo_paint(cr);
    check(cairo_status(cr));
}

void draw_icon(cairo_t* cr, const StickerRect& rect, const StickerPixels& px, const std::filesystem::path& file)
{
    const RgbaImage picture = load_icon(file);
    const std::int64_t inset = std::max<std::int64_t>(0, to_px(rect.icon_inset_mm));
    // An inset that uses up the whole sticker still leaves a box of one pixel, so the fits never
    // get a zero or negative size.
    const std::int64_t box_w = std::max<std::int64_t>(1, px.x2 - px.x1 - 2 * inset);
    const std::int64_t box_h = std::max<std::int64_t>(1, px.y2 - px.y1 - 2 * inset);
    const std::int64_t box_x = px.x1 + inset, box_y = px.y1 + inset;
    // Checked before the casts to int and before a resize could allocate a huge picture;
    // draw_sticker() catches the exception and logs it.
    if (box_w > MAX_ICON_SIDE || box_h > MAX_ICON_SIDE)
        throw std::runtime_error("icon box too large");
    if (rect.icon_fit == "cover") {
        // Maps an offset of -1..1 to the crop fraction 0..1: 0 becomes 0.5, the middle of the
        // surplus, and 0.5 becomes 0.75.
        const double tx = (clamp_float(rect.icon_offset_x, 0.0, -1.0, 1.0) + 1.0) / 2.0;
        const double ty = (clamp_float(rect.icon_offset_y, 0.0, -1.0, 1.0) + 1.0) / 2.0;
        paint_icon(cr, fit_cover(picture, static_cast<int>(box_w), static_cast<int>(box_h), tx, ty), box_x, box_y);
        return;
    }
    // A contained picture may be smaller than the box, so here the offsets go into its position
    // instead of into a crop.
    const RgbaImage icon = fit_contain(picture, static_cast<int>(box_w), static_cast<int>(box_h));
    auto [x, y] = icon_paste_origin(static_cast<double>(box_x), static_cast<double>(box_y),
        static_cast<double>(box_w), static_cast<double>(box_h), icon.width, icon.height, rect.icon_offset_x,
        rect.icon_offset_y);
    paint_icon(cr, icon, util::round_half_even_to_int(x), util::round_half_even_to_int(y));
}

void draw_sticker(cairo_t* cr, const StickerRect& rect, const IconIndex& icons)
{
    const auto px = sticker_pixels(rect);
    // Pixel columns x1..x2 span the edges x1 .. x2 + 1.
    const double left = static_cast<double>(px.x1), top = static_cast<double>(px.y1);
    const double right = static_cast<double>(px.x2 + 1), bottom = static_cast<double>(px.y2 + 1);
    // A size that rounds to 0 still covers one pixel because of the added 1; only a far edge
    // before the near one ends here.
    if (right <= left || bottom <= top)
        return;
    const double r = static_cast<double>(px.radius);

    box_path(cr, left, top, right, bottom, r);
    set_color(cr, rect.bg_color);
    cairo_fill(cr);

    // An empty id skips the lookup and is treated like a picture without a file.
    if (auto file = rect.image_id.empty() ? icons.end() : icons.find(rect.image_id); file != icons.end()) {
        // Save and restore stay paired even when the icon throws, so the drawing state it set does
        // not reach the outline.
        cairo_save(cr);
        try {
            draw_icon(cr, rect, px, file->second);
        } catch (const std::exception& error) {
            core::get_logger("app")->warn("Failed to render keypad icon {}: {}", rect.image_id, error.what());
        }
        cairo_restore(cr);
    }

    if (px.border > 0) {
        const double b = static_cast<double>(px.border);
        box_path(cr, left, top, right, bottom, r);
        // The even-odd rule leaves the inner box unpainted, which gives a ring; both boxes run the
        // same way round, so the winding rule would fill it. For a sticker 100 wide and a border
        // of 3 the hole spans 3 to 97. A sticker too small for a hole is painted solid black.
        if (right - left > 2 * b && bottom - top > 2 * b)
            box_path(cr, left + b, top + b, right - b, bottom - b, std::max(0.0, r - b));
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_fill(cr);
        // The next sticker uses the same context, so its background must find the default rule
        // again.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    }
}

} // namespace

// The far edges are rounded from position plus size, not from a rounded size, so rounding errors
// don't add up along a row. With x = 40 mm and a width of 10 mm, x1 is 472 and x2 is 591, where
// adding a rounded width would give 590.
StickerPixels sticker_pixels(const StickerRect& rect)
{
    StickerPixels px;
    px.x1 = to_px(rect.x_mm);
    px.y1 = to_px(rect.y_mm);
    px.x2 = to_px(rect.x_mm + rect.width_mm);
    px.y2 = to_px(rect.y_mm + rect.height_mm);
    // The radius is at most half the shorter side, so opposite corners can't overlap. The second
    // clamp handles a negative size, whose half would be negative.
    px.radius = std::min({std::max<std::int64_t>(0, to_px(rect.corner_radius_mm)), (px.x2 - px.x1) / 2,
        (px.y2 - px.y1) / 2});
    px.radius = std::max<std::int64_t>(0, px.radius);
    if (rect.cut_border) {
        double width = rect.cut_border_width_mm != 0.0 ? rect.cut_border_width_mm : DEFAULT_CUT_BORDER_WIDTH_MM;
        // A thin outline such as 0.01 mm would round to 0, which draw_sticker() takes as no
        // outline.
        px.border = std::max<std::int64_t>(1, to_px(width));
    }
    return px;
}

void PageImage::Release::operator()(_cairo_surface* surface) const { cairo_surface_destroy(surface); }

// A new cairo surface starts zeroed, which is black in RGB24, so it is painted white. Cairo
// returns an error surface instead of null, so the status has to be checked; if that throws,
// m_surface still releases it.
PageImage::PageImage()
    : m_surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, PAGE_WIDTH_PX, PAGE_HEIGHT_PX))
{
    check(cairo_surface_status(m_surface.get()));
    cairo_t* cr = cairo_create(m_surface.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
}

int PageImage::width() const { return cairo_image_surface_get_width(m_surface.get()); }
int PageImage::height() const { return cairo_image_surface_get_height(m_surface.get()); }

PageImage::Rgb PageImage::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width() || y >= height())
        throw std::out_of_range("pixel outside the page");
    cairo_surface_flush(m_surface.get());
    const unsigned char* row =
        cairo_image_surface_get_data(m_surface.get()) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(m_surface.get());
    // RGB24 keeps each pixel in a native 32-bit word with red in bits 16 to 23: 0x00FF8000 reads
    // as 255, 128, 0.
    std::uint32_t value = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value)};
}

IconIndex icon_index()
{
    IconIndex index;
    for (const auto& picture : data::ImageFile::all()) {
        if (picture.file.empty())
            continue;
        try {
            // Should an id come twice, emplace keeps the first path.
            index.emplace(picture.id, picture.file_path());
        } catch (const std::exception&) {
            // A stored name outside the media folder counts as no file.
        }
    }
    return index;
}

PageImage render_sticker_page(const StickerPage& page, const IconIndex& icons)
{
    PageImage image;
    cairo_t* cr = cairo_create(image.surface());
    // Whole-pixel edges and hard corners: a pixel is painted when its centre is inside.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (const auto& rect : page)
        draw_sticker(cr, rect, icons);
    // A cairo context keeps its first error, so one check after the loop covers the stickers
    // drawn. The status is read before the context is destroyed and checked afterwards, so the
    // throw doesn't leak it.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    check(status);
    cairo_surface_mark_dirty(image.surface());
    return image;
}

std::string encode_png(const PageImage& page)
{
    std::string bytes;
    check(cairo_surface_write_to_png_stream(page.surface(), append_bytes, &bytes));
    return bytes;
}

std::string encode_pdf(std::size_t count, const std::function<PageImage(std::size_t)>& render)
{
    constexpr double POINTS_PER_PX = 72.0 / EXPORT_DPI;
    std::string bytes;
    // Output reaches `bytes` while pages are written and also when the surface is finished, so the
    // string is declared first and outlives it.
    cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(
        append_bytes, &bytes, PAGE_WIDTH_PX * POINTS_PER_PX, PAGE_HEIGHT_PX * POINTS_PER_PX);
    cairo_t* cr = cairo_create(pdf);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            PageImage page = render(i);
            // Without the restore the 0.24 scale would multiply from page to page, to 0.0576 on
            // the second.
            cairo_save(cr);
            cairo_scale(cr, POINTS_PER_PX, POINTS_PER_PX);
            cairo_set_source_surface(cr, page.surface(), 0, 0);
            // Keeps the hard pixel edges of the page image instead of smoothing them when it is
            // scaled.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_show_page(cr);
            // Stops at the first failed page, before the next one is rendered for nothing.
            check(cairo_status(cr));
        }
    } catch (...) {
        cairo_destroy(cr);
        cairo_surface_destroy(pdf);
        throw;
    }
    cairo_destroy(cr);
    // Finishing writes the end of the document, so `bytes` is complete, and the status final, only
    // after this call.
    cairo_surface_finish(pdf);
    cairo_status_t status = cairo_surface_status(pdf);
    cairo_surface_destroy(pdf);
    check(status);
    return bytes;
}

} // namespace corvanta::media
