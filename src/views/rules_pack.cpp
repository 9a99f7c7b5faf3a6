/*
 * Turns every stored rule, with the states, sounds and pictures the rules refer to, into one
 * encrypted pack, and loads such a pack back. Export gathers references with collect_refs, writes
 * media and a JSON manifest to a temporary zip, then seals it. Import decrypts to a temporary
 * file, checks the archive and manifest, adds the records whose ids are new inside one
 * transaction, and hands new states and rules to the running hub once that is committed. The
 * registered runtime source is shared by all threads and guarded by a mutex. Rejected input
 * surfaces as PackError.
 */
#include "views/rules_pack.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <vector>

#include "core/app_info.h"
#include "core/logger.h"
#include "data/database.h"
#include "data/media_records.h"
#include "data/media_storage.h"
#include "data/rule_record.h"
#include "data/state_record.h"
#include "media/image_decoder.h"
#include "media/media_kinds.h"
#include "rules/rule.h"
#include "rules/rules_manager.h"
#include "states/state.h"
#include "states/state_manager.h"
#include "states/state_storage.h"
#include "util/fernet.h"
#include "util/json_text.h"
#include "util/unicode.h"
#include "util/uuid.h"
#include "views/pack_temp.h"
#include "views/picture_refusal.h"
#include "views/rule_refs.h"
#include "views/zip_archive.h"

