/*
 * Checks how sound files are turned into 16-bit PCM WAV at a target rate: one file, a folder tree,
 * or bytes in memory. The fixture gives each test a fresh temporary folder, into which libsndfile
 * writes the inputs. A test then runs the code and compares the returned result, the bytes on disk
 * and the names left in the folder, so stray temporary files show up as failures. ffmpeg is mostly
 * started through a FakeProcessRunner, which keeps the argument lists and either runs the real
 * program or gives a scripted answer. Tests that expect "converted" therefore need a working
 * ffmpeg.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "audio/normalize.h"
#include "audio/sound_file.h"
#include "audio/sound_fixtures.h"
#include "fakes/fake_process_runner.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using audio::NormalizeOptions;
using audio::NormalizeResult;
using platform::ProcessResult;

// libsndfile describes a format as a container type OR-ed with a sample encoding, and both halves
// matter here: WAV16 and WAV24 share the container but only the first can be compliant.
constexpr int WAV16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int WAV24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
constexpr int MP3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
constexpr int OGG = SF_FORMAT_OGG | SF_FORMAT_VORBIS;

// Sound fixtures of a quarter second.
SoundLayout layout(int format, int rate = 48000, int channels = 1)
{
    // Integer division drops a remainder: 48000 gives 12000 frames and 22050 gives 5512. Frames
    // count samples per channel, so the length in time does not depend on the channel count.
    return {.sample_rate = rate, .channels = channels, .frames = rate / 4, .format = format};
}

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string, so equality of two reads does not prove that either file exists.
std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces earlier content. The stream is a temporary that closes at the end of the statement, so
// the bytes are written out before the next step reads the file.
void write_text(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Folders are entries of their own, so a tree with one nested file yields both "alpha" and
// "alpha/beta.wav". The set removes the unspecified order of directory iteration from comparisons.
std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

// Uses the default target rate, 48000 Hz by the cases below, so a file converted to 44100 Hz would
// not pass this check.
bool compliant(const fs::path& path) { return !audio::needs_normalization(path); }

class NormalizeTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no test sees another's files. The
    // folder is removed in TearDown even when an ASSERT ends the test body early.
    void SetUp() override { m_dir = make_temp_dir("corvanta-normalize-"); }
    void TearDown() override { fs::remove_all(m_dir); }

    // The encoding comes from the layout and not from the suffix, which lets a test put MP3 data
    // under a ".wav" name. The name may hold subfolders, which are created first.
    fs::path sound(const std::string& name, const SoundLayout& s)
    {
        const auto path = m_dir / name;
        fs::create_directories(path.parent_path());
        write_sound(path, s);
        return path;
    }

    // Options whose ffmpeg runs are recorded and answered by `handler`.
    NormalizeOptions recorded(FakeProcessRunner::Handler handler = FakeProcessRunner::real())
    {
        // Each call installs a new runner with an empty call list, and m_runner then refers to
        // that one only. Read the calls of one conversion before calling recorded() again. The
        // options share ownership, so the runner outlives a temporary options object.
        m_runner = std::make_shared<FakeProcessRunner>(std::move(handler));
        NormalizeOptions options;
        options.runner = m_runner;
        return options;
    }

    fs::path m_dir;
    // Null until recorded() has run; tests that pass plain options must not read it.
    std::shared_ptr<FakeProcessRunner> m_runner;
};

TEST_F(NormalizeTest, compliance_is_16_bit_pcm_wav_at_the_target_rate_under_a_wav_name)
{
    struct Case {
        const char* name;
        SoundLayout sound;
        bool needs;
    };
    // The first three rows show that neither the case of the suffix nor the channel count matters.
    // Each later row breaks one condition or more: sample width, rate, encoding, container or
    // name. "compliant-content.ogx" has the right content and fails by its suffix alone.
    const std::vector<Case> cases{
        {"mono.WAV", layout(WAV16), false},
        {"stereo.wav", layout(WAV16, 48000, 2), false},
        {"six.wav", layout(WAV16, 48000, 6), false},
        {"deep.wav", layout(WAV24), true},
        {"cd.wav", layout(WAV16, 44100), true},
        {"float.wav", layout(SF_FORMAT_WAV | SF_FORMAT_FLOAT), true},
        {"right.flac", layout(SF_FORMAT_FLAC | SF_FORMAT_PCM_16), true},
        {"song.mp3", layout(MP3, 44100), true},
        {"disguised.wav", layout(MP3, 44100), true},
        {"compliant-content.ogx", layout(WAV16), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(audio::needs_normalization(sound(c.name, c.sound)), c.needs) << c.name;
    }
    // The loop left cd.wav in the folder at 44100 Hz. It needed conversion for the default rate
    // and needs none once 44100 is the target.
    EXPECT_FALSE(audio::needs_normalization(m_dir / "cd.wav", 44100)) << "the rate is a parameter";
    write_text(m_dir / "garbage.wav", "RIFF but not really");
    // A ".wav" that cannot be parsed counts as needing conversion, while one that does not exist
    // throws, because a wave name forces a look at the content.
    EXPECT_TRUE(audio::needs_normalization(m_dir / "garbage.wav"));
    EXPECT_TRUE(audio::needs_normalization(m_dir / "missing.mp3")); // judged by its name alone
    EXPECT_THROW(audio::needs_normalization(m_dir / "missing.wav"), std::runtime_error);
}

TEST_F(NormalizeTest, files_are_converted_with_ffmpeg_into_their_compliant_form)
{
    struct Case {
        const char* source;
        SoundLayout sound;
        const char* result; // the file that holds the sound afterwards
        const char* action;
        int channels;
    };
    // A source with a ".wav" name in either case keeps its name and is replaced in place. Another
    // suffix is exchanged for ".wav", and a name without one has it appended. The 22050 Hz row
    // covers raising the rate, the others lowering it or changing only the encoding.
    const std::vector<Case> cases{
        {"ready.WAV", layout(WAV16, 48000, 2), "ready.WAV", "skipped", 2},
        {"deep.wav", layout(WAV24), "deep.wav", "converted", 1},
        {"cd.wav", layout(WAV16, 44100, 2), "cd.wav", "converted", 2},
        {"song.mp3", layout(MP3, 44100, 2), "song.wav", "converted", 2},
        {"tune.ogg", layout(OGG, 22050), "tune.wav", "converted", 1},
        {"disguised.wav", layout(MP3, 44100), "disguised.wav", "converted", 1},
        {"no-suffix", layout(OGG, 44100), "no-suffix.wav", "converted", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto source = sound(c.source, c.sound);
        // Taken before the call, because conversion replaces or removes the source.
        const auto before = read_all(source);
        const auto outcome = audio::normalize_file(source, recorded());
        const auto result = m_dir / c.result;
        const std::string message = std::string(c.action) == "skipped" ? "already compliant" : "normalized";
        EXPECT_EQ(outcome, (NormalizeResult{result.string(), c.action, message}));
        EXPECT_EQ(names_in(m_dir), std::set<std::string>{c.result}) << "no source or temporary file may be left";
        EXPECT_TRUE(compliant(result));
        // No channel option is passed to ffmpeg, so stereo must stay stereo and mono must stay
        // mono.
        EXPECT_EQ(audio::read_sound_info(result).channels, c.channels);
        // Skipping means that the bytes are untouched and that no process was started, not merely
        // that an equal file came out.
        if (outcome.action == "skipped") {
            EXPECT_EQ(read_all(result), before);
            EXPECT_TRUE(m_runner->calls().empty());
        }
        // Empties the folder for the next case, whose check expects exactly one name in it.
        fs::remove(result);
    }
}

TEST_F(NormalizeTest, ffmpeg_is_started_with_the_fixed_command_line_on_a_new_file_beside_the_source)
{
    const auto source = sound("song.mp3", layout(MP3, 44100));
    auto options = recorded();
    options.ffmpeg_path = "ffmpeg";
    options.sample_rate = 44100;
    // The rest of the test inspects the recorded command, so there is no point in going on after a
    // failed conversion.
    ASSERT_EQ(audio::normalize_file(source, options).action, "converted");
    const auto calls = m_runner->calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& argv = calls[0];
    ASSERT_EQ(argv.size(), 13u);
    // Twelve arguments are fixed by the options and the source. The thirteenth, the output path,
    // varies between runs and is checked by its properties below.
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end() - 1),
              (std::vector<std::string>{"ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-i", source.string(),
                                        "-vn", "-acodec", "pcm_s16le", "-ar", "44100"}));
    const fs::path output = argv.back();
    EXPECT_EQ(output.parent_path(), m_dir);
    EXPECT_EQ(output.extension(), ".wav");
    EXPECT_NE(output.filename(), "song.wav") << "ffmpeg must never write to the final name";
    // The temporary name must be gone when the call returns, since the sound now lives under
    // song.wav.
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(NormalizeTest, failures_are_results_and_leave_the_source_as_it_was)
{
    // Captures by value because the returned handler runs long after the parameters of this call
    // are gone.
    auto exits = [](int status, std::string out, std::string err) {
        return [=](const std::vector<std::string>&) { return ProcessResult{status, out, err, false}; };
    };
    // Writes a 44.1 kHz wave file where ffmpeg was told to write, and succeeds.
    auto writes_wrong_rate = [](const std::vector<std::string>& argv) {
        // Relies on the output path being the last argument, as the command line test requires.
        // The file is valid PCM but at 44100 Hz, so a zero exit status alone must not be taken as
        // success.
        write_sound(argv.back(), layout(WAV16, 44100));
        return ProcessResult{0, {}, {}, false};
    };
    // Writes half a file, then fails.
    auto writes_then_fails = [](const std::vector<std::string>& argv) {
        write_text(argv.back(), "RIFF");
        return ProcessResult{1, {}, "Conversion failed!\n", false};
    };
    // The last member marks the time-out. The message must come from that flag, as there is no
    // output text to take it from.
    auto times_out = [](const std::vector<std::string>&) { return ProcessResult{-1, {}, {}, true}; };
    // The return type is spelled out because a body that only throws would be deduced as void and
    // would not fit the handler type.
    auto cannot_start = [](const std::vector<std::string>& argv) -> ProcessResult {
        throw std::system_error(ENOENT, std::generic_category(), argv[0]);
    };

    struct Case {
        const char* name;
        FakeProcessRunner::Handler handler;
        std::string message;
    };
    // The message is the trimmed error text, else the trimmed normal output, else a fixed text. So
    // "  bad input  \n" beats "ignored" and becomes "bad input", while " \n" and "\t\n" both trim
    // to nothing and give "ffmpeg failed".
    const std::vector<Case> cases{
        {"white space only", exits(1, " \n", "\t\n"), "ffmpeg failed"},
        {"error text", exits(1, "ignored", "  bad input  \n"), "bad input"},
        {"output text when no error text", exits(2, " from stdout ", ""), "from stdout"},
        {"success without output", exits(0, "", ""), "ffmpeg produced no output file"},
        {"output in the wrong form", writes_wrong_rate, "converted file failed compliance check"},
        {"partial output", writes_then_fails, "Conversion failed!"},
        {"time-out", times_out, "ffmpeg did not finish within 120 seconds"},
        {"program missing", cannot_start, "ffmpeg: No such file or directory"},
    };
    for (const auto& c : cases) {
        // Both names are needed: deep.wav would be replaced in place, so a failure could destroy
        // it, while song.mp3 has a separate output name that could be left behind.
        for (const char* name : {"deep.wav", "song.mp3"}) {
            SCOPED_TRACE(std::string(c.name) + " / " + name);
            const auto source = sound(name, std::string(name) == "deep.wav" ? layout(WAV24) : layout(MP3, 44100));
            const auto before = read_all(source);
            auto options = recorded(c.handler);
            options.ffmpeg_path = "ffmpeg";
            // On failure the result names the source, not the ".wav" that would have been made.
            EXPECT_EQ(audio::normalize_file(source, options), (NormalizeResult{source.string(), "failed", c.message}));
            EXPECT_EQ(read_all(source), before);
            EXPECT_EQ(names_in(m_dir), std::set<std::string>{name}) << "no output or temporary file may be left";
            fs::remove(source);
        }
    }
}

TEST_F(NormalizeTest, no_file_and_check_only_start_no_process)
{
    auto options = recorded();
    EXPECT_EQ(audio::normalize_file(m_dir / "missing.mp3", options),
              (NormalizeResult{(m_dir / "missing.mp3").string(), "failed", "file not found"}));
    // A directory with a sound suffix is treated like a missing file.
    fs::create_directory(m_dir / "folder.mp3");
    EXPECT_EQ(audio::normalize_file(m_dir / "folder.mp3", options).message, "file not found");

    const auto source = sound("deep.wav", layout(WAV24));
    const auto before = read_all(source);
    options.check_only = true;
    EXPECT_EQ(audio::normalize_file(source, options),
              (NormalizeResult{source.string(), "needs_conversion", "would convert"}));
    EXPECT_EQ(read_all(source), before);
    // One runner served all three calls, so an empty list covers the missing file, the folder and
    // the check-only run together.
    EXPECT_TRUE(m_runner->calls().empty());
}

TEST_F(NormalizeTest, a_missing_converter_fails_with_the_systems_message)
{
    const auto source = sound("song.mp3", layout(MP3, 44100));
    NormalizeOptions options;
    // No runner is set, so this goes through the default one. The path lies in the fresh folder,
    // where no such program can exist.
    options.ffmpeg_path = (m_dir / "no-ffmpeg-here").string();
    const auto outcome = audio::normalize_file(source, options);
    EXPECT_EQ(outcome.action, "failed");
    EXPECT_NE(outcome.message.find("No such file or directory"), std::string::npos) << outcome.message;
    EXPECT_EQ(names_in(m_dir), std::set<std::string>{"song.mp3"});
}

// The ".wav" name of a non-wave source may already hold another file: it is
// never overwritten, and the conversion fails with the system's text.
TEST_F(NormalizeTest, an_existing_file_under_the_output_name_is_never_overwritten)
{
    const auto source = sound("x.mp3", layout(MP3, 44100));
    write_text(m_dir / "x.wav", "someone else's file");
    const auto before = read_all(source);
    const auto outcome = audio::normalize_file(source, recorded());
    // The failure comes back as a result, with the occupied path in front of the system's text,
    // rather than as an exception.
    EXPECT_EQ(outcome, (NormalizeResult{source.string(), "failed", (m_dir / "x.wav").string() + ": File exists"}));
    EXPECT_EQ(read_all(m_dir / "x.wav"), "someone else's file");
    EXPECT_EQ(read_all(source), before);
    EXPECT_EQ(names_in(m_dir), (std::set<std::string>{"x.mp3", "x.wav"}));

    // The name may be taken by the source itself (a link to it): then the output replaces the link.
    fs::remove(m_dir / "x.wav");
    // After the conversion only x.wav is left: the link has become the output and x.mp3 is removed
    // like any converted source.
    fs::create_symlink(source, m_dir / "x.wav");
    EXPECT_EQ(audio::normalize_file(source, recorded()),
              (NormalizeResult{(m_dir / "x.wav").string(), "converted", "normalized"}));
    EXPECT_TRUE(compliant(m_dir / "x.wav"));
    EXPECT_EQ(names_in(m_dir), std::set<std::string>{"x.wav"});
}

TEST_F(NormalizeTest, a_folder_tree_is_walked_in_case_blind_path_order)
{
    sound("a.mp3", layout(MP3, 44100));
    sound("alpha/beta.ogg", layout(OGG, 44100));
    sound("b.wav", layout(WAV16));
    write_text(m_dir / "c.txt", "not sound");
    sound("Zed.MP3", layout(MP3, 44100));
    write_text(m_dir / "broken.flac", "not flac");
    // The capture surrounds only the walk and is detached before the checks, so a failing ASSERT
    // cannot leave it attached to the logger.
    auto capture = LogCapture::attach("audio_manager.normalize");
    std::vector<std::string> lines;
    const auto counts = audio::normalize_directory(m_dir, recorded(), audio::DEFAULT_SCAN_EXTENSIONS,
                                                   [&](const std::string& line) { lines.push_back(line); });
    capture->detach("audio_manager.normalize");

    // All four keys are present even at zero. The five sounds give 3 + 1 + 1, and c.txt is in no
    // count because its suffix is not scanned.
    EXPECT_EQ(counts, (std::map<std::string, int>{{"converted", 3}, {"failed", 1}, {"needs_conversion", 0},
                                                  {"skipped", 1}}));
    // Four lines for five counted files: the skipped b.wav is counted but not reported.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[audio_normalize] a.mp3: converted (normalized)");
    EXPECT_EQ(lines[1], "[audio_normalize] beta.ogg: converted (normalized)");
    // rfind with position 0 matches only at the start of the string. The text inside the brackets
    // depends on the decoder, so it is left open.
    EXPECT_EQ(lines[2].rfind("[audio_normalize] broken.flac: failed (", 0), 0u) << lines[2];
    // Comes last because letter case is ignored; plain byte order would put "Z" ahead of "a".
    EXPECT_EQ(lines[3], "[audio_normalize] Zed.MP3: converted (normalized)");
    const auto warnings = capture->lines();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, spdlog::level::warn);
    EXPECT_EQ(warnings[0].message.rfind("[audio_normalize] " + (m_dir / "broken.flac").string() + " failed: ", 0), 0u);
    EXPECT_EQ(names_in(m_dir), (std::set<std::string>{"a.wav", "alpha", "alpha/beta.wav", "b.wav", "broken.flac",
                                                     "c.txt", "Zed.wav"}));
    EXPECT_EQ(read_all(m_dir / "c.txt"), "not sound");

    // A check-only walk changes nothing and counts what would be converted.
    sound("later.ogg", layout(OGG, 44100));
    auto check = recorded();
    check.check_only = true;
    // The upper-case ".OGG" still finds later.ogg. broken.flac is outside this list, so "failed"
    // drops to 0.
    EXPECT_EQ(audio::normalize_directory(m_dir, check, {".OGG"}),
              (std::map<std::string, int>{{"converted", 0}, {"failed", 0}, {"needs_conversion", 1}, {"skipped", 0}}));
    EXPECT_TRUE(m_runner->calls().empty());
}

TEST_F(NormalizeTest, a_missing_folder_counts_nothing_and_warns_once)
{
    auto capture = LogCapture::attach("audio_manager.normalize");
    std::vector<std::string> lines;
    const auto missing = m_dir / "it's gone";
    const auto counts = audio::normalize_directory(missing, {}, audio::DEFAULT_SCAN_EXTENSIONS,
                                                   [&](const std::string& line) { lines.push_back(line); });
    capture->detach("audio_manager.normalize");
    EXPECT_EQ(counts, (std::map<std::string, int>{{"converted", 0}, {"failed", 0}, {"needs_conversion", 0},
                                                  {"skipped", 0}}));
    // The path stands between double quotes although it holds an apostrophe. The callback and the
    // log must both get exactly this text.
    const std::string expected = "[audio_normalize] Directory not found: \"" + missing.string() + "\"";
    EXPECT_EQ(lines, std::vector<std::string>{expected});
    ASSERT_EQ(capture->lines().size(), 1u);
    EXPECT_EQ(capture->lines()[0].message, expected);
}

TEST_F(NormalizeTest, uploaded_bytes_come_back_as_wave_bytes_with_their_save_name)
{
    // Not created here, so the call must make the folder and its parent itself.
    const auto work = m_dir / "work" / "temp";
    const auto fixtures = m_dir / "fixtures";
    fs::create_directories(fixtures);
    write_sound(fixtures / "song.mp3", layout(MP3, 44100, 2));
    write_sound(fixtures / "ready.wav", layout(WAV16));

    struct Case {
        const char* fixture;
        std::string upload_name;
        std::string input_pattern; // the file ffmpeg reads, in the work folder; "" when none runs
        std::string save_name;
    };
    // The upload name decides the suffix of the work file, in lower case, and the save name.
    // Without a name the suffix is ".bin", so even compliant wave data goes through ffmpeg and is
    // saved as "audio.wav".
    const std::vector<Case> cases{
        {"song.mp3", "Song.MP3", "upload_[0-9a-f]{16}\\.mp3", "Song.wav"},
        {"ready.wav", "", "upload_[0-9a-f]{16}\\.bin", "audio.wav"},
        {"ready.wav", "Bell.wav", "", "Bell.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upload_name);
        const auto data = read_all(fixtures / c.fixture);
        const auto [bytes, save_name] = audio::normalize_audio_bytes(data, c.upload_name, recorded(), work);
        EXPECT_EQ(save_name, c.save_name);
        const auto calls = m_runner->calls();
        if (c.input_pattern.empty()) {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(bytes, data) << "a compliant upload comes back unchanged";
        } else {
            ASSERT_EQ(calls.size(), 1u);
            // Index 6 holds the input path, right after "-i" at index 5.
            const fs::path input = calls[0][7 - 1];
            EXPECT_EQ(input.parent_path(), work);
            EXPECT_TRUE(std::regex_match(input.filename().string(), std::regex(c.input_pattern))) << input;
            // Compliance can only be judged on a file, so the returned bytes are written outside
            // the work folder, which must stay empty.
            write_text(m_dir / "out.wav", bytes);
            EXPECT_TRUE(compliant(m_dir / "out.wav"));
        }
        EXPECT_TRUE(fs::is_empty(work)) << "the work folder keeps nothing";
    }
}

TEST_F(NormalizeTest, a_failed_upload_conversion_is_an_error_and_leaves_nothing_behind)
{
    const auto work = m_dir / "work";
    try {
        audio::normalize_audio_bytes("not audio at all", "bad.mp3", {}, work);
        FAIL() << "no error";
    } catch (const audio::NormalizationError& error) {
        // The text depends on the installed ffmpeg, so it only has to be non-empty.
        EXPECT_STRNE(error.what(), "");
    }
    EXPECT_TRUE(fs::is_empty(work));

    auto silent_failure = recorded([](const std::vector<std::string>&) { return ProcessResult{1, {}, {}, false}; });
    EXPECT_THROW(
        {
            try {
                audio::normalize_audio_bytes("x", "bad.mp3", silent_failure, work);
            } catch (const audio::NormalizationError& error) {
                EXPECT_STREQ(error.what(), "ffmpeg failed");
                // The inner handler checks the text and rethrows, so that EXPECT_THROW can still
                // check the type.
                throw;
            }
        },
        audio::NormalizationError);
    EXPECT_TRUE(fs::is_empty(work));
}

} // namespace
} // namespace corvanta::testing
