/*
 * Checks how a sound file's playing time is read, using files written into a fresh directory for
 * each test. Readable files must give a duration correct to the microsecond. Files that cannot be
 * read must give no value and log one warning, which the test reads back through a captured
 * logger.
 */
#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "media/audio_duration.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;

// A silent mono 16-bit file of `frames` frames at `rate` Hz.
void write_sound(const fs::path& path, int format, int rate, sf_count_t frames)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed assertion here only leaves this helper, so the calling test runs on and reports a
    // second failure.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples(static_cast<std::size_t>(frames), 0);
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
}

class AudioDurationTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = make_temp_dir("corvanta-duration-"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(AudioDurationTest, reads_the_playing_time_with_its_fraction)
{
    struct Case {
        const char* name;
        int format;
        int rate;
        sf_count_t frames;
        microseconds expected;
    };
    // 44101 frames at 44100 Hz last 1.0000227 s, so the expected 1,000,023 microseconds needs
    // rounding; truncating would give 1,000,022.
    const std::vector<Case> cases{
        {"half.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 4000, microseconds{500'000}},
        {"odd.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 44101, microseconds{1'000'023}},
        {"empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 0, microseconds{0}},
    };
    for (const auto& c : cases) {
        write_sound(m_dir / c.name, c.format, c.rate, c.frames);
        EXPECT_EQ(media::duration_from_path(m_dir / c.name), c.expected) << c.name;
    }
}

TEST_F(AudioDurationTest, unreadable_files_give_none_with_a_warning)
{
    auto capture = LogCapture::attach("audio_logger");
    // The explicit length 12 keeps the leading zero bytes, and the split literal stops \x20 from
    // taking the f of ftyp as another hex digit.
    std::ofstream(m_dir / "voice.m4a", std::ios::binary) << std::string("\0\0\0\x20" "ftypM4A ", 12) << std::string(64, '\0');
    std::ofstream(m_dir / "noise.aac", std::ios::binary) << std::string("\xFF\xF1\x50\x80", 4) << std::string(64, 'x');

    for (const auto* name : {"voice.m4a", "noise.aac", "missing.wav"}) {
        const auto path = m_dir / name;
        // Cleared for each file, so that the count of one below belongs to this file alone.
        capture->clear();
        EXPECT_FALSE(media::duration_from_path(path).has_value()) << name;
        const auto lines = capture->lines();
        ASSERT_EQ(lines.size(), 1u) << name;
        EXPECT_EQ(lines[0].level, spdlog::level::warn);
        EXPECT_EQ(lines[0].message.rfind("Failed to get duration from " + path.string() + ": ", 0), 0u) << lines[0].message;
    }
}

} // namespace
} // namespace corvanta::testing
