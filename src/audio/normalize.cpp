/*
 * Brings sound files to one storage form, 16-bit signed PCM wave at the requested sample rate, by
 * running ffmpeg on those that differ. A single-file conversion goes to a temporary file in the
 * source's own folder, is checked with the same test that decides whether a file needs work, and
 * only then takes its final name by a rename, so a failed run leaves the source as it was. The
 * directory walk and the upload path both go through that single-file step. Outcomes travel as an
 * action word with a message; the upload path turns a failure into an exception and hands its
 * output to an object that deletes the file when destroyed.
 */
#include "audio/normalize.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <spdlog/spdlog.h>

#include "audio/sound_file.h"
#include "core/logger.h"
#include "core/paths.h"
#include "platform/process_runner.h"
#include "util/unicode.h"
#include "util/value.h"

namespace corvanta::audio {

namespace fs = std::filesystem;

const std::vector<std::string> DEFAULT_SCAN_EXTENSIONS{".wav", ".mp3", ".ogg", ".flac", ".m4a", ".aac"};

namespace {

constexpr const char* LOG_PREFIX = "[audio_normalize] ";

[[noreturn]] void throw_os_error(int code, const fs::path& path)
{
    throw std::system_error(code, std::generic_category(), path.string());
}

// The part of the last component from its last dot on; a leading dot does not
// count, and a name ending in a dot has none.
std::string suffix_of(const fs::path& path)
{
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // So "a.b.MP3" gives ".MP3", while ".wav" and "song." give an empty suffix.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot);
}

// What suffix_of() leaves over, so stem and suffix together always make up the whole name:
// "take.1.mp3" gives "take.1", and ".wav" stays ".wav".
std::string stem_of(const fs::path& path)
{
    const std::string name = path.filename().string();
    return name.substr(0, name.size() - suffix_of(path).size());
}

std::string lower_suffix(const fs::path& path) { return util::to_lower(suffix_of(path)); }

fs::path with_wav_suffix(const fs::path& path)
{
    return path.parent_path() / (stem_of(path) + ".wav");
}

// Two lower-case digits per byte, high half first: 0xA7 becomes "a7", and 8 bytes make 16
// characters. Throws when OpenSSL cannot supply the bytes.
std::string random_hex(std::size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        throw std::runtime_error("no secure random bytes");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : raw) {
        text += HEX[byte >> 4];
        text += HEX[byte & 0x0F];
    }
    return text;
}

// A new, empty file with a unique name ending in ".wav" in `folder`, created
// exclusively and closed at once; it takes the permissions of `like`.
fs::path create_temporary_wav(const fs::path& folder, const fs::path& like)
{
    std::string name_template = (folder / ".normalize-XXXXXX.wav").string();
    // The 4 is the length of ".wav", which must follow the X's directly. mkstemps() writes the
    // chosen name back into the string, so `name_template` is the real path from here on.
    const int fd = ::mkstemps(name_template.data(), 4);
    if (fd < 0)
        throw_os_error(errno, folder);
    ::close(fd);
    std::error_code ignored;
    // mkstemps() creates the file readable by its owner alone. Without this the converted sound
    // would keep that mode after the rename and could become unreadable to other users of the
    // library. A failure here is tolerated.
    fs::permissions(name_template, fs::status(like).permissions(), ignored);
    return name_template;
}

// Replaces an existing `to` in one step: a reader opening that name gets either the old file or
// the new one, never a partial one. Both paths must be on the same file system.
void rename_over(const fs::path& from, const fs::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw_os_error(errno, to);
}

// Moves `from` to `to` unless `to` exists; EEXIST then.
void rename_no_replace(const fs::path& from, const fs::path& to)
{
    // The kernel checks and moves in one step, so a file that appears at `to` at the last moment
    // is still not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throw_os_error(errno, to);
    // A file system without the flag: a hard link fails just the same on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0)
        throw_os_error(errno, to);
    ::unlink(from.c_str());
}

// True when both names lead to one file, also through a hard or symbolic link. A missing file or
// another error counts as different.
bool same_file(const fs::path& a, const fs::path& b)
{
    std::error_code ignored;
    return fs::equivalent(a, b, ignored);
}

// Puts the converted `output` at `target`, the ".wav" sibling of a non-wave
// `source`: only where that name is free or is the source itself.
void place_beside(const fs::path& output, const fs::path& target, const fs::path& source)
{
    std::error_code ignored;
    // symlink_status() does not follow links, so a dangling link also counts as taken; it is not
    // the source, and the rename below then refuses it. With "a.mp3" and "a.ogg" in one folder,
    // the first to be converted gets "a.wav" and the second fails because the name exists.
    if (fs::exists(fs::symlink_status(target, ignored)) && same_file(target, source))
        rename_over(output, target);
    else
        rename_no_replace(output, target);
}

NormalizeResult result(const fs::path& path, std::string action, std::string message = {})
{
    return {path.string(), std::move(action), std::move(message)};
}

std::shared_ptr<const platform::ProcessRunner> runner_of(const NormalizeOptions& options)
{
    return options.runner ? options.runner : platform::system_process_runner();
}

} // namespace

