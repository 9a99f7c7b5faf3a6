/*
 * Keeps one bridge pin in a JSON file and, apart from it, a process-wide memory of key digests.
 * Loading treats a file it cannot use like one that is not there, so callers see only a pin or
 * none. The key memory is shared by all stores and never reaches the file.
 */
#include "hue/bridge_pin_store.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "data/database.h"
#include "util/atomic_file.h"
#include "util/json_text.h"
#include "util/sha256.h"
#include "util/value.h"

namespace corvanta::hue {

namespace {

using util::Value;

// Files of stored pins are bounded: a pin is three short texts.
constexpr std::streamsize MAX_PIN_FILE = 64 * 1024;

// A missing or non-text member reads as empty text, which load() then judges.
std::string text_member(const Value& object, const char* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The digest of the key each address was last built with, per pin file.
struct KeyMemory {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::string> digests;
};

KeyMemory& key_memory()
{
    static auto* memory = new KeyMemory(); // never destroyed: builds may run at exit
    return *memory;
}

} // namespace

std::filesystem::path BridgePinStore::default_path()
{
    return data::database_path().parent_path() / "hue_bridge_pin.json";
}

BridgePinStore::BridgePinStore(std::filesystem::path path)
    : m_path(std::move(path))
{
}

std::optional<BridgePinStore::Pin> BridgePinStore::load(const std::string& hue_ip) const
{
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(MAX_PIN_FILE), '\0');
    in.read(text.data(), MAX_PIN_FILE);
    // A read that fills the buffer is refused, so a file of exactly 65536 bytes already counts as
    // too large.
    if (in.gcount() >= MAX_PIN_FILE)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    try {
        Value stored = util::parse_json(text);
        if (!stored.is_object())
            return std::nullopt;
        Pin pin{text_member(stored, "hue_ip"), text_member(stored, "bridge_id"), text_member(stored, "sha256")};
        // An empty bridge_id is let through; only the address and the digest decide.
        if (pin.hue_ip != hue_ip || pin.sha256.empty())
            return std::nullopt;
        return pin;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The file holds a single pin: saving one for another address makes load() return nothing for the
// former.
void BridgePinStore::save(const Pin& pin) const
{
    Value stored = Value::object();
    stored["hue_ip"] = pin.hue_ip;
    stored["bridge_id"] = pin.bridge_id;
    stored["sha256"] = pin.sha256;
    util::write_file_atomically(m_path, util::dump_json(stored), {.mode = 0600u, .flush = {}});
}

bool BridgePinStore::key_changed(const std::string& hue_ip, const std::string& api_key) const
{
    const std::string digest = util::sha256_hex(api_key);
    KeyMemory& memory = key_memory();
    std::lock_guard lock(memory.mutex);
    // An existing entry is left untouched here, so the old digest can still be compared. Keys A,
    // A, B, B for one address give false, false, true, false.
    auto [entry, added] = memory.digests.try_emplace({m_path.string(), hue_ip}, digest);
    if (added)
        return false;
    bool changed = entry->second != digest;
    entry->second = digest;
    return changed;
}

} // namespace corvanta::hue