namespace corvanta::views {

namespace {

constexpr const char* MANIFEST = "manifest.json";
// Counted in characters, as first_chars cuts; it bounds groups and categories as well as names.
constexpr std::size_t NAME_LIMIT = 100;
// Enough of a member to tell whether it starts like a picture.
constexpr std::size_t PICTURE_HEAD = 16;

std::shared_ptr<spdlog::logger> app_logger() { return core::get_logger("app"); }

// The Fernet of the pack key; a malformed key is logged without its value.
util::Fernet pack_fernet(const PackSettings& settings)
{
    // 32 bytes make 11 groups of three, the last one padded, and so 44 base64 characters. A key of
    // another length falls through to the same log line and error as one the Fernet constructor
    // refuses.
    if (settings.key.size() == 44) {
        try {
            return util::Fernet(settings.key);
        } catch (const util::FernetInvalidKey&) {
        }
    }
    app_logger()->error("rules_pack: RULES_PACK_KEY is not a Fernet key (44 characters of URL-safe base64 "
                        "encoding 32 bytes); rules packs cannot be sealed or opened");
    throw PackError(INVALID_PACK);
}

// --- reading manifest values -----------------------------------------------

const util::Value* member_of(const util::Value& entry, const char* key)
{
    // The result points into `entry`, so it must not outlive it; null means the key is absent,
    // whereas a JSON null gives a pointer to a null value.
    const auto it = entry.find(key);
    return it == entry.end() ? nullptr : &*it;
}

// Absent, null or any value with a false truth value.
bool missing(const util::Value* value) { return !value || !util::truthy(*value); }

// The one refusal for malformed content. Being [[noreturn]], it lets helpers such as
// checked_state_type end in a call to it without returning a value.
[[noreturn]] void corrupt() { throw PackError(INVALID_PACK); }

// A text field: "" when missing; any other kind of value makes the pack corrupt.
std::string text_of(const util::Value& entry, const char* key)
{
    const auto* value = member_of(entry, key);
    // The truth test comes before the type test, so false reads as "" while true makes the pack
    // corrupt.
    if (missing(value))
        return {};
    if (!value->is_string())
        corrupt();
    return value->get<std::string>();
}

// As text_of, but "" becomes none, and longer text is cut to `limit` characters instead of being
// refused.
std::optional<std::string> optional_text_of(const util::Value& entry, const char* key, std::size_t limit)
{
    std::string text = text_of(entry, key);
    if (text.empty())
        return std::nullopt;
    return util::first_chars(text, limit);
}

// `absent` applies only when the key is not there. A null that is present goes through truthy and
// reads as false, even where `absent` is true.
bool flag_of(const util::Value& entry, const char* key, bool absent)
{
    const auto* value = member_of(entry, key);
    return value ? util::truthy(*value) : absent;
}

// A list field: [] when missing; a value of another kind makes the pack corrupt.
util::Value list_of(const util::Value& entry, const char* key)
{
    const auto* value = member_of(entry, key);
    if (missing(value))
        return util::Value::array();
    if (!value->is_array())
        corrupt();
    return *value;
}

// Only an absent key reads as nothing: false, 0 and "" are values like any other.
std::optional<util::Value> stored_value_of(const util::Value& entry, const char* key)
{
    const auto* value = member_of(entry, key);
    // An explicit null reads as nothing too. The export writes null for an unset value through
    // json_or_null, so unset stays unset after a round trip.
    if (!value || value->is_null())
        return std::nullopt;
    return *value;
}

std::optional<std::int64_t> bound_of(const util::Value& entry, const char* key)
{
    const auto* value = member_of(entry, key);
    if (!value || value->is_null())
        return std::nullopt;
    // Tests the JSON number's kind, not its size: 5 passes, while 5.0 is a float and makes the
    // pack corrupt.
    if (!value->is_number_integer())
        corrupt();
    // An unsigned value above INT64_MAX would change sign in the conversion below:
    // 9223372036854775808 would come out as -9223372036854775808.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        corrupt();
    return value->get<std::int64_t>();
}

// The entry's id in canonical form; none when it has none. An id that is not
// UUID text makes the pack corrupt (it never reaches a file name or a query).
std::optional<std::string> id_of(const util::Value& entry)
{
    const auto* value = member_of(entry, "id");
    if (missing(value))
        return std::nullopt;
    if (!value->is_string())
        corrupt();
    const auto id = util::Uuid::try_parse(value->get_ref<const std::string&>());
    if (!id)
        corrupt();
    return id->str();
}

// The canonical id of an entry for a new record; none for an entry without
// an id and for one whose id a record already has (counted in `skipped`).
std::optional<std::string> new_record_id(
    const util::Value& entry, bool (*exists)(std::string_view), std::int64_t& skipped)
{
    auto id = id_of(entry);
    // Only an existing record raises `skipped`. An entry without an id also gives none but leaves
    // the count alone, so the import counts need not add up to the number of entries.
    if (id && exists(*id)) {
        ++skipped;
        return std::nullopt;
    }
    return id;
}

std::int64_t manifest_version(const util::Value& manifest)
{
    const auto* value = member_of(manifest, "version");
    // A missing version becomes 0 and is left for import_pack to compare with PACK_VERSION. A
    // version that to_int cannot convert is reported with the converter's own text instead of
    // INVALID_PACK.
    if (missing(value))
        return 0;
    try {
        return util::to_int(*value);
    } catch (const std::exception& error) {
        throw PackError(error.what());
    }
}

// --- export -------------------------------------------------------------

std::string export_extension(std::string_view stored_name)
{
    // The import derives the stored file's extension from the member name built with this, so the
    // suffix has to survive here. Nothing is checked against the accepted extensions at this end;
    // stored_media_extension does that on import.
    const std::string ext = util::to_lower(data::upload_extension(stored_name));
    return ext.empty() ? ".bin" : ext;
}

// Adds each row's file to the archive and returns the matching manifest entries. Rows with no file
// name are left out, so the result may be shorter than `rows`.
template <class R>
util::Value write_assets(ZipWriter& zip, const std::vector<R>& rows, std::string_view kind)
{
    util::Value entries = util::Value::array();
    for (const auto& row : rows) {
        if (row.file.empty())
            continue;
        // Member name and manifest id both come from the canonical spelling, giving names such as
        // files/audio/<id>.mp3 however the row spells its id.
        const std::string id = util::Uuid::parse(row.id).str();
        const std::string member = "files/" + std::string(kind) + "/" + id + export_extension(row.file);
        try {
            zip.add_file(member, row.file_path());
        } catch (const std::exception& error) {
            // One unreadable file does not stop the export. The entry is appended only after
            // add_file has returned, so the manifest does not list a file that failed to go in.
            app_logger()->error("rules_pack: skip {} {}\n{}", kind, id, error.what());
            continue;
        }
        util::Value tags = row.tags.is_array() ? row.tags : util::Value::array();
        entries.push_back(util::Value{
            {"id", id},
            {"name", row.name},
            {"category", row.category},
            {"tags", std::move(tags)},
            {"is_system_asset", row.is_system_asset},
            {"system_asset_name", row.system_asset_name ? util::Value(*row.system_asset_name) : util::Value()},
            {"system_asset_hash", row.system_asset_hash ? util::Value(*row.system_asset_hash) : util::Value()},
            {"file", member},
        });
    }
    return entries;
}

// Keeps each id text once, in the order first met.
struct IdSet {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    void add(const std::string& id)
    {
        // The set answers whether an id was met and the vector keeps the order. The comparison is
        // by text, so two spellings of one UUID are both kept.
        if (seen.insert(id).second)
            ids.push_back(id);
    }
};

util::Value json_or_null(const std::optional<util::Value>& value) { return value ? *value : util::Value(); }
util::Value int_or_null(const std::optional<std::int64_t>& value) { return value ? util::Value(*value) : util::Value(); }

// MAGIC followed by a fresh token of what `archive` yields.
void seal_to(const util::ByteSource& archive, const util::ByteSink& out, const PackSettings& settings)
{
    // The key is checked before the first byte goes out, so an unusable key leaves `out`
    // untouched.
    const auto fernet = pack_fernet(settings);
    out(PACK_MAGIC);
    fernet.encrypt_stream(archive, out);
}

// The archive `pack` carries, handed to `out` only once the whole pack has
// been checked.
void unseal_to(const web::BodySpan& pack, const util::ByteSink& out, const PackSettings& settings)
{
    // The marker is tested before the size, so a foreign file of any size is reported as
    // NOT_A_PACK. A match also shows that the pack is at least as long as the marker, which keeps
    // the subtraction below from wrapping.
    if (pack.read(PACK_MAGIC.size()) != PACK_MAGIC)
        throw PackError(NOT_A_PACK);
    if (pack.size() > settings.limits.upload)
        throw PackError(INVALID_PACK);
    const auto fernet = pack_fernet(settings);
    // Presents the pack to the decrypter without its marker: offset 0 of the token is byte
    // PACK_MAGIC.size() of the pack.
    const auto token = [&pack](std::uint64_t offset, char* bytes, std::size_t count) {
        return pack.read_at(PACK_MAGIC.size() + offset, bytes, count);
    };
    try {
        fernet.decrypt_stream(pack.size() - PACK_MAGIC.size(), token, out);
    } catch (const util::FernetInvalidToken&) {
        throw PackError(INVALID_PACK);
    }
}

// --- import -------------------------------------------------------------

struct Imported {
    // What one import has created so far. The state and rule rows are kept because sync_runtime
    // needs them after the commit; media files are only counted, since the hub is not handed any.
    ImportCounts counts;
    std::vector<data::State> states;
    std::vector<data::Rule> rules;
};

// Checks a state entry as the running hub's state store would take it, so
// nothing is committed that the hub cannot hold.
states::StateType checked_state_type(const util::Value& entry)
{
    const auto* value = member_of(entry, "state_type");
    if (missing(value))
        return states::StateType::BOOL;
    if (!value->is_string())
        corrupt();
    try {
        return states::parse_state_type(value->get_ref<const std::string&>());
    } catch (const std::invalid_argument&) {
        corrupt();
    }
}

// Builds a state row from one entry and saves it only after every check has passed. An id already
// in use leaves the existing state as it is.
void import_state(const util::Value& entry, Imported& out)
{
    const auto id = new_record_id(entry, &data::State::exists, out.counts.states_skipped);
    if (!id)
        return;
    data::State row;
    row.id = *id;
    // The name is read without text_of so that a missing one can become "State". A name of blanks
    // alone is not missing and ends up as "Imported" in unique_name.
    const auto* name = member_of(entry, "name");
    if (!missing(name) && !name->is_string())
        corrupt();
    row.name = unique_name("state", missing(name) ? "State" : name->get_ref<const std::string&>());
    // Stores the spelling to_string gives for the parsed type, not the text found in the pack.
    row.state_type = std::string(states::to_string(checked_state_type(entry)));
    row.value = stored_value_of(entry, "value");
    row.default_value = stored_value_of(entry, "default_value");
    row.group = util::first_chars(text_of(entry, "group"), NAME_LIMIT);
    row.readonly = flag_of(entry, "readonly", false);
    row.min_value = bound_of(entry, "min_value");
    row.max_value = bound_of(entry, "max_value");
    // Equal bounds are accepted; the test applies only when both are present.
    if (row.min_value && row.max_value && *row.min_value > *row.max_value)
        corrupt();
    try {
        states::state_from_row(row); // the running hub's own check of a record
    } catch (const std::invalid_argument&) {
        corrupt();
    }
    row.save();
    out.states.push_back(std::move(row));
    ++out.counts.states_added;
}

// A picture member's bytes once the picture decoder has checked them; the
// check runs in memory, so a picture beyond the decoder's file limit is
// damaged. Throws ArchiveError.
std::string checked_picture(const ZipReader& zip, const std::string& member)
{
    const media::PictureLimits picture_limits;
    // The size stated in the archive allows a refusal before anything is unpacked. The read below
    // carries the same limit, so the bound does not rest on that statement alone.
    if (zip.stated_size(member).value_or(0) > picture_limits.max_file_bytes)
        corrupt();
    std::string bytes = zip.read(member, picture_limits.max_file_bytes);
    try {
        media::check_picture(bytes, picture_limits);
    } catch (const media::PictureError& error) {
        // Refusals that picture_cost_refusal recognises keep their own message and values; other
        // decoder errors count as a corrupt pack.
        if (auto refusal = picture_cost_refusal(error))
            throw PackError(refusal->message_id, std::move(refusal->values));
        corrupt();
    }
    // Handing back the checked bytes lets store_member store exactly those, without a second read
    // of the member.
    return bytes;
}

// Stores a member as the record's file. A member that starts like a picture
// must pass the picture decoder's check; any other goes from the archive to
// a temporary file and from there to the media folder, a slice at a time.
template <class R>
void store_member(R& record, const ZipReader& zip, const std::string& member, std::string_view prefix,
    const PackLimits& limits, const std::string& file_name)
{
    try {
        // Only the "images" prefix leads to the format test. An image entry whose first bytes
        // match no known picture format takes the temporary-file path, just as sounds do.
        if (prefix == "images" && media::picture_format(zip.read_head(member, PICTURE_HEAD))) {
            record.store_file(checked_picture(zip, member), file_name);
            return;
        }
        NamedPackFile copy("member-");
        {
            // The inner block closes the descriptor before store_file_from opens the copy by its
            // path; `copy` itself has to live until that call returns.
            const util::UniqueFd fd = copy.open_to_write();
            zip.read_to(member, limits.media_member, fd_sink(fd.get()));
        }
        record.store_file_from(copy.path(), file_name);
    } catch (const ArchiveError&) {
        corrupt();
    }
}

// Creates one sound or picture record, with R naming the record type and `prefix` selecting the
// accepted extensions. Unlike states and rules, media names are not made unique.
template <class R>
void import_asset(const util::Value& entry, const ZipReader& zip, const PackLimits& limits, std::string_view prefix,
    std::int64_t& added, std::int64_t& skipped)
{
    const auto id = new_record_id(entry, &R::exists, skipped);
    if (!id)
        return;
    const std::string member = text_of(entry, "file");
    // An entry that names no member, or one the archive lacks, is passed over without changing
    // either count; a rule that refers to it is still imported.
    if (member.empty() || !zip.contains(member))
        return;
    // The stored name is built from the id and an accepted extension alone:
    // nothing of the member name but its extension reaches the media folder.
    const std::string file_name = *id + stored_media_extension(prefix, member);

    R record;
    record.id = *id;
    const std::string name = text_of(entry, "name");
    record.name = util::first_chars(name.empty() ? file_name : name, NAME_LIMIT);
    record.category = util::first_chars(text_of(entry, "category"), NAME_LIMIT);
    record.tags = util::Value::array();
    // Tags are read leniently: anything but a list gives no tags, and items that are not text are
    // dropped, where text_of would refuse the pack.
    if (const auto* tags = member_of(entry, "tags"); tags && tags->is_array())
        for (const auto& tag : *tags)
            if (tag.is_string())
                record.tags.push_back(tag);
    record.is_system_asset = flag_of(entry, "is_system_asset", false);
    record.system_asset_name = optional_text_of(entry, "system_asset_name", 200);
    record.system_asset_hash = optional_text_of(entry, "system_asset_hash", 64);
    // Comes before save(), so a member that is refused ends the import before its row is written.
    store_member(record, zip, member, prefix, limits, file_name);
    record.save();
    ++added;
}

void import_rule(const util::Value& entry, Imported& out)
{
    const auto id = new_record_id(entry, &data::Rule::exists, out.counts.rules_skipped);
    if (!id)
        return;
    data::Rule row;
    row.id = *id;
    // Stripping here makes a name of blanks alone fall back to "Rule" instead of the "Imported" of
    // unique_name.
    std::string name = util::strip(text_of(entry, "name"));
    row.name = unique_name("rule", name.empty() ? "Rule" : name);
    row.description = text_of(entry, "description");
    row.group = util::first_chars(text_of(entry, "group"), NAME_LIMIT);
    // A rule without the key is imported enabled; one with an explicit null or false is imported
    // disabled.
    row.is_enabled = flag_of(entry, "is_enabled", true);
    row.rule_version = util::first_chars(text_of(entry, "rule_version"), 255);
    // The lists are stored as they came. States and media keep their pack ids, so the references
    // inside still match even when unique_name had to rename a state.
    row.events = list_of(entry, "events");
    row.actions = list_of(entry, "actions");
    row.conditions = list_of(entry, "conditions");
    row.save();
    out.rules.push_back(std::move(row));
    ++out.counts.rules_added;
}

// The entries of a manifest list; anything but a list of objects is corrupt.
std::vector<const util::Value*> entries_of(const util::Value& manifest, const char* key)
{
    // The pointers lead into `manifest`, which must stay alive and unchanged while they are used.
    std::vector<const util::Value*> out;
    const auto* value = member_of(manifest, key);
    if (missing(value))
        return out;
    if (!value->is_array())
        corrupt();
    for (const auto& entry : *value) {
        if (!entry.is_object())
            corrupt();
        out.push_back(&entry);
    }
    return out;
}

// Whether every number in `value` is finite. The reader takes NaN and the
// infinities, but no stored record may hold them: the database's JSON check
// refuses them, and the pages could not read them back. Packs nest no deeper
// than the reader allows, so the walk's depth is bounded.
bool numbers_are_finite(const util::Value& value)
{
    // Only floats can fail; integers, text, booleans, null and empty containers pass. For {"a":
    // [1, NaN]} the walk goes through the object and the list and stops at the NaN with false.
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_array() || value.is_object())
        return std::all_of(value.begin(), value.end(), [](const util::Value& item) { return numbers_are_finite(item); });
    return true;
}

// Every media entry's member is read and stored once for each entry
// that names it, while the limits bound the members' stated sizes: a member
// named by two entries (of either kind) makes the pack corrupt, so that no
// pack writes more than it carries.
void refuse_shared_members(const util::Value& manifest)
{
    // One set serves both lists, so a sound entry and a picture entry naming the same member
    // collide. Entries whose id already exists count too, because this runs before ids are looked
    // up.
    std::set<std::string> named;
    for (const char* key : {"audio", "images"}) {
        for (const auto* entry : entries_of(manifest, key)) {
            const auto* file = member_of(*entry, "file");
            if (file && file->is_string() && !file->get_ref<const std::string&>().empty()
                && !named.insert(file->get<std::string>()).second)
                corrupt();
        }
    }
}

// Guards the object returned by runtime_source(); hold it for any access to that object.
std::mutex g_runtime_mutex;
PackRuntimeSource& runtime_source()
{
    // Created on the first call and never destroyed, so a thread still running while the process
    // exits does not meet a destroyed object.
    static PackRuntimeSource* source = new PackRuntimeSource();
    return *source;
}

// Hands freshly stored records to the running hub, if there is one. The rows are committed by now,
// so a record the hub cannot take is logged and the rest go on.
void sync_runtime(const std::vector<data::State>& new_states, const std::vector<data::Rule>& new_rules)
{
    PackRuntimeSource source;
    {
        std::lock_guard lock(g_runtime_mutex);
        // Works on a copy so that the source is called outside the lock; a source that itself
        // calls register_pack_runtime would otherwise deadlock.
        source = runtime_source();
    }
    if (!source)
        return;
    const auto runtime = source();
    if (!runtime)
        return;

    const auto logger = app_logger();
    // States go in before rules, since an imported rule may refer to a state from the same pack.
    if (runtime->state_manager && !new_states.empty()) {
        // Records are built before the edit begins, so one that fails is dropped alone and all the
        // others go in with a single edit.
        std::vector<states::StatePtr> built;
        for (const auto& row : new_states) {
            try {
                built.push_back(states::share(states::state_from_row(row)));
            } catch (const std::exception& error) {
                logger->error("rules_pack: runtime skip state {}\n{}", row.id, error.what());
            }
        }
        try {
            // The rows exist already: the store only takes the records into its map.
            runtime->state_manager->edit_map([&](states::StateMapEdit& edit) {
                for (const auto& state : built)
                    edit.put(state);
            });
        } catch (const std::exception& error) {
            // A failed edit is only logged, and the rules below are still added.
            logger->error("rules_pack: runtime skip states\n{}", error.what());
        }
    }
    if (!runtime->rules_manager)
        return;
    for (const auto& row : new_rules) {
        try {
            runtime->rules_manager->add_rule(std::make_shared<rules::Rule>(rules::Rule::from_row(row)));
        } catch (const std::exception& error) {
            logger->error("rules_pack: runtime skip rule {}\n{}", row.id, error.what());
        }
    }
}

} // namespace

