/*
 * Brings the library's system assets in line with the folders shipped with the program. Each
 * bundled file is matched to a record by its derived name, and its SHA-256 decides whether the
 * record is created, given new content or only checked for category and tags. The names met on the
 * way are collected, and system records outside that set are then removed unless a rule mentions
 * their id. A refresh runs this for sounds and then pictures inside one transaction and stores the
 * shipped revision last.
 */
#include "media/asset_sync.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

#include "core/logger.h"
#include "core/paths.h"
#include "data/app_settings.h"
#include "data/media_records.h"
#include "data/media_storage.h"
#include "data/rule_record.h"
#include "util/json_text.h"
#include "util/unicode.h"

namespace corvanta::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* LOGGER = "baseapp.asset_sync";
constexpr std::size_t CHUNK = 65536;

std::shared_ptr<spdlog::logger> sync_logger() { return core::get_logger(LOGGER); }

std::string quoted(const std::optional<std::string>& text)
{
    return text ? util::repr_string(*text) : std::string("None");
}

std::string file_name_of(const fs::path& path) { return path.filename().string(); }

// The lower-cased path components below `root`, for the visiting order.
std::vector<std::string> sort_key(const fs::path& path, const fs::path& root)
{
    // Comparing component by component keeps a folder's content together: "Alerts/Ding.wav"
    // becomes {"alerts", "ding.wav"}.
    std::vector<std::string> key;
    for (const auto& part : path.lexically_relative(root))
        key.push_back(util::to_lower(part.string()));
    return key;
}

std::string summary_part(const SyncCounts& counts)
{
    return "[created=" + std::to_string(counts.created) + " updated=" + std::to_string(counts.updated)
        + " unchanged=" + std::to_string(counts.unchanged) + " deleted_unused=" + std::to_string(counts.deleted_unused)
        + " kept_used_orphan=" + std::to_string(counts.kept_used_orphan) + "]";
}

// Looks for the id in rules, not the asset name, so renaming a record does not affect the answer.
bool rules_mention(const std::string& id_text) { return !data::Rule::mentioning(id_text).empty(); }