// An explicit path is used unchecked, so a wrong one shows only when ffmpeg is run. Next comes the
// shipped binary if it is there, then the bare name.
std::string resolve_ffmpeg(const std::optional<std::string>& explicit_path)
{
    if (explicit_path && !explicit_path->empty())
        return *explicit_path;
    const fs::path shipped = core::get_resource_path("assets") / "ffmpeg" / "ffmpeg";
    std::error_code ignored;
    if (fs::is_regular_file(shipped, ignored))
        return shipped.string();
    return "ffmpeg";
}

// The name is tested before the content, so wave data under another extension is still converted.
// The channel count plays no part.
bool needs_normalization(const fs::path& path, int sample_rate)
{
    if (lower_suffix(path) != ".wav")
        return true;
    SoundInfo info;
    try {
        info = read_sound_info(path);
    } catch (const DecodeError&) {
        // A ".wav" that cannot be decoded goes to ffmpeg, which either repairs it or supplies the
        // reason for the failure.
        return true;
    }
    return !(info.wav && info.sample_rate == sample_rate && info.signed_16bit);
}

// Answers nothing on success, otherwise the reason as text. `-y` is needed because `dest` already
// exists, `-vn` drops embedded pictures, and the log level keeps the error output short enough to
// serve as the message.
std::optional<std::string> run_ffmpeg(const platform::ProcessRunner& runner, const std::string& ffmpeg,
                                      const fs::path& source, const fs::path& dest, int sample_rate,
                                      std::chrono::milliseconds timeout)
{
    // Absolute paths, so that no file name can pass for an option or a protocol.
    const std::vector<std::string> argv{ffmpeg, "-y", "-hide_banner", "-loglevel", "error",
        "-i", fs::absolute(source).string(), "-vn", "-acodec", "pcm_s16le", "-ar", std::to_string(sample_rate),
        fs::absolute(dest).string()};
    const auto run = runner.run(argv, timeout);
    if (run.timed_out)
        return "ffmpeg did not finish within "
            + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " seconds";
    if (run.exit_status != 0) {
        // The error stream is preferred; standard output is used only when the former is blank.
        for (const auto* text : {&run.err, &run.out}) {
            auto trimmed = util::strip(*text);
            if (!trimmed.empty())
                return trimmed;
        }
        return "ffmpeg failed";
    }
    // The output name exists before ffmpeg runs (an empty placeholder): empty means nothing was written.
    std::error_code ignored;
    if (!fs::is_regular_file(dest, ignored) || fs::file_size(dest, ignored) == 0)
        return "ffmpeg produced no output file";
    // The same test as before the conversion, so a file accepted here is skipped on the next run.
    if (needs_normalization(dest, sample_rate))
        return "converted file failed compliance check";
    return std::nullopt;
}

// The result's path is where the sound now lies: the ".wav" sibling after converting another
// format, otherwise the given path. System errors become a "failed" result; other exceptions are
// passed on after the temporary file is removed.
NormalizeResult normalize_file(const fs::path& path, const NormalizeOptions& options)
{
    std::error_code ignored;
    if (!fs::is_regular_file(path, ignored))
        return result(path, "failed", "file not found");
    if (!needs_normalization(path, options.sample_rate))
        return result(path, "skipped", "already compliant");
    if (options.check_only)
        return result(path, "needs_conversion", "would convert");
    const std::string ffmpeg = resolve_ffmpeg(options.ffmpeg_path);
    const bool wave_source = lower_suffix(path) == ".wav";

    fs::path temporary;
    auto remove_temporary = [&] {
        std::error_code ignored_removal;
        if (!temporary.empty() && fs::is_regular_file(temporary, ignored_removal))
            fs::remove(temporary, ignored_removal);
    };
    try {
        // A bare file name has an empty parent, which stands for the current directory. The
        // temporary file must share the source's folder so that the later renames stay within one
        // file system.
        const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        temporary = create_temporary_wav(folder, path);
        if (auto failure = run_ffmpeg(*runner_of(options), ffmpeg, path, temporary, options.sample_rate,
                                      options.timeout)) {
            remove_temporary();
            return result(path, "failed", std::move(*failure));
        }
        fs::path final_path = path;
        if (wave_source) {
            rename_over(temporary, path);
        } else {
            final_path = with_wav_suffix(path);
            place_beside(temporary, final_path, path);
            // Asked after the rename and only once the output is in place. A source that is a
            // symbolic link to the target now leads to the new file and is kept; any other source
            // is removed, and a failed removal still counts as converted.
            if (!same_file(final_path, path))
                fs::remove(path, ignored);
        }
        remove_temporary();
        return result(final_path, "converted", "normalized");
    } catch (const std::system_error& error) {
        remove_temporary();
        return result(path, "failed", error.what());
    } catch (...) {
        remove_temporary();
        throw;
    }
}

