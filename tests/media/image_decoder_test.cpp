// The picture decoder: hostile files are refused before pixels are
// allocated, valid PNG, JPEG and GIF files come out as 8-bit RGBA.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include "media/image_decoder.h"
#include "support/gif_writer.h"
#include "support/jpeg_writer.h"
#include "support/picture_samples.h"
#include "support/temp_home.h"

namespace corvanta::media {
namespace {

using corvanta::testing::GifControl;
using corvanta::testing::jpeg_of;
using corvanta::testing::JpegScans;
using corvanta::testing::gif_file;
using corvanta::testing::solid_image;

using corvanta::testing::HUGE_PNG;
using corvanta::testing::OVERFULL_HUFFMAN_JPEG;

// A PNG of `width` x `height` written by libpng with the given layout;
// `samples` holds the rows as libpng takes them. `add_chunks` may set more
// chunks before the header is written.
std::string png_of(int width, int height, int bit_depth, int colour_type, const std::vector<std::uint8_t>& samples,
    const std::vector<png_color>& palette = {}, const std::vector<png_byte>& alphas = {},
    const png_color_16* transparent = nullptr, const std::function<void(png_structp, png_infop)>& add_chunks = {})
{
    // Filled piece by piece by the write callback below, so it holds a whole file only after
    // png_write_end.
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, from any of the calls below. The
    // failure is then recorded without ending the test, since a function that returns a value
    // cannot use a fatal assertion, and the caller gets an empty string.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "cannot write the test PNG";
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bit_depth, colour_type,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // Palette pictures pass one alpha per entry, other types a single transparent colour. The
    // alphas may be fewer than the palette entries, and those left over are opaque: {77} with two
    // entries makes entry 0 translucent and leaves entry 1 solid.
    if (!alphas.empty() || transparent)
        png_set_tRNS(png, info, alphas.empty() ? nullptr : alphas.data(), static_cast<int>(alphas.size()),
            transparent);
    // This has to come after png_set_IHDR, because a callback may ask for the colour type, and
    // before png_write_info, which writes out the chunks set so far.
    if (add_chunks)
        add_chunks(png, info);
    png_write_info(png, info);
    // The row length follows from the sample count, so the caller must give whole packed rows. Two
    // 16-bit RGB pixels in one row are 12 bytes; ten rows of 100 grey samples give a stride of 10.
    const std::size_t stride = samples.size() / static_cast<std::size_t>(height);
    for (int y = 0; y < height; ++y)
        png_write_row(png, samples.data() + stride * static_cast<std::size_t>(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// `jpeg` with the size in its frame header replaced.
std::string with_jpeg_size(std::string jpeg, int width, int height)
{
    // Finds a baseline frame header only, as progressive files use another marker. After the two
    // marker bytes come a two-byte length and one byte of precision, which puts the height at
    // offset 5 and the width at 7, high byte first: 60000 is 0xEA60, stored as EA 60. The
    // compressed data is left as it was.
    const auto sof = jpeg.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xff);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xff);
    return jpeg;
}

std::vector<int> pixel(const RgbaImage& image, int x, int y)
{
    // The pixels lie row by row without padding, four bytes each: in a picture 24 wide, (23, 9)
    // starts at byte (9 * 24 + 23) * 4 = 956. There is no range check, so tests assert the size
    // first. Returning ints makes a failed comparison print numbers.
    const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The last number given to solid_image is an index into this table: 0 is red, 1 green and 2 blue.
const std::vector<corvanta::testing::Rgb> PALETTE{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// A one-pixel PNG's signature and header, then a chunk of `type` whose
// length field says 2^31 - 1 bytes, followed by one byte: 42 bytes.
std::string png_with_oversized(const char* type)
{
    // The cut at 33 keeps the 8-byte signature and the 25-byte IHDR chunk (length 4, type 4, data
    // 13, checksum 4).
    return png_of(1, 1, 8, PNG_COLOR_TYPE_GRAY, {0}).substr(0, 33) + std::string("\x7f\xff\xff\xff", 4) + type + "x";
}

// A whole PNG whose end chunk is replaced by a text chunk declaring 100
// bytes, of which the file holds 13: libpng would not reach it before the
// pixels.
std::string png_with_text_past_the_end()
{
    const std::string png = png_of(2, 2, 8, PNG_COLOR_TYPE_GRAY, {1, 2, 3, 4});
    // The end chunk is 12 bytes, as it has no data. The replacement has 21: four of length (0x64
    // is 100), four of type and the 13 of "Comment", a zero byte and "short". The explicit count
    // is needed because the literal contains zero bytes.
    return png.substr(0, png.size() - 12) + std::string("\0\0\0\x64tEXtComment\0short", 21);
}

TEST(ImageDecoder, minimised_crash_inputs_are_refused_without_allocating_their_size)
{
    // Under the address sanitizer an allocation of the declared 4 TB aborts
    // the test; without it, it throws std::bad_alloc, which is no PictureError.
    for (const auto& [name, bytes, reason] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"overfull Huffman table", OVERFULL_HUFFMAN_JPEG, "JPEG"},
             {"huge PNG", HUGE_PNG, "limit"},
             // libpng would allocate the declared 2 GiB before finding the file short.
             {"zTXt declaring 2^31 - 1 bytes", png_with_oversized("zTXt"), "chunk zTXt of 2,147,483,647 bytes"},
             {"tEXt declaring 2^31 - 1 bytes", png_with_oversized("tEXt"), "chunk tEXt of 2,147,483,647 bytes"},
             {"iTXt declaring 2^31 - 1 bytes", png_with_oversized("iTXt"), "chunk iTXt of 2,147,483,647 bytes"},
             {"PNG chunk after the pixels running past the end", png_with_text_past_the_end(), "runs past the end"},
         }) {
        SCOPED_TRACE(name);
        try {
            check_picture(bytes);
            ADD_FAILURE() << "the check took it";
        } catch (const PictureError& e) {
            // The reason is compared as well as the type, so that an input refused on some other
            // ground does not pass for the one meant here. An exception of another type is not
            // caught and fails the test.
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
        EXPECT_THROW(decode_picture(bytes), PictureError);
        int frames = 0;
        EXPECT_THROW(decode_frames(bytes, {}, [&frames](const RgbaImage&, std::optional<int>) { ++frames; }), PictureError);
        EXPECT_EQ(frames, 0);
    }
    // The same table complete: libjpeg's own table check refuses it.
    const std::string complete = std::string("\xFF\xD8\xFF\xC4\x00\x13\x00", 7) + std::string(16, '\xFF');
    // The table segment declares 0x13 = 19 bytes: two for the length, one for the table number and
    // 16 code counts. Each count is 255, which makes 4,080 codes where a table can hold at most
    // 256.
    EXPECT_THROW(check_picture(complete), PictureError);
    EXPECT_THROW(decode_picture(complete), PictureError);
}

TEST(ImageDecoder, sizes_and_frame_counts_beyond_the_limits_are_refused_before_decoding)
{
    const std::string three_frames = gif_file(4, 4, PALETTE,
        {solid_image(0, 0, 4, 4, 0), solid_image(0, 0, 4, 4, 1), solid_image(0, 0, 4, 4, 2)});
    struct Case {
        const char* name;
        std::string bytes;
        PictureLimits limits;
    };
    // Each limit left out keeps its default, so an entry with empty braces is refused by the
    // defaults or because the file itself is unusable. The lowered limits let small pictures stand
    // in for huge ones: 120 pixels against a side of 100 takes the place of a real oversize file.
    const Case cases[] = {
        {"GIF canvas wider than the limit", gif_file(9000, 4, PALETTE, {solid_image(0, 0, 1, 1, 0)}), {}},
        {"GIF canvas taller than a lowered limit", gif_file(4, 200, PALETTE, {solid_image(0, 0, 1, 1, 0)}),
            {.max_side = 100}},
        {"GIF frame wider than the limit on a small canvas", gif_file(4, 4, PALETTE, {solid_image(0, 0, 200, 1, 0)}),
            {.max_side = 100}},
        {"GIF frame count above the limit", three_frames, {.max_frames = 2}},
        {"GIF with an empty canvas", gif_file(0, 4, PALETTE, {solid_image(0, 0, 1, 1, 0)}), {}},
        {"PNG above a lowered limit", png_of(120, 1, 8, PNG_COLOR_TYPE_GRAY, std::vector<std::uint8_t>(120)),
            {.max_side = 100}},
        {"JPEG declaring 60000 x 60000", with_jpeg_size(jpeg_of(16, 16, 1, 2, 3), 60000, 60000), {}},
        {"JPEG in 190 scans", jpeg_of(16, 16, 1, 2, 3, JpegScans::OnePerCoefficient), {}},
        {"not a picture", "hello, this is no picture", {}},
        {"empty", "", {}},
        {"GIF header alone", "GIF89a", {}},
        {"GIF without any frame", gif_file(4, 4, PALETTE, {}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(check_picture(c.bytes, c.limits), PictureError);
        int frames = 0;
        EXPECT_THROW(decode_frames(c.bytes, c.limits, [&frames](const RgbaImage&, std::optional<int>) { ++frames; }),
            PictureError);
        EXPECT_EQ(frames, 0) << "nothing is delivered before the whole file is checked";
    }
    // The limit is inclusive: three frames pass at 3, while the table above has them refused at 2.
    EXPECT_NO_THROW(check_picture(three_frames, {.max_frames = 3}));
}

// `frames` frames of one pixel each, on a `side` x `side` canvas: a small
// file, yet every frame is a whole canvas to compose and fit.
std::string pixel_frames_on(int side, int frames)
{
    // The factors 7 and 13 move the pixel from frame to frame and the remainder keeps it on the
    // canvas: on a side of 4096, frame 1 is at (7, 13) and frame 600 at (104, 3704). The colours
    // go round the three palette entries.
    std::vector<corvanta::testing::GifImage> images;
    for (int n = 0; n < frames; ++n)
        images.push_back(solid_image(n * 7 % side, n * 13 % side, 1, 1, static_cast<std::uint8_t>(n % 3)));
    return gif_file(side, side, PALETTE, images);
}

TEST(ImageDecoder, frames_times_canvas_pixels_beyond_the_work_limit_are_refused_before_decoding)
{
    const std::string heavy = pixel_frames_on(4096, 1000);
    // Guards the premise of the test: a limit on file size could not catch this input, only the
    // product of frames and canvas can.
    EXPECT_LT(heavy.size(), 32u * 1024) << "the file itself is small";
    const std::string three_frames = gif_file(4, 4, PALETTE,
        {solid_image(0, 0, 4, 4, 0), solid_image(0, 0, 4, 4, 1), solid_image(0, 0, 4, 4, 2)});
    const std::string png = png_of(10, 10, 8, PNG_COLOR_TYPE_GRAY, std::vector<std::uint8_t>(100));
    const std::string jpeg = jpeg_of(16, 16, 1, 2, 3);
    // Every row of a frame is decoded, also where it lies outside the canvas.
    const std::string big_frames = gif_file(2, 2, PALETTE,
        {solid_image(0, 0, 10, 10, 0), solid_image(1, 1, 10, 10, 1), solid_image(0, 0, 10, 10, 2)});
    // 3 x 3 counts the 6 x 2 canvas (12), 2 x 10 itself (20).
    const std::string odd_frames
        = gif_file(6, 2, PALETTE, {solid_image(0, 0, 3, 3, 0), solid_image(4, 0, 2, 10, 1)});
    // The fields after the limits are what the exception must report. Width and height are the
    // largest met on each side, among the canvas and the frames, and need not belong to one and
    // the same frame.
    struct Case {
        const char* name;
        std::string bytes;
        PictureLimits limits;
        int frames, width, height;
        std::uint64_t work, limit;
    };
    // Each frame counts the larger of its own area and the canvas area. For the odd frames that is
    // 12 + 20 = 32, reported with 6 x 10 because the canvas is the widest and the second frame the
    // tallest. A canvas of 4096 x 4096 is 1 << 24 pixels, so five frames make 83,886,080, above
    // the default of 67,108,864.
    const Case cases[] = {
        {"1000 one-pixel frames on 4096 x 4096", heavy, {}, 1000, 4096, 4096, 1000ull << 24, 64ull << 20},
        {"five one-pixel frames on 4096 x 4096", pixel_frames_on(4096, 5), {}, 5, 4096, 4096, 5ull << 24,
            64ull << 20},
        {"GIF above a lowered limit", three_frames, {.max_total_pixels = 47}, 3, 4, 4, 48, 47},
        {"three 10 x 10 frames on a 2 x 2 canvas", big_frames, {.max_total_pixels = 299}, 3, 10, 10, 300, 299},
        {"frames wider or taller than the canvas", odd_frames, {.max_total_pixels = 31}, 2, 6, 10, 32, 31},
        {"PNG above a lowered limit", png, {.max_total_pixels = 99}, 1, 10, 10, 100, 99},
        {"JPEG above a lowered limit", jpeg, {.max_total_pixels = 255}, 1, 16, 16, 256, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            check_picture(c.bytes, c.limits);
            ADD_FAILURE() << "the check took it";
        } catch (const PictureTooMuchWork& e) {
            EXPECT_EQ(e.frames(), c.frames);
            EXPECT_EQ(e.width(), c.width);
            EXPECT_EQ(e.height(), c.height);
            EXPECT_EQ(e.work(), c.work);
            EXPECT_EQ(e.limit(), c.limit);
        }
        int frames = 0;
        EXPECT_THROW(decode_frames(c.bytes, c.limits, [&frames](const RgbaImage&, std::optional<int>) { ++frames; }),
            PictureTooMuchWork);
        // The callback that also takes the changed rectangles selects another overload, which has
        // to apply the same limit before its first delivery.
        EXPECT_THROW(decode_frames(c.bytes, c.limits,
                         [&frames](const RgbaImage&, std::optional<int>, const FrameChange&) { ++frames; }),
            PictureTooMuchWork);
        EXPECT_EQ(frames, 0) << "nothing is composed";
        // The total for the whole file applies here too, although only the first frame would be
        // returned.
        EXPECT_THROW(decode_picture(c.bytes, c.limits), PictureTooMuchWork);
    }
    // The message is a sentence with the numbers, told apart from a broken file by its type.
    try {
        check_picture(heavy);
    } catch (const PictureTooMuchWork& e) {
        // The wording follows the numbers: an animation or a picture, frames that make or one
        // frame that makes, digits grouped by thousands. "Of up to" appears when a frame is larger
        // than the canvas, as in the third message, where naming the 2 x 2 canvas would not
        // explain 300 pixels.
        EXPECT_STREQ(e.what(), "The animation is too much work to show: 1,000 frames of a 4096x4096 canvas make "
                               "16,777,216,000 pixels in all, above the limit of 67,108,864 pixels.");
    }
    try {
        check_picture(png, {.max_total_pixels = 99});
    } catch (const PictureTooMuchWork& e) {
        EXPECT_STREQ(e.what(), "The picture is too much work to show: 1 frame of a 10x10 canvas makes 100 pixels in "
                               "all, above the limit of 99 pixels.");
    }
    try {
        check_picture(big_frames, {.max_total_pixels = 299});
    } catch (const PictureTooMuchWork& e) {
        EXPECT_STREQ(e.what(), "The animation is too much work to show: 3 frames of up to 10x10 pixels make 300 "
                               "pixels in all, above the limit of 299 pixels.");
    }
    // Exactly at the limit is fine: four frames of 4096 x 4096 are 64 megapixels, as is one still of 8192 x 8192.
    EXPECT_NO_THROW(check_picture(pixel_frames_on(4096, 4)));
    // Together with the table above, this and the next lines pin each limit from both sides: 48
    // pixels pass at 48 and are refused at 47.
    EXPECT_NO_THROW(check_picture(three_frames, {.max_total_pixels = 48}));
    EXPECT_NO_THROW(check_picture(big_frames, {.max_total_pixels = 300}));
    EXPECT_NO_THROW(check_picture(odd_frames, {.max_total_pixels = 32}));
    EXPECT_NO_THROW(check_picture(png, {.max_total_pixels = 100}));
    EXPECT_NO_THROW(check_picture(jpeg, {.max_total_pixels = 256}));
    // Only the header claims 8192 x 8192; the data is still that of a 16 x 16 picture. It is
    // therefore only checked here and not decoded.
    EXPECT_NO_THROW(check_picture(with_jpeg_size(jpeg, 8192, 8192)));
}

TEST(ImageDecoder, each_frame_reports_the_rectangles_it_changed)
{
    // Images are given as x, y, width and height, whereas the rectangles expected below are
    // corners with an exclusive end: 2, 2, 3, 3 becomes {2, 2, 5, 5}. The first number in
    // GifControl is the disposal method, 2 for clearing to the background and 3 for restoring what
    // was there before.
    const std::string gif = gif_file(8, 8, PALETTE,
        {solid_image(0, 0, 4, 4, 0), solid_image(2, 2, 3, 3, 1, GifControl{2, -1, 10}),
            solid_image(6, 6, 4, 4, 2, GifControl{3, -1, 10}), solid_image(0, 0, 1, 1, 1),
            solid_image(10, 10, 2, 2, 2, GifControl{3, -1, 10}), solid_image(7, 0, 1, 1, 0)},
        1);
    struct Expected {
        PixelRect disposed, drawn;
    };
    // Disposal takes effect when the next frame is composed, so it is reported with that frame:
    // frame 1 asks to be cleared, and its rectangle appears as disposed in entry 2.
    const Expected expected[] = {
        {{}, {0, 0, 8, 8}},             // the first frame shows the background too
        {{}, {2, 2, 5, 5}},
        {{2, 2, 5, 5}, {6, 6, 8, 8}},   // cleared to the background; drawn past the canvas, clipped
        {{6, 6, 8, 8}, {0, 0, 1, 1}},   // restored
        {{}, {}},                       // wholly outside the canvas
        {{}, {7, 0, 8, 1}},             // restoring nothing changes nothing
    };
    // Copies of all frames are kept because each one is compared with its predecessor after
    // decoding has ended.
    std::vector<RgbaImage> frames;
    std::vector<FrameChange> changes;
    decode_frames(gif, {}, [&](const RgbaImage& frame, std::optional<int>, const FrameChange& change) {
        frames.push_back(frame);
        changes.push_back(change);
    });
    // Fatal, since the loop below uses the number of changes to index the expected table.
    ASSERT_EQ(changes.size(), std::size(expected));
    const auto inside = [](const PixelRect& r, int x, int y) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; };
    for (std::size_t n = 0; n < changes.size(); ++n) {
        SCOPED_TRACE(n);
        // An empty rectangle may have any coordinates, so two empty ones count as equal whatever
        // their corners are.
        const auto same_or_both_empty = [](const PixelRect& a, const PixelRect& b) {
            return a == b || (a.empty() && b.empty());
        };
        EXPECT_TRUE(same_or_both_empty(changes[n].disposed, expected[n].disposed));
        EXPECT_TRUE(same_or_both_empty(changes[n].drawn, expected[n].drawn));
        if (n == 0)
            continue;
        // Outside the two rectangles the frame is the one before it.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // A rectangle reported too small shows up here as a changed pixel outside it. This
                // is the property that lets a caller update only the two rectangles and keep the
                // rest of the previous frame.
                if (!inside(changes[n].disposed, x, y) && !inside(changes[n].drawn, x, y)) {
                    EXPECT_EQ(pixel(frames[n], x, y), pixel(frames[n - 1], x, y)) << x << "," << y;
                }
            }
    }
    // A still is one frame, drawn whole.
    decode_frames(jpeg_of(5, 3, 0, 0, 0), {}, [&](const RgbaImage&, std::optional<int>, const FrameChange& change) {
        EXPECT_TRUE(change.disposed.empty());
        EXPECT_EQ(change.drawn, (PixelRect{0, 0, 5, 3}));
    });
}

TEST(ImageDecoder, png_layouts_come_out_as_8_bit_rgba)
{
    // The last field is the grey level, here a 16-bit value; the palette index and the three
    // colours before it play no part in a grey picture.
    const png_color_16 grey_key{0, 0, 0, 0, 0x1234};
    struct Case {
        const char* name;
        std::string png;
        std::vector<int> first, second; // the first two pixels
    };
    // The samples are chosen to tell similar conversions apart. 0x12ff must become 0x12, where
    // rounding would give 0x13. The 1-bit row 0x40 is 01000000, so its first pixel is 0 and its
    // second 1, scaled to 255. The levels 0x1234 and 0x1235 both come out as 0x12, yet only the
    // first is transparent, so the comparison has to happen before the low byte is dropped.
    const Case cases[] = {
        {"RGBA", png_of(2, 1, 8, PNG_COLOR_TYPE_RGBA, {1, 2, 3, 4, 250, 251, 252, 253}), {1, 2, 3, 4},
            {250, 251, 252, 253}},
        {"RGB is opaque", png_of(2, 1, 8, PNG_COLOR_TYPE_RGB, {9, 8, 7, 6, 5, 4}), {9, 8, 7, 255}, {6, 5, 4, 255}},
        {"16-bit keeps the high byte", png_of(2, 1, 16, PNG_COLOR_TYPE_RGB, {0x12, 0xff, 0x34, 0x80, 0x56, 0x01, 0, 0, 0xff, 0xff, 0x80, 0x7f}),
            {0x12, 0x34, 0x56, 255}, {0, 0xff, 0x80, 255}},
        {"grey is spread over the colours", png_of(2, 1, 8, PNG_COLOR_TYPE_GRAY, {0x40, 0xc0}), {0x40, 0x40, 0x40, 255},
            {0xc0, 0xc0, 0xc0, 255}},
        {"1-bit grey is scaled to 0 and 255", png_of(2, 1, 1, PNG_COLOR_TYPE_GRAY, {0x40}), {0, 0, 0, 255},
            {255, 255, 255, 255}},
        {"grey with alpha", png_of(2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {7, 100, 8, 0}), {7, 7, 7, 100}, {8, 8, 8, 0}},
        {"palette with transparency", png_of(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, {{10, 20, 30}, {40, 50, 60}}, {77}),
            {40, 50, 60, 255}, {10, 20, 30, 77}},
        {"16-bit grey with a transparent level compared in full",
            png_of(2, 1, 16, PNG_COLOR_TYPE_GRAY, {0x12, 0x34, 0x12, 0x35}, {}, {}, &grey_key), {0x12, 0x12, 0x12, 0},
            {0x12, 0x12, 0x12, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW(check_picture(c.png));
        const RgbaImage image = decode_picture(c.png);
        // Both sizes are asserted before any pixel is read, as the pixel helper would otherwise
        // index past the buffer.
        ASSERT_EQ(image.width, 2);
        ASSERT_EQ(image.height, 1);
        EXPECT_EQ(pixel(image, 0, 0), c.first);
        EXPECT_EQ(pixel(image, 1, 0), c.second);
    }
}

// A minimal ICC profile header (no tags) for pictures of `colour_space`
// ("RGB " or "GRAY"), as libpng writes it.
std::string icc_profile(std::string_view colour_space)
{
    // A header of 128 bytes and a four-byte tag count, which stays zero. The total of 132 is 0x84,
    // the size written at the start.
    std::string profile(132, '\0');
    // Overwrites as many bytes as it is given, so the length stays at 132. Values with zero bytes
    // need an explicit length, or they would be cut at the first one.
    const auto put = [&profile](std::size_t at, std::string_view bytes) { profile.replace(at, bytes.size(), bytes); };
    put(0, std::string("\0\0\0\x84", 4)); // its size
    put(8, std::string("\x02\x10\0\0", 4));
    put(12, "mntr");
    put(16, colour_space);
    put(20, "XYZ ");
    put(36, "acsp");
    put(68, std::string("\0\0\xf6\xd6\0\x01\0\0\0\0\xd3\x2d", 12)); // the D50 white point
    return profile;
}

TEST(ImageDecoder, png_text_and_profiles_are_skipped_and_the_pixels_stay_the_same)
{
    const std::string long_text(2 * 1024 * 1024, 'x'); // as large XMP packets are
    const std::string rgb_profile = icc_profile("RGB "), grey_profile = icc_profile("GRAY");
    const auto add_metadata = [&](png_structp png, png_infop info) {
        // The profile has to match the colour type, or libpng rejects it. Palette pictures carry
        // the colour bit as well and so take the RGB profile; only the grey one takes the other.
        const std::string& profile = png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR ? rgb_profile : grey_profile;
        // Zeroed so that the language fields of the iTXt entry, which are not set below, are null
        // pointers.
        png_text texts[3] = {};
        texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
        texts[0].key = const_cast<char*>("Comment");
        texts[0].text = const_cast<char*>("plain");
        texts[1].compression = PNG_TEXT_COMPRESSION_zTXt;
        texts[1].key = const_cast<char*>("Description");
        texts[1].text = const_cast<char*>("compressed compressed compressed");
        texts[2].compression = PNG_ITXT_COMPRESSION_NONE;
        texts[2].key = const_cast<char*>("XML:com.adobe.xmp");
        texts[2].text = const_cast<char*>(long_text.c_str());
        png_set_text(png, info, texts, 3);
        png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE,
            reinterpret_cast<png_const_bytep>(profile.data()), static_cast<png_uint_32>(profile.size()));
    };
    const png_color_16 grey_key{0, 0, 0, 0, 0x1234};
    const std::vector<std::uint8_t> rgba{1, 2, 3, 4, 250, 251, 252, 253};
    const std::vector<std::uint8_t> grey16{0x12, 0x34, 0x12, 0x35};
    // Each pair is the same picture without and with the extra chunks. Between them they carry
    // transparency as an alpha channel, as palette alphas and as a transparent grey level, so
    // skipping the metadata must not also drop the transparency chunk.
    const std::vector<std::pair<std::string, std::string>> cases{
        {png_of(2, 1, 8, PNG_COLOR_TYPE_RGBA, rgba),
            png_of(2, 1, 8, PNG_COLOR_TYPE_RGBA, rgba, {}, {}, nullptr, add_metadata)},
        {png_of(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, {{10, 20, 30}, {40, 50, 60}}, {77}),
            png_of(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, {{10, 20, 30}, {40, 50, 60}}, {77}, nullptr, add_metadata)},
        {png_of(2, 1, 16, PNG_COLOR_TYPE_GRAY, grey16, {}, {}, &grey_key),
            png_of(2, 1, 16, PNG_COLOR_TYPE_GRAY, grey16, {}, {}, &grey_key, add_metadata)},
    };
    for (const auto& [plain, with_metadata] : cases) {
        // Confirms that each chunk type really is in the file; without this, a chunk that the
        // writer left out would make the comparison below pass for nothing.
        for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP"})
            ASSERT_NE(with_metadata.find(type), std::string::npos) << type << " was not written";
        EXPECT_NO_THROW(check_picture(with_metadata));
        const RgbaImage expected = decode_picture(plain);
        const RgbaImage image = decode_picture(with_metadata);
        EXPECT_EQ(image.width, expected.width);
        EXPECT_EQ(image.height, expected.height);
        EXPECT_EQ(image.pixels, expected.pixels);
    }
}

TEST(ImageDecoder, jpeg_scans_beyond_the_limit_are_refused_before_decoding)
{
    const std::string ordinary = jpeg_of(24, 10, 200, 100, 50, JpegScans::Progressive);
    const std::string many = jpeg_of(24, 10, 200, 100, 50, JpegScans::OnePerCoefficient);
    std::string marker_bytes;
    // Start-of-scan markers, to be placed in a comment segment. A plain search for these two bytes
    // would count 150 + 10 = 160 scans in the progressive file, while walking the segments by
    // their lengths finds ten.
    for (int n = 0; n < 150; ++n)
        marker_bytes += "\xFF\xDA";
    struct Case {
        const char* name;
        std::string bytes;
        PictureLimits limits;
        int scans; // in the file, when refused (the refusal names them all); 0 when taken
    };
    // The limits are tried on both sides of the exact count: 190 scans pass at 190 and not at 189,
    // ten pass at 10 and not at 9. The default lies somewhere between, as it takes ten and refuses
    // 190.
    const Case cases[] = {
        {"190 scans", many, {}, 190},
        {"190 scans under a raised limit", many, {.max_scans = 190}, 0},
        {"190 scans above a limit one lower", many, {.max_scans = 189}, 190},
        {"an ordinary progressive file of ten scans", ordinary, {}, 0},
        {"ten scans at a lowered limit", ordinary, {.max_scans = 10}, 0},
        {"ten scans above a lowered limit", ordinary, {.max_scans = 9}, 10},
        {"scan markers inside a comment are not scans",
            jpeg_of(24, 10, 200, 100, 50, JpegScans::Progressive, marker_bytes), {}, 0},
        {"a baseline file is one scan", jpeg_of(24, 10, 200, 100, 50), {.max_scans = 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.scans == 0) {
            EXPECT_NO_THROW(check_picture(c.bytes, c.limits));
            const RgbaImage image = decode_picture(c.bytes, c.limits);
            ASSERT_EQ(image.width, 24);
            ASSERT_EQ(image.height, 10);
            const auto p = pixel(image, 23, 9);
            // JPEG is lossy, so a colour may be off by a few levels. The last pixel is the one
            // looked at, which a decoder stopping early would not have filled.
            EXPECT_NEAR(p[0], 200, 3);
            EXPECT_NEAR(p[1], 100, 3);
            EXPECT_NEAR(p[2], 50, 3);
            continue;
        }
        try {
            check_picture(c.bytes, c.limits);
            ADD_FAILURE() << "the check took it";
        } catch (const PictureTooManyScans& e) {
            // The count covers the whole file and does not stop where the limit is passed: under a
            // limit of 189 or the lower default it is still 190.
            EXPECT_EQ(e.scans(), c.scans);
            EXPECT_EQ(e.limit(), c.limits.max_scans);
        }
        int frames = 0;
        EXPECT_THROW(decode_frames(c.bytes, c.limits, [&frames](const RgbaImage&, std::optional<int>) { ++frames; }),
            PictureTooManyScans);
        EXPECT_EQ(frames, 0);
        EXPECT_THROW(decode_picture(c.bytes, c.limits), PictureTooManyScans);
    }
    try {
        check_picture(ordinary, {.max_scans = 9});
    } catch (const PictureTooManyScans& e) {
        EXPECT_STREQ(e.what(), "The picture is stored in 10 scans, above the limit of 9.");
    }
}

TEST(ImageDecoder, jpeg_pictures_come_out_opaque_and_whole)
{
    const std::string jpeg = jpeg_of(24, 10, 200, 100, 50);
    EXPECT_NO_THROW(check_picture(jpeg));
    const RgbaImage image = decode_picture(jpeg);
    ASSERT_EQ(image.width, 24);
    ASSERT_EQ(image.height, 10);
    // Ten rows are not a whole number of 8-row blocks, so (23, 9) lies in a block that is cut off
    // at the lower edge. The fourth value must be exactly 255, since JPEG has no alpha to lose
    // precision.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {23, 9}, {12, 5}}) {
        const auto p = pixel(image, x, y);
        EXPECT_NEAR(p[0], 200, 3);
        EXPECT_NEAR(p[1], 100, 3);
        EXPECT_NEAR(p[2], 50, 3);
        EXPECT_EQ(p[3], 255);
    }
    // Cut short, it is refused rather than shown with a grey remainder.
    EXPECT_THROW(decode_picture(jpeg.substr(0, jpeg.size() / 2)), PictureError);
}

TEST(ImageDecoder, gif_frames_keep_their_times_and_frames_past_the_canvas_are_clipped)
{
    // GIF delays are in hundredths of a second, so 7 is reported as 70 ms. The second image has no
    // control block and must give no delay at all, which is not the same as a delay of zero. Its
    // 10 x 10 pixels start at (2, 2), so only four of them fall on the canvas.
    const std::string gif = gif_file(4, 4, PALETTE,
        {solid_image(0, 0, 4, 4, 0, GifControl{1, -1, 7}), solid_image(2, 2, 10, 10, 1, std::nullopt)});
    std::vector<std::optional<int>> times;
    std::vector<RgbaImage> frames;
    decode_frames(gif, {}, [&](const RgbaImage& frame, std::optional<int> delay_ms) {
        frames.push_back(frame);
        times.push_back(delay_ms);
    });
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(times[0], 70);
    EXPECT_EQ(times[1], std::nullopt);
    // Outside the second image the red of the first must still show, as its disposal method 1
    // leaves it in place.
    EXPECT_EQ(pixel(frames[1], 1, 1), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(frames[1], 3, 3), (std::vector<int>{0, 255, 0, 255}));
    // The first frame alone, for stills of animations.
    EXPECT_EQ(pixel(decode_picture(gif), 3, 3), (std::vector<int>{255, 0, 0, 255}));

    // A frame wholly outside the canvas draws nothing, and restoring what it
    // covered changes nothing.
    const std::string outside = gif_file(4, 4, PALETTE,
        {solid_image(0, 0, 4, 4, 0), solid_image(10, 10, 2, 2, 1, GifControl{3, -1, 10}), solid_image(0, 0, 1, 1, 2)});
    // Emptied first, because the indices below count from the first frame of the new file.
    frames.clear();
    decode_frames(outside, {}, [&](const RgbaImage& frame, std::optional<int>) { frames.push_back(frame); });
    ASSERT_EQ(frames.size(), 3u);
    // Whole buffers are compared, so a stray pixel anywhere on the canvas would be noticed.
    EXPECT_EQ(frames[1].pixels, frames[0].pixels);
    EXPECT_EQ(pixel(frames[2], 0, 0), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(frames[2], 3, 3), (std::vector<int>{255, 0, 0, 255}));

    // A file cut inside its second frame keeps the first.
    int delivered = 0;
    // Unlike the shortened JPEG above, this is no error: frames that are complete are delivered
    // and the broken one is left out.
    decode_frames(gif.substr(0, gif.size() - 8), {}, [&](const RgbaImage&, std::optional<int>) { ++delivered; });
    EXPECT_EQ(delivered, 1);
}

TEST(ImageDecoder, files_above_the_size_cap_are_not_read)
{
    corvanta::testing::TempHome home;
    const auto path = home.path() / "big.png";
    corvanta::testing::write_bytes(path, std::string(2000, 'x'));
    // The size decides, not the content: 2,000 bytes are refused at a cap of 1,999 and returned in
    // full at 2,000, although they are no picture. A missing file gives the same exception type,
    // so a caller needs only one handler.
    EXPECT_THROW(read_picture_file(path, {.max_file_bytes = 1999}), PictureError);
    EXPECT_EQ(read_picture_file(path, {.max_file_bytes = 2000}).size(), 2000u);
    EXPECT_THROW(read_picture_file(home.path() / "missing.png"), PictureError);
}

} // namespace
} // namespace corvanta::media
