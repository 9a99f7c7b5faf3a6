/*
 * Checks the one-shot Lanczos resize and the updater that redoes parts of an earlier result. The
 * resize is compared byte for byte with stored reference output for a fixed pattern, and then
 * serves as the yardstick for the updater: random rectangles of a frame are repainted, the updater
 * is told of them, and its picture must match a full resize of the same frame. Pictures are stored
 * row by row, four bytes a pixel in the order red, green, blue, alpha. Sizes and regions that
 * cannot be resampled must raise std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/lanczos.h"

using namespace corvanta;

namespace {

// 23 x 17, colours in steps, a fully transparent band (x 9..11) and partly
// transparent lower rows.
media::RgbaImage pattern()
{
    // Pixels start empty and are appended in storage order, so y has to be the outer loop and x
    // the inner one; the finished buffer holds 23 * 17 * 4 = 1564 bytes.
    media::RgbaImage image{23, 17, {}};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // The band wins over the row rule, so it is transparent from top to bottom. From row 8
            // on alpha wraps at 256: x = 5, y = 16 gives 145 + 112 = 257, hence 1. Colours are
            // still written under alpha 0, so a resize that ignored alpha would let them bleed
            // into the neighbours.
            const int a = x >= 9 && x < 12 ? 0 : (y < 8 ? 255 : (x * 29 + y * 7) % 256);
            image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>((x * 37 + y * 11) % 256),
                static_cast<std::uint8_t>((x * 5 + y * 23) % 256), static_cast<std::uint8_t>(((x ^ y) * 9) % 256),
                static_cast<std::uint8_t>(a)});
        }
    return image;
}

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (auto b : bytes) {
        // High half first, so a pixel takes eight digits and the expected text of the 5 x 4 case
        // is 160 digits long.
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

} // namespace

// Expected bytes from Pillow 9.4: pattern().resize((w, h), Image.LANCZOS, box=region).
TEST(LanczosResize, matches_pillow_with_a_source_region)
{
    struct Case {
        int width, height;
        media::Region region;
        const char* rgba;
    };
    // The cases shrink 17.25 x 14.25 to 5 x 4, enlarge 6.5 x 5 to 7 x 6, then keep 23 columns
    // while 17 rows become 6, and keep 17 rows while 21 columns become 4. In the third case the
    // transparent band comes out as three pixels of zeros in each row: no column mixes with its
    // neighbours, and a colour with zero alpha ends as zero.
    const std::vector<Case> cases{
        {5, 4, {2.5, 1.25, 19.75, 15.5},
            "ab4920ff645737d0bd70774261817dff9f95a9ffa8b223f34ab62dba79d3673b5fd75cf89fc9c3e376a26ab9368c7550"
            "15460e24694633b1792bc841643c68b96a2f582b6c70193d896f1193449b604a"},
        {7, 6, {3.0, 2.0, 9.5, 7.0},
            "833b0affa64031ffc24440fffc492aff544d22f7225d55ff515565748c4f00ffb0543effc75843ffff5d32ff69611df7"
            "297257ff5a697074966227ffb6671affe56b1aff86701fff2e7313f7478759ff5a7d7b749e7445ffbc7901fff97d00ff"
            "228213ff068609f75f9d5cff5c8e8374a78733fec48c10feff9008ff4f9518ff1a9807f665b15efd68a19073b29c2cff"
            "d1a113fff2a51bff4aa907ff24ad00fa73cc65ff72b59b76"},
        {23, 6, {0.0, 0.0, 23.0, 17.0},
            "091408fd2e1909fd531e0cfe78230dfe9d2932febe2e34fefd3337ff0c3637fc313b4ffd000000000000000000000000"
            "c15079fee4557afe105b7dff355e7fff596397fd7d6898fda36d9cfdca6f9dfde674c1fe1379c1fe387ec4fe2c5b24ff"
            "515f23ff776323ff9b6722ffbd6b1afff56e19ff727018ff2f811eff55846fff000000000000000000000000f99567ff"
            "289967ff309c66ff53ab66fe80b0baffa5b5b9ffc9bab8ffe9c8b7ff2bcdadff33d2b1ff58d7b5ff469339d86b9e39de"
            "92a537e3b5aa36e9ebb119ee7eb71bf411ca1bf749b804ce6ec07ed400000000000000000000000086d64fea21dd4def"
            "4ee24bf577b44cff96e2c8cfbae1c7d5e8e1c4da2e7dc3e0237eade5508194eb75837ef06af6593c8dbb555ab4c05377"
            "e0c453957ec783b307cd80ce4c797cfbaa2aff06997b00230000000000000000000000000340389a4a4633b86c4a33d3"
            "901833d0b900ff0bff13eb287b24e946110af2644e17298271234c9f952c4cbd86526f57ab206d74d1246e91d72a6fae"
            "0a2e56cb47385bf45e006941873c5222ae381c3f000000000000000000000000484c07b3685214d08f5c16f9c6c60009"
            "eb6f892787708a4415766961487f3e7e6a85b39b9089b5b8b48dd0d5a54f866aca5e8887ef6384a41d6885c13e6e77de"
            "596957abc6ff8d09a87d7835cd856f5200000000000000000000000061995cc6869d0ce3a89b05b0d1a3091c9eab003a"
            "0baf1a5741b4447464b85e9189beb8aeaec3b9cbd3c8b0e8"},
        {4, 17, {1.0, 0.0, 22.0, 17.0},
            "701220ff782341896d4781cb8062b1ff7b2a20ff843b4389785e81cb8c7ab1ff874320ff8f514389837683cb9792b0ff"
            "945b21ff8d6844895a8c85cb7baab1ff867425ff5b8025896da372cb85c2b7ff928c25ff6696278978b973cb90dab7ff"
            "9da525ff6fad278985d176cb6cf3b7ff88be26ff35bd288961ff77cb7e76b7ff85c8699128f162395bb4337870139068"
            "91e26a9936d5643d6600307d7c34906f67d06aa02f4662416e23328369488477731a6ba6441e5f4b6841475d6f616870"
            "82226994423c2c2e7354006a7b7992768f3b679b56562d32726b006f718d9d7e64516ca2696e43357e8200757ca4aa85"
            "6f696aaa748147398c9a007a86bbb48c807ca88b9aa6e12b67ad585484d41890"},
    };
    const auto image = pattern();
    for (const auto& c : cases) {
        const auto out = media::lanczos_resize(image, c.width, c.height, c.region);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(hex(out.pixels), c.rgba) << c.width << "x" << c.height << " from " << c.region.x0 << ","
                                           << c.region.y0 << " " << c.region.x1 << "," << c.region.y1;
    }
}

TEST(LanczosResize, refuses_empty_sizes_and_regions_outside_the_picture)
{
    const auto image = pattern();
    // In order: left edge below 0, right edge past 23, bottom edge past 17, zero width, and left
    // and right swapped. The overshoots are fractions because a check on truncated edges would let
    // 17.25 through.
    const std::vector<media::Region> outside{{-0.5, 0, 10, 10}, {0, 0, 23.5, 10}, {0, 0, 10, 17.25}, {5, 5, 5, 10},
        {6, 2, 4, 10}};
    for (const auto& region : outside)
        EXPECT_THROW(media::lanczos_resize(image, 4, 4, region), std::invalid_argument)
            << region.x0 << "," << region.y0 << " " << region.x1 << "," << region.y1;
    EXPECT_THROW(media::lanczos_resize(image, 0, 4), std::invalid_argument);
    // A default-constructed picture is refused even though 4 x 4 is a valid target.
    EXPECT_THROW(media::lanczos_resize(media::RgbaImage{}, 4, 4), std::invalid_argument);
}

namespace {

// A rectangle of `image` painted over with colours and alpha levels drawn from `next`.
template <class Next>
void paint(media::RgbaImage& image, const media::PixelRect& rect, Next& next)
{
    // The rectangle is cut to the picture here, so it may hang over an edge or miss the picture
    // altogether: x from -2 to -1 gives a loop from 0 to -1 that paints nothing. About a third of
    // the alpha values are forced to 0 or 255; the others, and the colours, are the low byte of a
    // draw.
    for (int y = std::max(rect.y0, 0); y < std::min(rect.y1, image.height); ++y)
        for (int x = std::max(rect.x0, 0); x < std::min(rect.x1, image.width); ++x)
            for (int ch = 0; ch < 4; ++ch)
                image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4 + ch]
                    = static_cast<std::uint8_t>(ch == 3 && next() % 3 == 0 ? next() % 2 * 255 : next());
}

} // namespace

// Every update must equal resampling the whole new picture, and nothing
// outside the rectangle it answers may have changed.
TEST(LanczosUpdater, each_update_equals_resampling_the_whole_frame)
{
    struct Case {
        int in_width, in_height, width, height;
    };
    const Case cases[] = {
        {96, 80, 64, 53},  // smaller on both axes
        {300, 40, 64, 9},  // much smaller, one short band of rows
        {16, 12, 64, 48},  // larger
        {100, 1, 64, 1},   // along rows only
        {1, 100, 1, 64},   // along columns only
        {20, 20, 20, 20},  // neither: premultiplied and back, as lanczos_resize does
    };
    // One fixed seed runs through the whole test, so a failure repeats exactly, while adding or
    // reordering cases changes the data of those that follow.
    std::uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat quickly, the lowest simply alternating, so they
        // are dropped before small remainders are taken. What is left fits 24 bits and is not
        // negative as an int.
        return seed >> 8;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in_width) + "x" + std::to_string(c.in_height) + " to " + std::to_string(c.width)
            + "x" + std::to_string(c.height));
        media::RgbaImage frame{c.in_width, c.in_height,
            std::vector<std::uint8_t>(static_cast<std::size_t>(c.in_width) * c.in_height * 4)};
        paint(frame, {0, 0, c.in_width, c.in_height}, next);
        media::LanczosUpdater updater(c.in_width, c.in_height, c.width, c.height);
        // The first update takes the whole frame, whatever it is told.
        EXPECT_EQ(updater.update(frame, {}), (media::PixelRect{0, 0, c.width, c.height}));
        EXPECT_EQ(updater.result().pixels, media::lanczos_resize(frame, c.width, c.height).pixels);
        for (int step = 0; step < 40; ++step) {
            SCOPED_TRACE(step);
            std::vector<media::PixelRect> changed;
            // Zero to two rectangles. With none the frame stays as it was, and the updater gets an
            // empty list that, after the first update, means nothing has changed.
            for (int n = static_cast<int>(next() % 3); n > 0; --n) {
                // Mostly small, sometimes reaching past the edges.
                const int x0 = static_cast<int>(next() % (c.in_width + 4)) - 2;
                // For a height of 80 this runs from -2 to 81, so a rectangle can start before the
                // first row or lie wholly below the last.
                const int y0 = static_cast<int>(next() % (c.in_height + 4)) - 2;
                const int width = 1 + static_cast<int>(next() % 6), height = 1 + static_cast<int>(next() % 6);
                changed.push_back({x0, y0, x0 + width, y0 + height});
                paint(frame, changed.back(), next);
            }
            // A real copy, taken before the update changes the updater's own result.
            const media::RgbaImage before = updater.result();
            const media::PixelRect redone = updater.update(frame, changed);
            const media::RgbaImage whole = media::lanczos_resize(frame, c.width, c.height);
            // Stops at the first difference, because later steps build on this result.
            ASSERT_EQ(updater.result().pixels, whole.pixels);
            // A caller that redraws just the answered rectangle must not miss a change, so a pixel
            // outside it has to be equal in the old and the new picture. The right and bottom
            // edges are exclusive.
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    if (x < redone.x0 || x >= redone.x1 || y < redone.y0 || y >= redone.y1)
                        for (int ch = 0; ch < 4; ++ch) {
                            const std::size_t at = (static_cast<std::size_t>(y) * c.width + x) * 4 + ch;
                            ASSERT_EQ(before.pixels[at], whole.pixels[at]) << x << "," << y << " outside the answer";
                        }
        }
    }
}

TEST(LanczosUpdater, refuses_empty_sizes_and_frames_of_another_size)
{
    EXPECT_THROW(media::LanczosUpdater(0, 4, 4, 4), std::invalid_argument);
    EXPECT_THROW(media::LanczosUpdater(4, 4, 4, 0), std::invalid_argument);
    media::LanczosUpdater updater(23, 17, 5, 4);
    // The buffer is complete for 22 x 17, so the wrong width alone is the reason for the refusal.
    EXPECT_THROW(updater.update(media::RgbaImage{22, 17, std::vector<std::uint8_t>(22 * 17 * 4)}, {}),
        std::invalid_argument);
    // The refused frame must not count as the first one: this call names no rectangles and still
    // has to resample everything.
    updater.update(pattern(), {});
    EXPECT_EQ(updater.result().pixels, media::lanczos_resize(pattern(), 5, 4).pixels);
}
