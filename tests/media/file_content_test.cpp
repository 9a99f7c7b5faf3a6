/*
 * Checks that content is classed as sound or picture by its leading bytes alone. One table holds
 * real signatures, near misses and text formats, and each entry is asked about as both audio and
 * image. A signature accepted for one kind must therefore also be refused for the other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/file_content.h"

namespace corvanta::media {
namespace {

// Takes ints because values such as 0xFF would be a narrowing error in a list of signed chars. The
// default tail of 16 zero bytes keeps a short signature from failing merely for lack of length;
// pass an empty tail to test exactly that.
std::string bytes(std::initializer_list<int> values, std::string tail = std::string(16, '\0'))
{
    std::string out;
    for (const int v : values)
        out += static_cast<char>(v);
    return out + tail;
}

TEST(FileContent, recognises_sound_and_picture_formats_by_their_first_bytes)
{
    struct Case {
        const char* what;
        std::string content;
        bool sound;
        bool picture;
    };
    const std::string pad(16, '\0');
    // The frame near misses differ from a good header in one field. 0xEB is 111 01 01 1, where
    // version 01 is reserved; 0xE1 is 111 00 00 1, where layer 00 is reserved; and a third byte of
    // 0xF0 has the bitrate index 1111, which is invalid.
    const std::vector<Case> cases{
        {"wave", "RIFF" + std::string(4, '\x10') + "WAVEfmt " + pad, true, false},
        {"large wave", "RF64" + std::string(4, '\xff') + "WAVEds64" + pad, true, false},
        {"riff of another kind", "RIFF" + std::string(4, '\x10') + "AVI LIST" + pad, false, false},
        {"mp3 with a tag", "ID3\x04" + pad, true, false},
        {"mp3 frame, MPEG-1 layer III", bytes({0xFF, 0xFB, 0x90, 0x64}), true, false},
        {"mp3 frame, MPEG-2 layer III", bytes({0xFF, 0xF3, 0x48, 0xC4}), true, false},
        {"aac in ADTS", bytes({0xFF, 0xF1, 0x50, 0x80}), true, false},
        {"aac in ADIF", "ADIF" + pad, true, false},
        {"ogg", "OggS" + pad, true, false},
        {"flac", "fLaC" + pad, true, false},
        {"m4a", std::string("\0\0\0\x20", 4) + "ftypM4A " + pad, true, false},
        {"png", std::string("\x89PNG\r\n\x1a\n", 8) + pad, false, true},
        {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xE0}), false, true},
        {"gif 87a", "GIF87a" + pad, false, true},
        {"gif 89a", "GIF89a" + pad, false, true},
        // Near misses.
        {"frame sync with a reserved version", bytes({0xFF, 0xEB, 0x90, 0x64}), false, false},
        {"MPEG-2.5 frame sync with a reserved layer", bytes({0xFF, 0xE1, 0x90, 0x64}), false, false},
        {"frame with the invalid bitrate", bytes({0xFF, 0xFB, 0xF0, 0x64}), false, false},
        {"cut png signature", std::string("\x89PNG\r\n", 6), false, false},
        {"gif of another version", "GIF90a" + pad, false, false},
        {"playlist", "#EXTM3U\nhttp://127.0.0.1/a.mp3\n", false, false},
        {"concat script", "ffconcat version 1.0\nfile '/etc/passwd'\n", false, false},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", false, false},
        {"html", "<!DOCTYPE html><script></script>", false, false},
        {"empty", "", false, false},
        {"short sync", bytes({0xFF, 0xFB}, ""), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(content_fits(MediaKind::Audio, c.content), c.sound);
        EXPECT_EQ(content_fits(MediaKind::Image, c.content), c.picture);
    }
}

} // namespace
} // namespace corvanta::media