PackSettings PackSettings::defaults() { return PackSettings{core::RULES_PACK_KEY(), {}}; }

PackError::PackError(const std::string& message_id, util::Value values)
    : std::invalid_argument(message_id)
    , m_values(std::make_shared<const util::Value>(std::move(values)))
{
}

std::optional<util::Value> PackError::values() const
{
    return m_values ? std::optional<util::Value>(*m_values) : std::nullopt;
}

std::string seal(std::string_view zip_bytes, const PackSettings& settings)
{
    std::string pack;
    seal_to(
        [&zip_bytes](char* out, std::size_t count) {
            // Copies at most `count` bytes and shortens the view by as many, so 10 bytes asked for
            // 4 at a time come as 4, 4 and 2, and further calls give 0 as the end.
            const std::size_t n = zip_bytes.copy(out, count);
            zip_bytes.remove_prefix(n);
            return n;
        },
        [&pack](std::string_view bytes) { pack.append(bytes); }, settings);
    return pack;
}

std::string unseal(std::string_view blob, const PackSettings& settings)
{
    std::string plain;
    unseal_to(web::BodySpan(std::string(blob)), [&plain](std::string_view bytes) { plain.append(bytes); }, settings);
    return plain;
}

std::string build_pack_bytes() { return build_pack_bytes(PackSettings::defaults()); }

