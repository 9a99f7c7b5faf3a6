#pragma once
// The certificate pin of the paired Hue bridge, kept in a small JSON file
// beside the settings database ({"hue_ip", "bridge_id", "sha256"}). The key
// registration takes the pin when none is stored for the address, and stores
// the certificate it saw when the bridge hands out a key (pairing again); a
// device build pins the first certificate it accepts when none is stored.
//
// Pairing again also shows as a new key for the same address: the store
// remembers, for this process only and as a digest, the key each address was
// last built with, so a build with another key starts without the old pin
// and its first accepted certificate replaces it.
//
// Thread-safe; a missing or unreadable file holds no pin.
#include <filesystem>
#include <optional>
#include <string>

namespace corvanta::hue {

class BridgePinStore {
public:
    struct Pin {
        std::string hue_ip;
        std::string bridge_id; // lower-case
        std::string sha256;
    };

    // The file "hue_bridge_pin.json" in the settings database's folder.
    static std::filesystem::path default_path();

    explicit BridgePinStore(std::filesystem::path path = default_path());

    // The stored pin for `hue_ip`; nothing when none is stored or it belongs
    // to another address (a bridge at a new address is paired afresh).
    std::optional<Pin> load(const std::string& hue_ip) const;
    // Replaces the stored pin. A failed write is logged by the caller.
    void save(const Pin& pin) const;

    // Notes that the bridge at `hue_ip` is now used with `api_key`. True when
    // this process used another key there before (the user paired again).
    bool key_changed(const std::string& hue_ip, const std::string& api_key) const;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace corvanta::hue