// One file's failure is counted and logged, and the walk goes on. All four counters are present in
// the answer even when zero, also for a missing directory.
std::map<std::string, int> normalize_directory(const fs::path& root, const NormalizeOptions& options,
                                               const std::vector<std::string>& extensions,
                                               const std::function<void(const std::string&)>& log)
{
    std::map<std::string, int> counts{{"skipped", 0}, {"converted", 0}, {"needs_conversion", 0}, {"failed", 0}};
    auto logger = core::get_logger("audio_manager.normalize");
    std::error_code ignored;
    if (!fs::is_directory(root, ignored)) {
        const std::string message = std::string(LOG_PREFIX) + "Directory not found: " + util::repr_string(root.string());
        if (log)
            log(message);
        logger->warn("{}", message);
        return counts;
    }
    std::vector<std::string> accepted;
    for (const auto& extension : extensions)
        accepted.push_back(util::to_lower(extension));

    // Listed whole before the first conversion, so converted outputs are not met again.
    struct Entry {
        fs::path path;
        std::vector<std::string> key; // lower-cased components
    };
    std::vector<Entry> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        Entry item{entry.path(), {}};
        for (const auto& component : entry.path().lexically_relative(root))
            item.key.push_back(util::to_lower(component.string()));
        entries.push_back(std::move(item));
    }
    // Comparing component by component keeps a folder's files together: "a/z.wav" comes before "a
    // b/c.wav", whereas plain text would put the space before the slash. Case is ignored, and
    // names differing only in case keep their listing order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    for (const auto& entry : entries) {
        // Checked at the entry's turn, which drops directories as well as files that have gone
        // since the listing.
        if (!fs::is_regular_file(entry.path, ignored))
            continue;
        if (std::find(accepted.begin(), accepted.end(), lower_suffix(entry.path)) == accepted.end())
            continue;
        const auto outcome = normalize_file(entry.path, options);
        const bool known = counts.contains(outcome.action);
        ++counts[known ? outcome.action : "failed"];
        if (log && outcome.action != "skipped")
            log(std::string(LOG_PREFIX) + entry.path.filename().string() + ": " + outcome.action + " ("
                + outcome.message + ")");
        if (outcome.action == "failed")
            logger->warn("{}{} failed: {}", LOG_PREFIX, entry.path.string(), outcome.message);
    }
    return counts;
}

ConvertedUpload::~ConvertedUpload()
{
    if (!m_path.empty()) {
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
}

// The source's path is explicitly emptied, since a moved-from path need not be empty and the old
// object's destructor would then delete the file the new one owns.
ConvertedUpload::ConvertedUpload(ConvertedUpload&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
    , m_name(std::move(other.m_name))
{
}

// `filename` supplies only the extension and the name reported back; on disk the upload gets a
// random name. `write_input` must put the data at the path it is given.
ConvertedUpload normalize_audio_upload(const std::function<void(const fs::path&)>& write_input,
                                       std::string_view filename, const NormalizeOptions& options,
                                       const std::optional<fs::path>& temp_dir)
{
    const fs::path folder = temp_dir && !temp_dir->empty() ? *temp_dir : fs::temp_directory_path();
    fs::create_directories(folder);
    const fs::path upload_name(filename);
    std::string suffix = lower_suffix(upload_name);
    // An upload without an extension gets one that is not ".wav", so it goes through ffmpeg
    // whatever it contains.
    if (suffix.empty())
        suffix = ".bin";
    const fs::path input = folder / ("upload_" + random_hex(8) + suffix);
    std::vector<fs::path> cleanup{input};
    auto clean = [&] {
        for (const auto& path : cleanup) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    };
    try {
        write_input(input);
        NormalizeOptions convert = options;
        // A mere check would leave no converted file to hand out.
        convert.check_only = false;
        const auto outcome = normalize_file(input, convert);
        if (outcome.action == "failed")
            throw NormalizationError(outcome.message.empty() ? "normalization failed" : outcome.message);
        std::string stem = stem_of(upload_name);
        if (stem.empty())
            stem = "audio";
        // The converted file is the caller's now; the input goes unless it is that file.
        const fs::path output(outcome.path);
        // A ".wav" upload, whether already compliant or replaced in place, ends at the input path
        // itself, which must then survive the cleanup.
        cleanup.erase(std::remove(cleanup.begin(), cleanup.end(), output), cleanup.end());
        clean();
        return ConvertedUpload(output, stem + ".wav");
    } catch (...) {
        clean();
        throw;
    }
}

std::pair<std::string, std::string> normalize_audio_bytes(std::string_view data, std::string_view filename,
                                                          const NormalizeOptions& options,
                                                          const std::optional<fs::path>& temp_dir)
{
    const auto write = [data](const fs::path& input) {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out)
            throw_os_error(errno ? errno : EIO, input);
    };
    // Owns the file on disk until this function returns, so the bytes have to be read before that;
    // the file is deleted also when reading throws.
    const ConvertedUpload converted = normalize_audio_upload(write, filename, options, temp_dir);
    std::ifstream in(converted.path(), std::ios::binary);
    if (!in)
        throw_os_error(errno ? errno : EIO, converted.path());
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return {std::move(bytes), converted.name()};
}

} // namespace corvanta::audio