std::string build_pack_bytes(const PackSettings& settings)
{
    std::string pack;
    write_pack([&pack](std::string_view bytes) { pack.append(bytes); }, settings);
    return pack;
}

// Nothing reaches `out` until the whole archive is finished on disk, so a failure while reading
// records or building the zip produces no partial pack.
void write_pack(const util::ByteSink& out, const PackSettings& settings)
{
    pack_fernet(settings); // an unusable key fails before any work
    const auto rules = data::Rule::all(data::Rule::Order::CreatedOldestFirst);

    IdSet state_ids, audio_ids, image_ids;
    for (const auto& rule : rules) {
        // Device references are ignored here, since a pack carries no devices. The rule keeps its
        // device ids as written, and they mean something only where the same devices exist.
        for (const auto& ref : collect_refs(rule)) {
            if (ref.kind == "state")
                state_ids.add(ref.id);
            else if (ref.kind == "audio")
                audio_ids.add(ref.id);
            else if (ref.kind == "image")
                image_ids.add(ref.id);
        }
    }
    const auto state_rows = state_ids.ids.empty() ? std::vector<data::State>{} : data::State::find_many(state_ids.ids);
    const auto audio_rows =
        audio_ids.ids.empty() ? std::vector<data::AudioFile>{} : data::AudioFile::find_many(audio_ids.ids);
    const auto image_rows =
        image_ids.ids.empty() ? std::vector<data::ImageFile>{} : data::ImageFile::find_many(image_ids.ids);

    NamedPackFile archive_file("export-");
    ZipWriter zip(archive_file.path());
    util::Value manifest = util::Value::object();
    manifest["version"] = PACK_VERSION;
    // A reference into the manifest. Each list is filled completely before the next key is added;
    // keep that order, as adding a key may move the entries in some object containers.
    util::Value& rule_entries = manifest["rules"] = util::Value::array();
    for (const auto& rule : rules) {
        rule_entries.push_back(util::Value{
            {"id", util::Uuid::parse(rule.id).str()},
            {"name", rule.name},
            {"description", rule.description},
            {"group", rule.group},
            {"is_enabled", rule.is_enabled},
            {"rule_version", rule.rule_version},
            {"events", rule.events.value_or(util::Value::array())},
            {"actions", rule.actions.value_or(util::Value::array())},
            {"conditions", rule.conditions.is_null() ? util::Value::array() : rule.conditions},
        });
    }
    util::Value& state_entries = manifest["states"] = util::Value::array();
    for (const auto& state : state_rows) {
        state_entries.push_back(util::Value{
            {"id", util::Uuid::parse(state.id).str()},
            {"name", state.name},
            {"state_type", state.state_type},
            {"value", json_or_null(state.value)},
            {"default_value", json_or_null(state.default_value)},
            {"group", state.group},
            {"readonly", state.readonly},
            {"min_value", int_or_null(state.min_value)},
            {"max_value", int_or_null(state.max_value)},
        });
    }
    manifest["audio"] = write_assets(zip, audio_rows, "audio");
    manifest["images"] = write_assets(zip, image_rows, "images");
    // Written last because write_assets decides, while adding files, which media entries the
    // manifest may list. Without ASCII escaping, names stay plain UTF-8, which the import checks
    // for.
    zip.add(MANIFEST, util::dump_json(manifest, {.ensure_ascii = false}));
    // Completes the archive; it has to come before the file is read back for sealing.
    zip.close();

    const util::UniqueFd archive = archive_file.open_and_remove();
    seal_to(fd_source(archive.get()), out, settings);
}

