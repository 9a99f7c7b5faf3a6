/*
 * Checks how sticker rectangles in millimetres become pixels, pages, PNG and PDF files, and how a
 * picture is fitted into a sticker. The tests go from the numbers outwards: first the box in
 * pixels, then probed colours on a drawn page, then the encoded files read back or searched. A
 * page is A4 at 300 dots per inch, so a millimetre is about 11.81 pixels. The icon tests store
 * pictures in the database, build an index of their files and hand it to the renderer.
 */
#include <gtest/gtest.h>

#include <array>
#include <cairo.h>
#include <regex>
#include <string>
#include <vector>

#include "media/sticker_fixture.h"
#include "media/sticker_icon.h"
#include "media/sticker_sheet_render.h"
#include "support/log_capture.h"

namespace corvanta::testing {
namespace {

using media::PageImage;
using media::StickerPixels;
using media::StickerRect;
using Rgb = PageImage::Rgb;

// The cut border fields keep their defaults, which give an outline three pixels wide; tests change
// single fields on the returned copy.
StickerRect rect_at(double x, double y, double w, double h)
{
    StickerRect rect;
    rect.key_id = "k";
    rect.x_mm = x;
    rect.y_mm = y;
    rect.width_mm = w;
    rect.height_mm = h;
    rect.bg_color = "#12ab34";
    rect.corner_radius_mm = 1.0;
    return rect;
}

TEST(StickerSheetRender, pixel_geometry)
{
    struct Case {
        const char* what;
        StickerRect rect;
        StickerPixels expected;
    };
    auto edit = [](StickerRect rect, auto change) {
        change(rect);
        return rect;
    };
    const StickerRect face = rect_at(8, 8, 11, 13);
    // Edges are converted and rounded one by one, not as a start plus a rounded size. In the
    // second row the top is 23 mm = 271.7, so 272, and the bottom 36 mm = 425.2, so 425; adding
    // the rounded height of 154 would give 426. The last two numbers are the corner radius and the
    // outline width. A radius too large for the box is held to half its width here, 130 / 2 = 65.
    const std::vector<Case> cases{
        {"first face of a page", face, {94, 94, 224, 248, 12, 3}},
        {"next in the row", rect_at(21, 8, 11, 13), {248, 94, 378, 248, 12, 3}},
        {"second row", rect_at(8, 23, 11, 13), {94, 272, 224, 425, 12, 3}},
        {"radius bounded by half the box", edit(face, [](auto& r) { r.corner_radius_mm = 50; }),
            {94, 94, 224, 248, 65, 3}},
        {"square corners", edit(face, [](auto& r) { r.corner_radius_mm = 0; }), {94, 94, 224, 248, 0, 3}},
        {"hairline border is one pixel", edit(face, [](auto& r) { r.cut_border_width_mm = 0.01; }),
            {94, 94, 224, 248, 12, 1}},
        {"zero border width draws the default", edit(face, [](auto& r) { r.cut_border_width_mm = 0; }),
            {94, 94, 224, 248, 12, 3}},
        {"no cut border", edit(face, [](auto& r) { r.cut_border = false; }), {94, 94, 224, 248, 12, 0}},
        {"empty sticker", rect_at(8, 8, 0, 0), {94, 94, 94, 94, 0, 3}},
        // 2.54 mm is exactly 30 px; 0.127 mm is 1.5 px (ties go to the even neighbour).
        {"exact whole pixels", rect_at(2.54, 25.4, 2.54, 25.4), {30, 300, 60, 600, 12, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::sticker_pixels(c.rect), c.expected) << c.what;
}

TEST(StickerSheetRender, drawn_page)
{
    const Rgb white{255, 255, 255}, black{0, 0, 0}, green{0x12, 0xab, 0x34}, red{0xff, 0, 0};
    StickerRect rounded = rect_at(8, 8, 11, 13);
    StickerRect square = rect_at(21, 8, 11, 13);
    square.corner_radius_mm = 0;
    StickerRect uncut = rect_at(8, 23, 11, 13);
    uncut.cut_border = false;
    StickerRect over = rect_at(21, 8, 5, 5); // drawn over `square`
    over.bg_color = "#FF0000";
    over.cut_border = false;
    over.corner_radius_mm = 0;

    // Stickers are painted in list order, so over has to come after square.
    auto page = media::render_sticker_page({rounded, square, uncut, over});
    ASSERT_EQ(page.width(), 2480);
    ASSERT_EQ(page.height(), 3508);
    struct Probe {
        int x, y;
        Rgb expected;
    };
    // The outline lies inside the box and both end coordinates belong to it: columns 94 to 96 on
    // the left, 222 to 224 on the right. The probe at 250, 96 falls on the outline of square, so
    // it shows that over covers that too; over ends near row 154, which makes 300, 200 the colour
    // of square again.
    const std::vector<Probe> probes{
        {0, 0, white},
        {150, 170, green},  // inside
        {93, 170, white},   // left of the box
        {94, 170, black},   // the three outline columns
        {96, 170, black},
        {97, 170, green},
        {224, 170, black},  // x2 is inside the box
        {222, 170, black},
        {221, 170, green},
        {225, 170, white},
        {150, 248, black},  // y2 likewise
        {150, 249, white},
        {94, 94, white},    // cut away by the rounded corner
        {98, 98, black},    // on the rounded outline
        {100, 100, green},  // inside it
        {378, 248, black},  // square corner
        {300, 200, green},
        {250, 96, red},     // the later sticker paints over
        {94, 272, white},   // rounded corner, no outline
        {94, 340, green},
        {224, 340, green},
        {225, 340, white},
    };
    for (const auto& p : probes)
        EXPECT_EQ(page.pixel(p.x, p.y), p.expected) << p.x << ", " << p.y;

    auto blank = media::render_sticker_page({});
    // The last pixel of the page: an empty list still gives a page of full size, painted white.
    EXPECT_EQ(blank.pixel(2479, 3507), white);
}

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length)
{
    // closure points to a view of the bytes not yet read. The view moves forward with each
    // successful call, so the string behind it must stay alive and unchanged until cairo is done.
    auto* source = static_cast<std::string_view*>(closure);
    // Too few bytes left is an error, not a partial read, because cairo has no way to learn how
    // many were copied.
    if (source->size() < length)
        return CAIRO_STATUS_READ_ERROR;
    std::copy_n(source->begin(), length, data);
    source->remove_prefix(length);
    return CAIRO_STATUS_SUCCESS;
}

TEST(StickerSheetRender, png_encoding)
{
    auto page = media::render_sticker_page({rect_at(8, 8, 11, 13)});
    std::string png = media::encode_png(page);
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.find("pHYs"), std::string::npos); // no resolution recorded
    // Colour type 2 (RGB), 8 bits, in the header chunk.
    EXPECT_EQ(png[24], 8);
    // The signature takes 8 bytes, the chunk's length and type 8, width and height 4 each, so the
    // depth is byte 24 and the colour type byte 25.
    EXPECT_EQ(png[25], 2);

    std::string_view source = png;
    cairo_surface_t* read = cairo_image_surface_create_from_png_stream(read_bytes, &source);
    ASSERT_EQ(cairo_surface_status(read), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(read), 2480);
    EXPECT_EQ(cairo_image_surface_get_height(read), 3508);
    // Rows are stride bytes apart, which may be more than the pixels need, so the offset is taken
    // in bytes before the cast to 32-bit pixels.
    auto* row = cairo_image_surface_get_data(read) + 170 * cairo_image_surface_get_stride(read);
    // The mask drops the top byte, which is not part of the colour. Column 150 is inside the
    // sticker, column 94 on its outline.
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(row)[150] & 0xffffff, 0x12ab34u);
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(row)[94] & 0xffffff, 0u);
    cairo_surface_destroy(read);
}

