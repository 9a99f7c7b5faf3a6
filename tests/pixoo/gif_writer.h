#pragma once
// Writes small GIF animations for the playback tests: every frame a solid
// square of one grey level from a 256-entry grey palette, each with its own
// display time in centiseconds. The image data is LZW of literal codes only
// (a clear code every 250 pixels keeps the code width at 9 bits), which every
// decoder reads.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvanta::pixoo_tests {

struct GifFrame {
    std::uint8_t grey = 0;
    int delay_cs = 10;
};

inline std::string gif_bytes(const std::vector<GifFrame>& frames, int side = 4)
{
    std::string out = "GIF89a";
    auto u16 = [&out](int value) {
        out.push_back(static_cast<char>(value & 0xff));
        out.push_back(static_cast<char>((value >> 8) & 0xff));
    };
    u16(side);
    u16(side);
    out.push_back(static_cast<char>(0xf7)); // global table of 256 colours
    out.push_back(0);
    out.push_back(0);
    for (int i = 0; i < 256; ++i)
        out.append(3, static_cast<char>(i));
    for (const GifFrame& frame : frames) {
        out += std::string("\x21\xf9\x04\x04", 4); // graphic control: disposal "leave in place"
        u16(frame.delay_cs);
        out.push_back(0);
        out.push_back(0);
        out.push_back(0x2c);
        u16(0);
        u16(0);
        u16(side);
        u16(side);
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
        const int pixels = side * side;
        for (int n = 0; n < pixels; ++n) {
            if (n % 250 == 0)
                emit(256);
            emit(frame.grey);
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

} // namespace corvanta::pixoo_tests