util::Value ImportCounts::to_json() const
{
    return util::Value{
        {"states_added", states_added},
        {"states_skipped", states_skipped},
        {"audio_added", audio_added},
        {"audio_skipped", audio_skipped},
        {"images_added", images_added},
        {"images_skipped", images_skipped},
        {"rules_added", rules_added},
        {"rules_skipped", rules_skipped},
    };
}

ImportCounts import_pack_bytes(std::string_view blob) { return import_pack_bytes(blob, PackSettings::defaults()); }

ImportCounts import_pack_bytes(std::string_view blob, const PackSettings& settings)
{
    return import_pack(web::BodySpan(std::string(blob)), settings);
}

// Checks run from the outside in: marker and token, archive limits, manifest size and syntax,
// version, shared members, then the single entries. A failure at any of them throws before
// commit() is reached.
ImportCounts import_pack(const web::BodySpan& pack, const PackSettings& settings)
{
    const util::UniqueFd archive = open_unnamed_pack_file();
    unseal_to(pack, fd_sink(archive.get()), settings);
    const PackLimits& limits = settings.limits;
    Imported imported;
    {
        data::Transaction transaction;
        std::optional<ZipReader> zip;
        try {
            // The reader has one limit per member, so it gets the larger of the two. With 50 for
            // media and 10 for the manifest it allows 50, and the checks below hold the manifest
            // to 10 and everything else to 50.
            zip.emplace(archive.get(), ZipLimits{.member = std::max(limits.media_member, limits.manifest),
                                           .total = limits.total,
                                           .directory = limits.directory});
        } catch (const ArchiveError&) {
            corrupt(); // not an archive, a damaged one, or one beyond the limits
        }
        const auto manifest_size = zip->stated_size(MANIFEST);
        if (!manifest_size || *manifest_size > limits.manifest)
            corrupt();
        // Covers every member, including those no manifest entry mentions.
        for (const auto& name : zip->names())
            if (name != MANIFEST && zip->stated_size(name).value_or(0) > limits.media_member)
                corrupt();

        util::Value manifest;
        try {
            const std::string text = zip->read(MANIFEST, limits.manifest);
            // The PackError from this call is caught by neither handler below and leaves
            // import_pack directly.
            if (!util::is_valid_utf8(text))
                corrupt();
            manifest = util::parse_json(text, limits.manifest_values);
        } catch (const ArchiveError&) {
            corrupt();
        } catch (const util::JsonParseError&) {
            corrupt();
        }
        // Checking the whole manifest once covers everything the entry functions store, including
        // free-form state values and rule lists.
        if (!manifest.is_object() || !numbers_are_finite(manifest))
            corrupt();
        if (manifest_version(manifest) != PACK_VERSION)
            throw PackError(UNSUPPORTED_VERSION);
        refuse_shared_members(manifest);

        for (const auto* entry : entries_of(manifest, "states"))
            import_state(*entry, imported);
        for (const auto* entry : entries_of(manifest, "audio"))
            import_asset<data::AudioFile>(
                *entry, *zip, limits, "audio", imported.counts.audio_added, imported.counts.audio_skipped);
        for (const auto* entry : entries_of(manifest, "images"))
            import_asset<data::ImageFile>(
                *entry, *zip, limits, "images", imported.counts.images_added, imported.counts.images_skipped);
        for (const auto* entry : entries_of(manifest, "rules"))
            import_rule(*entry, imported);
        transaction.commit();
    }
    // Runs after the transaction's block has ended, so the hub never receives a record whose
    // import was not committed.
    sync_runtime(imported.states, imported.rules);
    return imported.counts;
}

