#pragma once
// Writes small GIF files for the playback and decoding tests. The image data
// is LZW of literal codes only (a clear code every 250 pixels keeps the code
// width at 9 bits), which every decoder reads.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::testing {

using Rgb = std::array<std::uint8_t, 3>;

// A graphic control block; it covers the image it precedes.
struct GifControl {
    int disposal = 1; // 1 leave in place, 2 restore the background, 3 restore the previous picture
    int transparent = -1;
    int delay_cs = 10;
};

struct GifImage {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices; // width * height palette indices, rows top to bottom
    std::optional<GifControl> control;
};

// A GIF of `images` on a width x height screen with a global table of 256
// colours (`palette` padded with black) and background index `background`.
inline std::string gif_file(int width, int height, std::vector<Rgb> palette, const std::vector<GifImage>& images,
    int background = 0)
{
    std::string out = "GIF89a";
    auto u16 = [&out](int value) {
        out.push_back(static_cast<char>(value & 0xff));
        out.push_back(static_cast<char>((value >> 8) & 0xff));
    };
    u16(width);
    u16(height);
    out.push_back(static_cast<char>(0xf7)); // global table of 256 colours
    out.push_back(static_cast<char>(background));
    out.push_back(0);
    palette.resize(256, Rgb{0, 0, 0});
    for (const Rgb& colour : palette)
        out.append(reinterpret_cast<const char*>(colour.data()), 3);
    for (const GifImage& image : images) {
        if (image.control) {
            const GifControl& control = *image.control;
            out += std::string("\x21\xf9\x04", 3);
            out.push_back(static_cast<char>((control.disposal << 2) | (control.transparent >= 0 ? 1 : 0)));
            u16(control.delay_cs);
            out.push_back(static_cast<char>(control.transparent >= 0 ? control.transparent : 0));
            out.push_back(0);
        }
        out.push_back(0x2c);
        u16(image.left);
        u16(image.top);
        u16(image.width);
        u16(image.height);
        out.push_back(0);
        out.push_back(8); // minimum code size

        std::vector<std::uint8_t> packed;
        std::uint32_t bits = 0;
        int count = 0;
        auto emit = [&](int code) {
            bits |= static_cast<std::uint32_t>(code) << count;
            count += 9;
            while (count >= 8) {
                packed.push_back(static_cast<std::uint8_t>(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        };
        for (std::size_t n = 0; n < image.indices.size(); ++n) {
            if (n % 250 == 0)
                emit(256);
            emit(image.indices[n]);
        }
        emit(257);
        if (count > 0)
            packed.push_back(static_cast<std::uint8_t>(bits & 0xff));
        for (std::size_t at = 0; at < packed.size(); at += 255) {
            std::size_t len = std::min<std::size_t>(255, packed.size() - at);
            out.push_back(static_cast<char>(len));
            out.append(reinterpret_cast<const char*>(packed.data() + at), len);
        }
        out.push_back(0);
    }
    out.push_back(0x3b);
    return out;
}

// A width x height image of one palette index.
inline GifImage solid_image(int left, int top, int width, int height, std::uint8_t index,
    std::optional<GifControl> control = GifControl{})
{
    return {left, top, width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, index), control};
}

struct GifFrame {
    std::uint8_t grey = 0;
    int delay_cs = 10;
};

// Every frame a solid square of one grey level from a 256-entry grey
// palette, each with its own display time in centiseconds.
inline std::string gif_bytes(const std::vector<GifFrame>& frames, int side = 4)
{
    std::vector<Rgb> greys;
    for (int i = 0; i < 256; ++i)
        greys.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)});
    std::vector<GifImage> images;
    for (const GifFrame& frame : frames)
        images.push_back(solid_image(0, 0, side, side, frame.grey, GifControl{1, -1, frame.delay_cs}));
    return gif_file(side, side, greys, images);
}

// `count` frames: frame i grey (i * 5) % 256, shown ((i % 5) + 2) cs.
inline std::vector<GifFrame> numbered_frames(int count)
{
    std::vector<GifFrame> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back({static_cast<std::uint8_t>((i * 5) % 256), (i % 5) + 2});
    return frames;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace corvanta::testing
