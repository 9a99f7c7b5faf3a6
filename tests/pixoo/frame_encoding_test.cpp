/*
 * Checks how picture files become the base64 RGB frames of a 64x64 display: decoding, composing
 * animation frames, fitting, centring on a background and encoding. Expected results come from
 * hand-worked pixels, from golden files, or from a slower path that fits each composed canvas
 * whole. makeRGB runs the entire chain, while fitted_size, normalize_frame_for_pixoo and
 * makeRGB_frame are also tested alone, so a failure can be traced to its stage. Animations with
 * special disposal or transparency are generated into a temporary directory. Further tests cover
 * the decode limits and stopping between frames.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/gif_writer.h"
#include "media/image_decoder.h"
#include "pixoo/frame_encoding.h"
#include "support/temp_home.h"
#include "util/fernet.h"

using namespace corvanta;
using pixoo::Picture;

namespace {

// Set by the build; the golden pictures, their expected .rgb bytes and the sample animations are
// read from here.
const std::filesystem::path DATA = PIXOO_TEST_DATA;

// Binary mode matters: text mode would change line-end bytes on some platforms and shift the
// pixels behind them.
std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string decode_b64(std::string text)
{
    // The decoder at hand reads the URL-safe alphabet, while frames use the standard one. The two
    // differ only in these two characters, so swapping them is enough.
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    std::string out;
    EXPECT_TRUE(util::urlsafe_b64decode(text, out));
    return out;
}

// The largest difference of one channel between two byte strings of one size.
int max_difference(const std::string& a, const std::string& b)
{
    // An EXPECT does not leave the function, so the loop below still has to stop at the shorter
    // string.
    EXPECT_EQ(a.size(), b.size());
    // Bytes are compared as unsigned: with a signed char, 127 and 128 would seem 255 apart instead
    // of 1.
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])));
    return worst;
}

// One colour over the whole picture means that scaling cannot change it, so a probe tells only
// where the picture lies and how it was blended.
Picture rgba(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    const std::uint8_t pixel[4] = {r, g, b, a};
    return Picture::filled(width, height, 4, pixel);
}

// Works for pictures of three channels only. Rows follow each other without padding: at width 64,
// pixel (10, 16) starts at (16 x 64 + 10) x 3 = 3102. The pointer is good only as long as the
// picture is.
const std::uint8_t* pixel(const Picture& rgb, int x, int y) { return &rgb.pixels[(y * rgb.width + x) * 3]; }

TEST(PixooFit, fitted_sizes_keep_proportions_inside_the_target)
{
    struct Case {
        int w, h;
        int fw, fh;
    };
    // The longer side becomes 64 and the other follows, rounded: 65x64 gives 64 x 64 / 65 = 63.02,
    // so 63; 96x64 gives 42.67, so 43; 300x100 gives 21.33, so 21. Smaller pictures are enlarged.
    // A height of 0 is a possible result here, and the next step has to deal with it.
    const Case cases[] = {
        {128, 64, 64, 32}, {65, 64, 64, 63}, {50, 100, 32, 64}, {16, 16, 64, 64}, {64, 64, 64, 64},
        {300, 100, 64, 21}, {96, 64, 64, 43}, {128, 1, 64, 0}, // 0.5 rounds to the even 0
        {3, 2, 64, 43},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto fit = pixoo::fitted_size(c.w, c.h);
        EXPECT_EQ(fit.width, c.fw);
        EXPECT_EQ(fit.height, c.fh);
    }
}

TEST(PixooFit, pictures_are_centred_on_black_with_alpha_blended)
{
    struct Case {
        const char* name;
        Picture in;
        // A pixel of the result and its expected colour.
        int x, y;
        std::uint8_t r, g, b;
    };
    // 128x64 shrinks to 64x32, so (64 - 32) / 2 = 16 rows stay free above and the picture fills
    // rows 16 to 47. 65x64 becomes 64x63, whose single spare row goes to the bottom because 1 / 2
    // is cut to 0. 50x100 fills columns 16 to 47. White with alpha 128 over black gives 255 x 128
    // / 255 = 128, and alpha 0 leaves pure background whatever the colour.
    const Case cases[] = {
        {"wide: above the band", rgba(128, 64, 200, 100, 50, 255), 10, 15, 0, 0, 0},
        {"wide: top of the band", rgba(128, 64, 200, 100, 50, 255), 10, 16, 200, 100, 50},
        {"wide: bottom of the band", rgba(128, 64, 200, 100, 50, 255), 63, 47, 200, 100, 50},
        {"wide: below the band", rgba(128, 64, 200, 100, 50, 255), 10, 48, 0, 0, 0},
        {"odd: bottom row is black", rgba(65, 64, 10, 20, 30, 255), 5, 63, 0, 0, 0},
        {"odd: row above it is not", rgba(65, 64, 10, 20, 30, 255), 5, 62, 10, 20, 30},
        {"tall: left of the band", rgba(50, 100, 9, 9, 9, 255), 15, 30, 0, 0, 0},
        {"tall: in the band", rgba(50, 100, 9, 9, 9, 255), 16, 30, 9, 9, 9},
        {"tall: right of the band", rgba(50, 100, 9, 9, 9, 255), 48, 30, 0, 0, 0},
        {"half transparent white", rgba(64, 64, 255, 255, 255, 128), 7, 7, 128, 128, 128},
        {"transparent colour", rgba(64, 64, 255, 0, 200, 0), 7, 7, 0, 0, 0},
        {"small enlarged", rgba(16, 16, 1, 2, 3, 255), 63, 63, 1, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture out = pixoo::normalize_frame_for_pixoo(c.in);
        ASSERT_EQ(out.width, 64);
        ASSERT_EQ(out.height, 64);
        ASSERT_EQ(out.channels, 3);
        const std::uint8_t* p = pixel(out, c.x, c.y);
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{c.r, c.g, c.b}));
    }
    // Another background shows around the picture.
    Picture on_grey = pixoo::normalize_frame_for_pixoo(rgba(128, 64, 1, 1, 1, 255), {64, 64}, {90, 80, 70, 255});
    const std::uint8_t* corner = pixel(on_grey, 0, 0);
    EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{90, 80, 70}));
    // The height would be 64 / 200 = 0.32, rounded to 0. Such a picture is refused instead of
    // coming out as an empty background.
    EXPECT_THROW(pixoo::normalize_frame_for_pixoo(rgba(200, 1, 1, 1, 1, 255)), pixoo::PictureError);
}

TEST(PixooFit, stills_match_the_golden_pictures)
{
    for (const char* name : {"wide", "tall", "odd", "small", "same"}) {
        SCOPED_TRACE(name);
        auto frames = pixoo::makeRGB(DATA / (std::string(name) + ".png"));
        ASSERT_EQ(frames.size(), 1u);
        // A still has no time of its own and gets 100, the same value as an animation frame
        // without one.
        EXPECT_EQ(frames[0].duration, 100);
        ASSERT_EQ(frames[0].rgb.size(), 16384u);
        // Resampling may round a channel differently, hence the tolerance of one step.
        EXPECT_LE(max_difference(decode_b64(frames[0].rgb), read_bytes(DATA / (std::string(name) + ".rgb"))), 1);
    }
    // A picture of the display's size is not resampled: its own pixels, exactly.
    auto same = pixoo::makeRGB(DATA / "same.png");
    EXPECT_EQ(decode_b64(same[0].rgb), read_bytes(DATA / "same.rgb"));
}

TEST(PixooFit, animations_keep_every_frame_and_its_time)
{
    auto frames = pixoo::makeRGB(DATA / "anim.gif");
    ASSERT_EQ(frames.size(), 3u);
    const int durations[] = {10, 40, 100}; // 0 is raised to 10; no time at all is 100
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].duration, durations[i]);
        EXPECT_EQ(frames[i].rgb.size(), 16384u);
        // The expected bytes are those of the composed frame, so a frame that stores only a
        // changed part must still come out as a full picture.
        EXPECT_LE(max_difference(decode_b64(frames[i].rgb), read_bytes(DATA / ("anim" + std::to_string(i) + ".rgb"))), 1);
    }
}

// The wide canvas is built with an explicit length of 14, because its header contains zero bytes
// at which a plain literal would end.
TEST(PixooFit, files_beyond_the_limits_or_unreadable_are_refused)
{
    corvanta::testing::TempHome home;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before anyone reads it.
    auto write = [&](const char* name, const std::string& bytes) {
        auto path = home.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    // A GIF header announcing a 5000×10 canvas (nothing else is read).
    const std::string wide_canvas("GIF89a\x88\x13\x0a\x00\x00\x00\x00\x3b", 14);
    struct Case {
        const char* name;
        std::filesystem::path path;
        pixoo::DecodeLimits limits;
    };
    // A case with {} runs into the default limits or a decoding error; the others change one limit
    // and keep the rest at their defaults. The animation has 3 frames of 40x20, together 2400
    // pixels, so a limit of 2399 is just too low.
    const Case cases[] = {
        {"missing file", home.path() / "none.png", {}},
        {"not a picture", write("text.png", "hello, this is no picture"), {}},
        {"empty file", write("empty.gif", ""), {}},
        {"canvas above the side limit", write("wide.gif", wide_canvas), {}},
        {"file above the size cap", DATA / "wide.png", {.max_file_bytes = 1000}},
        {"more frames than allowed", DATA / "anim.gif", {.max_frames = 2}},
        {"side above a lowered limit", DATA / "wide.png", {.max_side = 100}},
        {"frames times canvas above a lowered limit", DATA / "anim.gif", {.max_total_pixels = 3 * 40 * 20 - 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(pixoo::makeRGB(c.path, c.limits), pixoo::PictureError);
    }
    // Limits are inclusive: exactly 3 frames and exactly 2400 pixels pass.
    EXPECT_EQ(pixoo::makeRGB(DATA / "anim.gif", {.max_frames = 3}).size(), 3u);
    EXPECT_EQ(pixoo::makeRGB(DATA / "anim.gif", {.max_total_pixels = 3 * 40 * 20}).size(), 3u);
}

TEST(PixooFit, encoding_stops_before_the_first_frame_its_caller_refuses)
{
    std::vector<int> asked;
    // The returned check outlives this call, so it has to copy last; asked belongs to the test and
    // can be held by reference.
    const auto until = [&asked](int last) {
        return [&asked, last](int frame) {
            asked.push_back(frame);
            return frame <= last;
        };
    };
    EXPECT_THROW(pixoo::makeRGB(DATA / "anim.gif", {}, until(0)), pixoo::EncodingStopped);
    // Frame 0 was allowed and frame 1 refused. Frame 2 is missing because encoding ended at the
    // refusal, without asking further.
    EXPECT_EQ(asked, (std::vector<int>{0, 1}));
    asked.clear();
    EXPECT_THROW(pixoo::makeRGB(DATA / "small.png", {}, until(-1)), pixoo::EncodingStopped);
    // A still asks too, and can be stopped before its only frame.
    EXPECT_EQ(asked, (std::vector<int>{0}));
    asked.clear();
    EXPECT_EQ(pixoo::makeRGB(DATA / "anim.gif", {}, until(2)).size(), 3u);
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
}

// A GIF image of `width` x `height` in a pattern of palette indices 0…4.
corvanta::testing::GifImage patterned(int left, int top, int width, int height,
    std::optional<corvanta::testing::GifControl> control = corvanta::testing::GifControl{})
{
    // The index changes by 3 from one pixel to the next and by 7 from row to row, modulo 5, so no
    // two neighbours are equal. Without flat areas, an error at the border of a refitted region
    // changes the resampled colours and shows.
    corvanta::testing::GifImage image{left, top, width, height, {}, control};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.indices.push_back(static_cast<std::uint8_t>((x * 3 + y * 7 + left) % 5));
    return image;
}

// makeRGB's frames of `path` equal fitting every composed canvas whole.
void expect_fitted_as_whole_canvases(const std::filesystem::path& path)
{
    std::vector<std::string> whole;
    // This is the slow reference: the decoder hands over composed canvases, and each one is fitted
    // from scratch, with no knowledge of the frame before.
    media::decode_frames(read_bytes(path), {}, [&whole](const media::RgbaImage& frame, std::optional<int>) {
        const Picture canvas{frame.width, frame.height, 4, frame.pixels};
        whole.push_back(pixoo::makeRGB_frame(pixoo::normalize_frame_for_pixoo(canvas)));
    });
    const auto fitted = pixoo::makeRGB(path);
    // Must be fatal, since the loop below indexes fitted by the length of whole.
    ASSERT_EQ(fitted.size(), whole.size());
    for (std::size_t n = 0; n < whole.size(); ++n)
        EXPECT_EQ(fitted[n].rgb, whole[n]) << "frame " << n;
}

// Fitting only what each frame changed must give, byte for byte, the frames
// of fitting every whole canvas anew.
TEST(PixooFit, fitting_what_each_frame_changed_equals_fitting_every_whole_canvas)
{
    using corvanta::testing::GifControl;
    using corvanta::testing::solid_image;
    const std::vector<corvanta::testing::Rgb> palette{
        {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {30, 60, 90}};
    // Partial frames, frames past the edge, transparent colours and both disposals.
    const auto frames_on = [](int width, int height) {
        // On an axis of one pixel, the divisions further down would give images without any size
        // (1 / 4 = 0), so thin canvases get a list of their own.
        if (width == 1 || height == 1)
            return std::vector<corvanta::testing::GifImage>{patterned(0, 0, width, height),
                solid_image(width == 1 ? 0 : 3, height == 1 ? 0 : 3, width == 1 ? 1 : 9, height == 1 ? 1 : 9, 2,
                    GifControl{2, -1, 10}),
                solid_image(width - 1, height - 1, 1, 1, 0)};
        // On a 96x80 canvas the second image covers 24x16 pixels at (12, 10), and the fifth starts
        // at (91, 76) and runs past both edges. Small patches follow disposed ones, so the region
        // to refit is the new patch together with what the disposal brought back.
        return std::vector<corvanta::testing::GifImage>{
            patterned(0, 0, width, height),
            patterned(width / 8, height / 8, width / 4, height / 5, GifControl{2, -1, 10}),
            solid_image(width / 2, height / 2, width / 3, height / 3, 2, GifControl{3, 2, 10}),
            solid_image(0, 0, 1, 1, 3),
            patterned(width - 5, height - 4, 30, 30, GifControl{3, 4, 10}),
            patterned(width / 2, 0, 3, height, GifControl{2, 0, 10}),
            solid_image(2, height - 3, 3, 3, 1),
            solid_image(width - 1, 0, 1, 1, 4, GifControl{1, 4, 10}),
        };
    };
    struct Case {
        const char* name;
        int width, height, background;
    };
    // The thin sizes are 100 and not 128 for a reason: 64 / 100 = 0.64 rounds to one row, while
    // 128x1 would round to none and be refused.
    const Case cases[] = {
        {"smaller on both axes", 96, 80, 1},
        {"much smaller", 400, 300, 0},
        {"larger", 24, 20, 3},
        {"one pixel tall: resampled along rows only", 100, 1, 0},
        {"one pixel wide: resampled along columns only", 1, 100, 0},
        {"the display's size: not resampled", 64, 64, 2},
    };
    corvanta::testing::TempHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = home.path() / "changes.gif";
        corvanta::testing::write_bytes(
            path, corvanta::testing::gif_file(c.width, c.height, palette, frames_on(c.width, c.height), c.background));
        // Runs before the next case overwrites the same file.
        expect_fitted_as_whole_canvases(path);
    }
    // The animations of the golden tests, too.
    for (const char* name : {"anim.gif", "bench60.gif"}) {
        SCOPED_TRACE(name);
        expect_fitted_as_whole_canvases(DATA / name);
    }
}

// Animations are composed as the GIF standard says. The screen is 64x64, so
// frames reach the display unscaled and every pixel can be compared exactly.
TEST(PixooFit, animation_frames_are_composed_as_the_gif_standard_says)
{
    using corvanta::testing::GifControl;
    using corvanta::testing::solid_image;
    // The images and the background name colours by their index here: 0 red, 1 green, 2 blue, 3
    // yellow, 4 white.
    const std::vector<corvanta::testing::Rgb> palette{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 255, 255}};
    const std::array<std::uint8_t, 3> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0},
        white{255, 255, 255}, black{0, 0, 0};
    struct Probe {
        int x, y;
        std::array<std::uint8_t, 3> rgb;
    };
    struct Case {
        const char* name;
        std::vector<corvanta::testing::GifImage> images;
        int background;
        // Disposal acts only when the next frame is drawn, so its effect is probed one frame later
        // than the image that asks for it.
        std::size_t frame; // the frame probed
        std::vector<Probe> probes;
    };
    // An image at 8 with size 16 covers 8 to 23, so (23, 23) is the last pixel inside and (24, 24)
    // the first outside. With background index 3, disposal 2 leaves yellow; if the image names a
    // transparent colour, even one it does not use, the hole is transparent and turns black on the
    // display. In the first case, a second frame that inherited green as transparent would stay
    // red.
    const Case cases[] = {
        {"a control block covers only its own frame: a full green frame after a red one with green transparent",
            {solid_image(0, 0, 64, 64, 0, GifControl{1, 1, 10}), solid_image(0, 0, 64, 64, 1, std::nullopt)}, 0, 1,
            {{0, 0, green}, {63, 63, green}}},
        {"disposal 2 restores the screen's background colour, not the previous picture",
            {solid_image(0, 0, 64, 64, 0), solid_image(8, 8, 16, 16, 2, GifControl{2, -1, 10}),
                solid_image(40, 40, 8, 8, 4)},
            3, 2, {{10, 10, yellow}, {23, 23, yellow}, {24, 24, red}, {0, 0, red}, {42, 42, white}}},
        {"disposal 2 of a frame with a transparent colour leaves its rectangle transparent",
            {solid_image(0, 0, 64, 64, 0), solid_image(8, 8, 16, 16, 2, GifControl{2, 4, 10}),
                solid_image(40, 40, 8, 8, 4)},
            3, 2, {{10, 10, black}, {23, 23, black}, {24, 24, red}, {42, 42, white}}},
        {"disposal 3 restores the picture before the frame",
            {solid_image(0, 0, 64, 64, 0), solid_image(8, 8, 16, 16, 2), solid_image(4, 4, 28, 28, 4, GifControl{3, -1, 10}),
                solid_image(60, 60, 1, 1, 1)},
            3, 3, {{10, 10, blue}, {5, 5, red}, {30, 30, red}, {60, 60, green}}},
        {"the disposed frame itself shows in full", {solid_image(0, 0, 64, 64, 0), solid_image(8, 8, 16, 16, 2, GifControl{2, -1, 10})},
            3, 1, {{10, 10, blue}, {0, 0, red}}},
    };
    corvanta::testing::TempHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = home.path() / "composed.gif";
        corvanta::testing::write_bytes(path, corvanta::testing::gif_file(64, 64, palette, c.images, c.background));
        const auto frames = pixoo::makeRGB(path);
        ASSERT_EQ(frames.size(), c.images.size());
        const std::string rgb = decode_b64(frames[c.frame].rgb);
        // Guards the offsets below: the last pixel ends at byte 12288.
        ASSERT_EQ(rgb.size(), 64u * 64u * 3u);
        for (const auto& probe : c.probes) {
            SCOPED_TRACE(std::to_string(probe.x) + "," + std::to_string(probe.y));
            // Pixel (10, 10) starts at (10 x 64 + 10) x 3 = 1950.
            const std::size_t at = (static_cast<std::size_t>(probe.y) * 64 + probe.x) * 3;
            // A plain char may be signed, and 255 would then arrive as -1, so the bytes are
            // converted before they widen to int.
            EXPECT_EQ((std::vector<int>{static_cast<std::uint8_t>(rgb[at]), static_cast<std::uint8_t>(rgb[at + 1]),
                          static_cast<std::uint8_t>(rgb[at + 2])}),
                (std::vector<int>{probe.rgb[0], probe.rgb[1], probe.rgb[2]}));
        }
    }
}

TEST(PixooFit, encoding_is_standard_base64_of_rgb_without_resizing)
{
    // These bytes were picked for their bits: fb ff bf splits into the six-bit values 62, 63, 62,
    // 63, which standard base64 writes as +/+/ and the URL-safe form would not. The alpha of 0x10
    // is simply dropped; blending would have darkened the colour.
    const std::uint8_t rgba_pixel[4] = {0xfb, 0xff, 0xbf, 0x10};
    EXPECT_EQ(pixoo::makeRGB_frame(Picture::filled(1, 1, 4, rgba_pixel)), "+/+/");
    // Two pixels give 6 bytes and 8 characters. A 2x1 picture keeps its size here, because fitting
    // is the caller's step.
    const std::uint8_t rgb_pixel[3] = {1, 2, 3};
    EXPECT_EQ(pixoo::makeRGB_frame(Picture::filled(2, 1, 3, rgb_pixel)), "AQIDAQID");
}

} // namespace