// Replaces the source for later imports; an empty one makes sync_runtime return without doing
// anything.
void register_pack_runtime(PackRuntimeSource source)
{
    {
        std::lock_guard lock(g_runtime_mutex);
        std::swap(runtime_source(), source);
    }
    // The previous source (and whatever it holds) goes outside the lock.
}

// Returns `name` trimmed and cut to NAME_LIMIT, with a number added if it is taken. Any kind other
// than "state" is checked against rule names. The name is not reserved, so save the record before
// asking for the next one.
std::string unique_name(std::string_view kind, std::string_view name)
{
    const auto taken = [kind](const std::string& candidate) {
        return kind == "state" ? data::State::name_exists(candidate) : data::Rule::name_exists(candidate);
    };
    std::string base = util::strip(name);
    if (base.empty())
        base = "Imported";
    base = util::first_chars(base, NAME_LIMIT);
    if (!taken(base))
        return base;
    for (std::int64_t n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        // The cut makes room for the suffix: a taken name of 100 characters keeps its first 96 and
        // gains " (2)", 100 again. Each try starts from `base`, so "Lamp" gives "Lamp (2)", then
        // "Lamp (3)", without stacking suffixes.
        std::string candidate = util::first_chars(base, NAME_LIMIT - suffix.size()) + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

std::string stored_media_extension(std::string_view kind, std::string_view member)
{
    // Lower case before the lookup, so "a.PNG" is treated as ".png". A missing extension or one
    // outside the list for the kind becomes ".bin"; the entry is still imported.
    const std::string ext = util::to_lower(data::upload_extension(member));
    const auto& allowed = kind == "audio" ? media::ALLOWED_AUDIO_EXTENSIONS : media::ALLOWED_IMAGE_EXTENSIONS;
    if (ext.empty() || std::find(allowed.begin(), allowed.end(), ext) == allowed.end())
        return ".bin";
    return ext;
}

} // namespace corvanta::views