template <class R>
SyncCounts sync_records(const fs::path& bundled_dir, const std::vector<std::string>& allowed_exts, const LineWriter& log)
{
    SyncCounts counts;
    std::error_code ec;
    // Returning here also skips the orphan pass below. Without that, a missing folder would leave
    // the set of seen names empty and every system record of this kind would look abandoned. An
    // error while checking the path counts as missing too.
    if (!fs::is_directory(bundled_dir, ec)) {
        if (log)
            log("[asset_sync] Bundled directory not found: " + util::repr_string(bundled_dir.string()) + " — skipping.");
        return counts;
    }

    std::set<std::string> seen;
    for (const auto& path : iter_bundled_files(bundled_dir, allowed_exts)) {
        const auto key = derive_system_asset_name(path);
        const auto filename = file_name_of(path);
        // Noted ahead of both continue statements, so unchanged and newly created assets count as
        // shipped in the orphan pass as well.
        seen.insert(key);
        const auto hash = sha256_of_file(path);
        const auto category = category_from_bundled_path(path, bundled_dir);
        const auto tags = tags_from_sidecar(path);

        auto matches = R::system_assets_named(key);
        if (matches.empty()) {
            R record;
            record.name = key;
            record.system_asset_name = key;
            record.is_system_asset = true;
            record.system_asset_hash = hash;
            record.category = category;
            record.tags = tags;
            // Opened only after the fields are filled in. The commit follows both the file copy
            // and the row save, so an exception from either leaves the block without committing.
            data::MediaFileTransaction step;
            record.store_file_from(path, filename);
            record.save();
            step.commit();
            ++counts.created;
            if (log)
                log("[asset_sync] Created system asset: " + filename);
            continue;
        }

        // Only the first match is compared and changed; further records with the same name are
        // left as they are, and they are no orphans either, since their name was seen.
        R& record = matches.front();
        if (record.system_asset_hash == hash) {
            // A stored value that is not a list compares as an empty one, so a file without tags
            // does not cause a write on each refresh.
            const util::Value stored_tags = record.tags.is_array() ? record.tags : util::Value::array();
            if (record.category != category || stored_tags != tags) {
                record.category = category;
                record.tags = tags;
                // Saves just these two fields. The asset still counts as unchanged, because the
                // counter speaks of file content.
                record.save({"category", "tags"});
            }
            ++counts.unchanged;
            continue;
        }

        // New content under the record's own name: the old file is set aside
        // first and removed only once the new row has committed (put back on a
        // rollback). An old file that cannot be moved stays, and the new one
        // goes under a free variant of the name.
        data::MediaFileTransaction step;
        const auto old_file = record.file;
        // The callback holds its own copies of the path and the name, so it does not depend on the
        // locals of this round when it is called.
        data::set_aside_stored_file(old_file, [old_file, key](const std::string& error) {
            sync_logger()->warn("asset_sync: could not delete old file {} for {}: {}", util::repr_string(old_file), key, error);
        });
        record.store_file_from(path, filename);
        record.system_asset_hash = hash;
        record.category = category;
        record.tags = tags;
        record.save();
        step.commit();
        ++counts.updated;
        if (log)
            log("[asset_sync] Updated system asset: " + filename);
    }

    // Runs after the whole folder has been walked, since a name can only be called gone once the
    // set is complete.
    for (const auto& orphan : R::system_assets_not_named({seen.begin(), seen.end()})) {
        const auto& id_text = orphan.id;
        if (rules_mention(id_text)) {
            ++counts.kept_used_orphan;
            if (log)
                log("[asset_sync] Orphan system asset " + quoted(orphan.system_asset_name) + " (id=" + id_text
                    + ") is still referenced by rules — keeping.");
            continue;
        }
        if (log)
            log("[asset_sync] Deleting unused orphan system asset " + quoted(orphan.system_asset_name) + " (id=" + id_text
                + ").");
        orphan.remove();
        ++counts.deleted_unused;
    }
    return counts;
}

} // namespace

ShippedFolders ShippedFolders::resolve()
{
    return {core::get_resource_path(fs::path("assets") / "soundfiles"), core::get_resource_path(fs::path("assets") / "images")};
}

// Needs an existing folder: the iterator throws otherwise, which sync_records prevents with its
// own check. The extensions in allowed_exts must be lower case, because the file's extension is
// lowered and then compared exactly.
std::vector<fs::path> iter_bundled_files(const fs::path& bundled_dir, const std::vector<std::string>& allowed_exts)
{
    std::vector<std::pair<std::vector<std::string>, fs::path>> listing;
    for (const auto& entry : fs::recursive_directory_iterator(bundled_dir))
        listing.emplace_back(sort_key(entry.path(), bundled_dir), entry.path());
    // Descending order: with "alert.wav" and "Drums/kick.wav", the second comes first, as "drums"
    // sorts after "alert.wav". Paths that differ only in case have equal keys and keep the order
    // in which the directory listed them.
    std::stable_sort(listing.begin(), listing.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    std::vector<fs::path> files;
    for (const auto& [key, path] : listing) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            continue;
        const auto ext = util::to_lower(data::upload_extension(file_name_of(path)));
        if (ext.empty() || std::find(allowed_exts.begin(), allowed_exts.end(), ext) == allowed_exts.end())
            continue;
        files.push_back(path);
    }
    return files;
}

// Returns 64 lower-case hex digits. The text is stored in the record and compared as it is, so a
// change to its format would make every bundled file look updated.
std::string sha256_of_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("Cannot read file", path, std::make_error_code(std::errc::no_such_file_or_directory));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    std::array<char, CHUNK> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        if (in.bad())
            throw fs::filesystem_error("Cannot read file", path, std::make_error_code(std::errc::io_error));
        // The last read usually comes up short and sets the fail state, yet its bytes still count.
        // A file of 70000 bytes gives 65536 and then 4464; an empty file adds nothing and gets the
        // digest of empty input.
        if (in.gcount() > 0)
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xAF becomes "af".
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0x0F];
    }
    return text;
}

