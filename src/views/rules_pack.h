#pragma once
// Rules packs: one sealed file (".twpack") carrying rules together with the
// states, sounds and pictures they use, for moving automations between hubs.
//
// File layout: the 4 bytes "TW1\n", then one Fernet token (URL-safe base64)
// sealed with the shared RULES_PACK_KEY. The token's plain text is a ZIP
// archive (Deflate on every member): one member per sound
// ("files/audio/<id><ext>") and per picture ("files/images/<id><ext>"), then
// "manifest.json" holding {"version": 1, "rules": [...], "states": [...],
// "audio": [...], "images": [...]}.
//
// Packs are untrusted input. A pack is refused as a whole before anything is
// stored when it is not one ("Not a Tarnwick rules pack"), does not open with
// the key, is larger than the limits below, or is damaged ("Invalid or corrupt
// rules pack"; a manifest holding NaN or an infinity, or two media entries
// naming the same member, count as damaged). A picture member is checked by
// the picture decoder in memory, so one larger than the decoder's file limit
// counts as damaged too; a picture that would be too much work to show is
// refused with the sentence an upload of it gets (a PackError with values).
// Member names only look members up: a stored media file is
// always "<audio|images>/<canonical id><ext>" below the media folder, with the
// extension taken from the member name's last component and replaced by
// ".bin" unless it is one the library accepts for that kind.
//
// Packs are large: they are built, sealed, unsealed and read a slice at a
// time through files of the pack temp folder (views/pack_temp.h), never whole
// in memory. The forms on bytes in memory are for small packs (tests).
//
// Plain functions; they keep no state between calls and may run on any thread
// (each uses the calling thread's database connection).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/byte_stream.h"
#include "util/message_id.h"
#include "util/value.h"
#include "web/request_body.h"

namespace corvanta::rules {
class RulesManager;
}
namespace corvanta::states {
class StateManager;
}

namespace corvanta::views {

inline constexpr std::string_view PACK_MAGIC{"TW1\n", 4};
inline constexpr int PACK_VERSION = 1;

// A refusal whose what() is an English message id for the user ("Not a
// Tarnwick rules pack", "Invalid or corrupt rules pack", "Unsupported rules
// pack version", ...); translate it for the request before showing it, then
// fill its placeholders from values() when it has any.
class PackError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
    PackError(const std::string& message_id, util::Value values);

    // The values of the message's placeholders; none for a message without.
    std::optional<util::Value> values() const;

private:
    std::shared_ptr<const util::Value> m_values; // shared: copying an exception never throws
};

inline constexpr const char* NOT_A_PACK = N_("Not a Tarnwick rules pack");
inline constexpr const char* INVALID_PACK = N_("Invalid or corrupt rules pack");
inline constexpr const char* UNSUPPORTED_VERSION = N_("Unsupported rules pack version");

struct PackLimits {
    std::uint64_t upload = 512ull << 20;       // the whole sealed file
    std::uint64_t manifest = 16ull << 20;      // stated size of "manifest.json"
    // Values in "manifest.json" (each costs memory however short its text):
    // a few thousand rules at most.
    std::size_t manifest_values = 250'000;
    std::uint64_t media_member = 256ull << 20; // stated size of any other member
    std::uint64_t total = 1ull << 30;          // sum of all stated sizes
    // Stated size of the archive's directory: its entries and member names,
    // which are read into memory when the archive is opened.
    std::uint64_t directory = 4ull << 20;
};

struct PackSettings {
    // The Fernet key: 44 characters of URL-safe base64 encoding 32 bytes. A
    // key of another form is logged (never its value) and every seal and
    // unseal fails with INVALID_PACK.
    std::string key;
    PackLimits limits{};

    // RULES_PACK_KEY of this process and the default limits.
    static PackSettings defaults();
};

// MAGIC followed by a fresh token of `zip_bytes`.
std::string seal(std::string_view zip_bytes, const PackSettings& settings = PackSettings::defaults());
// The archive bytes a pack carries. Throws PackError (NOT_A_PACK, INVALID_PACK).
std::string unseal(std::string_view blob, const PackSettings& settings = PackSettings::defaults());

// Writes the sealed .twpack file for all rules to `out`, a slice at a time:
// every rule (oldest first) with the states, sounds and pictures they
// reference. A media file that cannot be read is logged ("rules_pack: skip
// <kind> <id>" on "app") and left out. The archive is built in a temporary
// file, its members read from their files; nothing else is written. Throws
// PackError for an invalid key before `out` gets anything; database, archive
// and file failures propagate, as does what `out` throws.
void write_pack(const util::ByteSink& out, const PackSettings& settings = PackSettings::defaults());
// The same pack as bytes in memory.
std::string build_pack_bytes();
std::string build_pack_bytes(const PackSettings& settings);

// What an import did: eight counts in this order.
struct ImportCounts {
    std::int64_t states_added = 0;
    std::int64_t states_skipped = 0;
    std::int64_t audio_added = 0;
    std::int64_t audio_skipped = 0;
    std::int64_t images_added = 0;
    std::int64_t images_skipped = 0;
    std::int64_t rules_added = 0;
    std::int64_t rules_skipped = 0;

    // {"states_added": n, ..., "rules_skipped": n} in the order above.
    util::Value to_json() const;
    friend bool operator==(const ImportCounts&, const ImportCounts&) = default;
};

// Merges the pack `pack` holds into this hub in one database transaction:
// entries whose id is new become records keeping that id (state and rule
// names made unique); known ids are counted as skipped and left alone. Every
// state entry is checked as the running hub would check it first. The pack is
// read in slices: checked whole before it is unsealed into a temporary file,
// whose members then go one at a time to their stored files. On any failure
// the transaction rolls back and the media files this import wrote are
// removed. After the commit, the running hub (see register_pack_runtime)
// takes up the new states and rules. Throws PackError for refusals meant for
// the user; anything else (a malformed id, a full disk) propagates as is.
ImportCounts import_pack(const web::BodySpan& pack, const PackSettings& settings = PackSettings::defaults());
// The same for a pack in memory.
ImportCounts import_pack_bytes(std::string_view blob);
ImportCounts import_pack_bytes(std::string_view blob, const PackSettings& settings);

// The running hub's stores that an import hands its new records to. Either
// may be null (the rules manager exists only from start-up to shut-down).
struct PackRuntime {
    std::shared_ptr<states::StateManager> state_manager;
    std::shared_ptr<rules::RulesManager> rules_manager;
};
// Answers the running hub's stores, or none when no hub runs (the web
// application alone): the new rows are then taken up at the next start.
using PackRuntimeSource = std::function<std::optional<PackRuntime>()>;
// Sets where imports find the running hub (empty: nowhere). Thread-safe.
void register_pack_runtime(PackRuntimeSource source);

// A free name for a new state ("state") or rule ("rule"): `name` trimmed
// ("Imported" when nothing is left), cut to 100 characters, then " (2)",
// " (3)" ... appended (cutting the base) until no record of that kind bears
// it exactly. Sees rows of the caller's open transaction.
std::string unique_name(std::string_view kind, std::string_view name);

// The extension a pack member is stored under: from the last path component
// of `member` ("/" and "\" both separate), lower-cased with its dot; ".bin"
// when there is none or it is not among the extensions accepted for `kind`
// ("audio" or "images").
std::string stored_media_extension(std::string_view kind, std::string_view member);

} // namespace corvanta::views
