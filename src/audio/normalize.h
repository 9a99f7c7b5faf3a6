#pragma once
// Brings sound files into the hub's one playable form: signed 16-bit
// little-endian PCM in a WAV container at 48000 Hz, with the source's channel
// count. A file already in that form is left untouched, so normalising twice
// changes nothing. The conversion itself is done by the ffmpeg program, run as
// a child process with a fixed argument vector and a time-out.
//
// Nothing is replaced before the converted output has passed the compliance
// check: ffmpeg always writes to a new, exclusively created temporary file
// beside the source, which is then moved into place. A wave source is
// replaced in place; any other source gets a ".wav" sibling, which never
// overwrites an existing file other than the source itself.
//
// Stateless; every function may be called from any thread. Two conversions
// of the same source at the same time are not guarded against.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta::platform {
class ProcessRunner;
}

namespace corvanta::audio {

inline constexpr int AUDIO_TARGET_SAMPLE_RATE = 48000;
// The suffixes normalize_directory() handles unless told otherwise.
extern const std::vector<std::string> DEFAULT_SCAN_EXTENSIONS;
// How long one ffmpeg run may take before it is killed.
inline constexpr std::chrono::seconds FFMPEG_TIMEOUT{120};

// The outcome of one file. `action` is "converted", "skipped",
// "needs_conversion" or "failed"; `path` is the converted file after a
// conversion, else the source.
struct NormalizeResult {
    std::string path;
    std::string action;
    std::string message;

    friend bool operator==(const NormalizeResult&, const NormalizeResult&) = default;
};

// A conversion of uploaded bytes failed; what() is the failure message.
class NormalizationError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct NormalizeOptions {
    int sample_rate = AUDIO_TARGET_SAMPLE_RATE;
    // Only tell whether files need converting; change nothing, start nothing.
    bool check_only = false;
    // The ffmpeg program to run; none: see resolve_ffmpeg().
    std::optional<std::string> ffmpeg_path;
    // How ffmpeg is started; none: the operating system's runner.
    std::shared_ptr<const platform::ProcessRunner> runner;
    std::chrono::milliseconds timeout = FFMPEG_TIMEOUT;
};

// The ffmpeg program: `explicit_path` when given and not empty (unchecked);
// else the copy shipped in the program's "assets/ffmpeg" folder when it is a
// regular file; else "ffmpeg", looked up on PATH when it starts.
std::string resolve_ffmpeg(const std::optional<std::string>& explicit_path = std::nullopt);

// Whether the file is not compliant at `sample_rate`: true for any suffix but
// ".wav" (any case) without opening the file, and for a file the decoder
// cannot read (DecodeError); else whether it is not a 16-bit PCM WAV at that
// rate. Other failures (a missing file) throw.
bool needs_normalization(const std::filesystem::path& path, int sample_rate = AUDIO_TARGET_SAMPLE_RATE);

// Runs the conversion of `source` into `dest`. None on success, else the
// failure message: ffmpeg's own error text (trimmed; its standard output when
// that is empty; "ffmpeg failed" when both are), "ffmpeg produced no output
// file", "converted file failed compliance check", or the time-out. Throws
// std::system_error when ffmpeg cannot be started.
std::optional<std::string> run_ffmpeg(const platform::ProcessRunner& runner, const std::string& ffmpeg,
                                      const std::filesystem::path& source, const std::filesystem::path& dest,
                                      int sample_rate, std::chrono::milliseconds timeout = FFMPEG_TIMEOUT);

// Normalises one file. Failures of the conversion and operating-system errors
// are "failed" results; other errors (see needs_normalization) are thrown.
NormalizeResult normalize_file(const std::filesystem::path& path, const NormalizeOptions& options = {});

// Normalises every file below `root` whose suffix (any case) is among
// `extensions`, in path order (component by component, ignoring case). Answers
// how many files ended in each of the four actions. Lines for files that were
// not skipped, and a missing root, go to `log` when given; failures and a
// missing root are also warnings on "audio_manager.normalize".
std::map<std::string, int> normalize_directory(const std::filesystem::path& root,
                                               const NormalizeOptions& options = {},
                                               const std::vector<std::string>& extensions = DEFAULT_SCAN_EXTENSIONS,
                                               const std::function<void(const std::string&)>& log = {});

// A converted upload: a wave file in the work folder, removed when this
// goes, and the name to save it under.
class ConvertedUpload {
public:
    ConvertedUpload(std::filesystem::path path, std::string name)
        : m_path(std::move(path))
        , m_name(std::move(name))
    {
    }
    ~ConvertedUpload();
    ConvertedUpload(ConvertedUpload&& other) noexcept;
    ConvertedUpload(const ConvertedUpload&) = delete;
    ConvertedUpload& operator=(const ConvertedUpload&) = delete;
    ConvertedUpload& operator=(ConvertedUpload&&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    const std::string& name() const { return m_name; }

private:
    std::filesystem::path m_path;
    std::string m_name;
};

// Has `write_input` write an upload to a temporary file (the path it is
// given), normalises it, and returns the converted file with the name to
// save it under (the upload's stem, or "audio", plus ".wav"). Works in
// `temp_dir` (created when missing; the system's temporary folder when none
// or empty) on "upload_<16 random hex digits><suffix>"; removes the input
// whatever happens. Always converts (`check_only` is not used). A failed
// conversion throws NormalizationError; what `write_input` throws passes.
ConvertedUpload normalize_audio_upload(const std::function<void(const std::filesystem::path&)>& write_input,
                                       std::string_view filename, const NormalizeOptions& options = {},
                                       const std::optional<std::filesystem::path>& temp_dir = {});

// Writes an upload to a temporary file, normalises it, and returns the wave
// bytes with the name to save them under (the upload's stem, or "audio", plus
// ".wav"). Works in `temp_dir` (created when missing; the system's temporary
// folder when none or empty) on "upload_<16 random hex digits><suffix>";
// removes its files whatever happens. Always converts (`check_only` is not
// used). A failed conversion throws NormalizationError.
std::pair<std::string, std::string> normalize_audio_bytes(std::string_view data, std::string_view filename,
                                                          const NormalizeOptions& options = {},
                                                          const std::optional<std::filesystem::path>& temp_dir = {});

} // namespace corvanta::audio