TEST(StickerSheetRender, pdf_pages_are_drawn_one_at_a_time)
{
    std::vector<std::size_t> drawn;
    std::string pdf = media::encode_pdf(3, [&](std::size_t i) {
        drawn.push_back(i);
        // The sticker moves 13 mm to the right with each page, so the pages differ.
        return media::render_sticker_page({rect_at(8 + 13.0 * static_cast<double>(i), 8, 11, 13)});
    });
    EXPECT_EQ(drawn, (std::vector<std::size_t>{0, 1, 2}));
    ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
    // The character class after Page keeps the /Pages tree node from being counted.
    const std::regex page_object(R"(/Type\s*/Page[^s])");
    EXPECT_EQ(std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page_object), std::sregex_iterator()), 3);
    // PDF units are 1/72 inch: 2480 * 72 / 300 = 595.2 and 3508 * 72 / 300 = 841.92.
    const std::regex media_box(R"(/MediaBox\s*\[\s*0\s+0\s+595\.2\s+841\.92\s*\])");
    EXPECT_TRUE(std::regex_search(pdf, media_box));

    // An exception from the page callback must reach the caller, even when an earlier page has
    // already been delivered.
    EXPECT_THROW(media::encode_pdf(2, [](std::size_t i) -> PageImage {
        if (i == 1)
            throw std::runtime_error("boom");
        return {};
    }),
        std::runtime_error);
}

} // namespace
} // namespace corvanta::testing