// The name is the key that ties a file to its record. The folder is not part of it, so moving a
// file to another folder keeps the record and changes its category, while renaming the file
// creates a new record and orphans the old one.
std::string derive_system_asset_name(const fs::path& path)
{
    const auto name = file_name_of(path);
    return name.substr(0, name.size() - data::upload_extension(name).size());
}

std::string category_from_bundled_path(const fs::path& path, const fs::path& bundled_root)
{
    const auto relative = path.lexically_relative(bundled_root);
    auto it = relative.begin();
    // A path with a single component lies directly in the root and has no category. For
    // "alerts/short/ding.wav" the result is "alerts"; deeper folders are ignored.
    if (it == relative.end() || std::next(it) == relative.end())
        return {};
    return it->string();
}

// A sidecar that is absent, cannot be read, is malformed JSON or has no "tags" list gives an empty
// list, and the sync goes on. Valid JSON of another type than an object throws instead.
util::Value tags_from_sidecar(const fs::path& path)
{
    const auto sidecar = path.parent_path() / (derive_system_asset_name(path) + ".meta.json");
    std::error_code ec;
    if (!fs::is_regular_file(sidecar, ec))
        return util::Value::array();
    std::string bytes;
    {
        std::ifstream in(sidecar, std::ios::binary);
        if (!in)
            return util::Value::array();
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            return util::Value::array();
    }
    // Stands outside the try below, so whatever it throws reaches the caller and is not taken as
    // "no tags".
    util::check_utf8(bytes);
    util::Value parsed;
    try {
        // The bounded reader: it also refuses a byte-order mark and nesting
        // deep enough to exhaust the stack.
        parsed = util::parse_json(bytes);
    } catch (const util::JsonParseError&) {
        return util::Value::array();
    }
    if (!parsed.is_object())
        throw std::runtime_error("Sidecar " + sidecar.string() + " does not hold a JSON object");
    const auto found = parsed.find("tags");
    if (found == parsed.end() || !found->is_array())
        return util::Value::array();
    auto tags = util::Value::array();
    // Elements that are not texts are converted, not dropped, and nothing is trimmed or cut here,
    // unlike in normalize_tags.
    for (const auto& element : *found)
        tags.push_back(util::to_str(element));
    return tags;
}

SyncCounts sync_bundled_dir(
    MediaKind kind, const fs::path& bundled_dir, const std::vector<std::string>& allowed_exts, const LineWriter& log)
{
    if (kind == MediaKind::Audio)
        return sync_records<data::AudioFile>(bundled_dir, allowed_exts, log);
    return sync_records<data::ImageFile>(bundled_dir, allowed_exts, log);
}

// Does the full sync whatever revision is stored; the old number is read only for the summary
// line, so deciding whether a refresh is due is up to the caller.
void refresh_assets_once(const LineWriter& log, const ShippedFolders& folders)
{
    const auto old_revision = data::AppSettings::load(data::Credentials::KeepSealed).assets_revision;
    SyncCounts audio;
    SyncCounts image;
    {
        data::MediaFileTransaction transaction;
        audio = sync_bundled_dir(MediaKind::Audio, folders.sounds, ALLOWED_AUDIO_EXTENSIONS, log);
        image = sync_bundled_dir(MediaKind::Image, folders.images, ALLOWED_IMAGE_EXTENSIONS, log);
        // Loaded again inside the transaction, and saved with the revision field alone. Coming
        // after both folders, the new revision is not written when either sync throws.
        auto settings = data::AppSettings::load(data::Credentials::KeepSealed);
        settings.assets_revision = SHIPPED_ASSETS_REVISION;
        settings.save({"assets_revision"});
        transaction.commit();
    }
    const auto line = "[asset_sync] Refresh r" + std::to_string(old_revision) + "->r" + std::to_string(SHIPPED_ASSETS_REVISION)
        + ": audio" + summary_part(audio) + " image" + summary_part(image);
    if (log)
        log(line);
    sync_logger()->info(line);
}

} // namespace corvanta::media