namespace corvanta::testing {
namespace {

// A w x h PNG whose left half is red and right half blue (opaque).
std::string two_colour_png(int w, int h)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    // With an even w the colours meet on a pixel edge; an odd one would leave a blended column in
    // the middle.
    cairo_rectangle(cr, 0, 0, w / 2.0, h);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, w / 2.0, 0, w / 2.0, h);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::string bytes;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            // cairo hands over the file in pieces, so they are appended.
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

TEST(StickerIcon, fitted_sizes_keep_colour)
{
    media::RgbaImage red{20, 10, {}};
    for (int i = 0; i < 200; ++i)
        red.pixels.insert(red.pixels.end(), {255, 0, 0, 255});
    struct Case {
        int box_w, box_h, contain_w, contain_h;
    };
    // The source is 20 x 10, so contain scales by the smaller of box_w / 20 and box_h / 10. For
    // 237 x 237 that is 11.85, giving 118.5 rows and the even neighbour 118; for 3 x 1 it is 0.1,
    // giving 2 x 1.
    const std::vector<Case> cases{{100, 100, 100, 50}, {237, 237, 237, 118}, {10, 30, 10, 5}, {40, 20, 40, 20},
        {3, 1, 2, 1}};
    for (const auto& c : cases) {
        auto contained = media::fit_contain(red, c.box_w, c.box_h);
        EXPECT_EQ(contained.width, c.contain_w) << c.box_w << "x" << c.box_h;
        EXPECT_EQ(contained.height, c.contain_h) << c.box_w << "x" << c.box_h;
        auto covered = media::fit_cover(red, c.box_w, c.box_h, 0.5, 0.5);
        EXPECT_EQ(covered.width, c.box_w);
        EXPECT_EQ(covered.height, c.box_h);
        // An opaque picture of one colour must come back exactly. Filter weights that do not add
        // up to one, or emptiness beyond the edges read as pixels, would shift a value near the
        // border.
        for (const auto* image : {&contained, &covered})
            for (std::size_t i = 0; i < image->pixels.size(); i += 4)
                ASSERT_EQ((std::array{image->pixels[i], image->pixels[i + 1], image->pixels[i + 2], image->pixels[i + 3]}),
                    (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    }
}

class StickerIconRenderTest : public StickerDatabaseTest {
protected:
    StickerRect icon_sticker(const std::string& image_id, const std::string& fit, double offset)
    {
        // 20 mm starting at 8 mm gives the box 94 to 331. Rounded corners and outline are off so
        // that probes right at the edge meet the icon.
        StickerRect rect = rect_at(8, 8, 20, 20);
        rect.corner_radius_mm = 0;
        rect.cut_border = false;
        rect.image_id = image_id;
        rect.icon_fit = fit;
        rect.icon_offset_x = offset;
        rect.icon_offset_y = offset;
        return rect;
    }
};

TEST_F(StickerIconRenderTest, icons_are_fitted_and_placed)
{
    const Rgb red{255, 0, 0}, blue{0, 0, 255}, green{0x12, 0xab, 0x34};
    auto picture = make_picture("Flag", false);
    picture.store_file(two_colour_png(20, 10), "flag.png");
    picture.save();
    make_picture("No file", false);
    auto icons = media::icon_index();
    // The picture stored without a file is left out of the index.
    ASSERT_EQ(icons.size(), 1u);
    ASSERT_TRUE(icons.contains(picture.id));

    // The box is 94..331 (237 px); the contained icon is 237 x 118.5 -> 118
    // rows, its top at 94 + 119 / 2 = 153.5 -> 154 (both ties to even).
    auto page = media::render_sticker_page({icon_sticker(picture.id, "contain", 0)}, icons);
    EXPECT_EQ(page.pixel(100, 153), green);
    EXPECT_EQ(page.pixel(100, 154), red);
    EXPECT_EQ(page.pixel(100, 271), red);
    EXPECT_EQ(page.pixel(100, 272), green);
    EXPECT_EQ(page.pixel(320, 200), blue);

    // Offset -1 moves the icon to the top, rows 94 to 211. Sideways it has no room to move, as it
    // already fills the width.
    page = media::render_sticker_page({icon_sticker(picture.id, "contain", -1)}, icons);
    EXPECT_EQ(page.pixel(100, 94), red);
    EXPECT_EQ(page.pixel(100, 212), green);

    // Cover crops a square out of a wide picture: its left end at -1, its
    // right end at 1 (the filter also reads a few pixels beyond the crop, so
    // the picture is wide enough to keep the other colour out of reach).
    auto wide = make_picture("Wide", false);
    wide.store_file(two_colour_png(40, 10), "wide.png");
    wide.save();
    // The index used so far was built before this picture was stored.
    icons = media::icon_index();
    // The crop is 10 x 10: columns 0 to 10 at offset -1 and 30 to 40 at 1, in both cases ten
    // pixels away from the colour change at column 20.
    page = media::render_sticker_page({icon_sticker(wide.id, "cover", -1)}, icons);
    EXPECT_EQ(page.pixel(94, 94), red);
    EXPECT_EQ(page.pixel(330, 330), red);
    page = media::render_sticker_page({icon_sticker(wide.id, "cover", 1)}, icons);
    EXPECT_EQ(page.pixel(94, 94), blue);
    EXPECT_EQ(page.pixel(330, 330), blue);
}

TEST_F(StickerIconRenderTest, unusable_icons_leave_the_sticker)
{
    const Rgb green{0x12, 0xab, 0x34}, black{0, 0, 0};
    write_file(m_dir / "broken.png", "not a picture");
    // Built by hand, so it can name a file that is not a picture and one that does not exist.
    const media::IconIndex icons{{"broken", m_dir / "broken.png"}, {"missing", m_dir / "missing.png"}};
    struct Case {
        std::string image_id;
        bool warned;
    };
    // A file in the index that cannot be drawn gives a warning; an id the index does not hold is
    // passed over silently.
    const std::vector<Case> cases{{"broken", true}, {"missing", true}, {"unknown", false}, {"", false}};
    for (const auto& c : cases) {
        // A new capture for each case, so the lines counted below belong to one page.
        auto capture = LogCapture::attach("app");
        auto rect = icon_sticker(c.image_id, "contain", 0);
        // Switched on to show that the outline is still drawn when the icon has failed.
        rect.cut_border = true;
        auto page = media::render_sticker_page({rect}, icons);
        // Detached before the checks, because a failing ASSERT leaves the function at once.
        capture->detach("app");
        EXPECT_EQ(page.pixel(200, 200), green) << c.image_id;
        EXPECT_EQ(page.pixel(94, 200), black) << c.image_id;
        auto lines = capture->lines();
        // Has to stop the test on a mismatch, since lines[0] is read next.
        ASSERT_EQ(lines.size(), c.warned ? 1u : 0u) << c.image_id;
        if (c.warned) {
            EXPECT_EQ(lines[0].level, spdlog::level::warn);
            EXPECT_TRUE(lines[0].message.starts_with("Failed to render keypad icon " + c.image_id)) << lines[0].message;
        }
    }
}

} // namespace
} // namespace corvanta::testing
