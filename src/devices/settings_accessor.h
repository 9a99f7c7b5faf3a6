#pragma once
// SettingsAccessor: the one way code outside the web layer reads the user's
// settings record (data::AppSettings). It answers plain values and mappings,
// keeps the non-sensitive settings mapping in a one-entry cache that
// refresh_settings() clears, and answers fixed defaults (no settings, nothing
// enabled, the "settings_overview" start page) while the database file is
// missing or cannot be opened. It never changes a setting; the only write it
// can cause is the creation of the settings row with its defaults by
// AppSettings::load() on a mapping read.
//
// "Initialised" means: the database file existed at the last test and the
// calling thread could open its connection to it. The data layer needs no
// framework set-up of its own; opening the connection is the readiness check,
// and its failure reaches the caller (the next read tries again).
//
// Threads: every operation may be called from any thread. One mutex guards the
// flags and the cache and is never held while the settings row is read, so no
// reader waits for another's database read or for the credential store. A
// reader gets either the whole mapping from before a concurrent refresh or the
// whole mapping from after it. The cached mapping is shared, immutable, between
// all readers. Database reads run over the calling thread's own connection; a
// refresh closes only the refreshing thread's.
//
// Only get_sensitive_settings() (and so get_hue_config(), get_awair_config())
// opens the sealed credentials; every other read leaves them sealed and never
// needs the sealing key.
//
// One shared instance per process (instance()); tests may build their own.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/device_kinds.h"

namespace corvanta::devices {

// The Hue part of the settings, for the device registry.
struct HueConfig {
    std::optional<std::string> ip;      // "ip": the bridge address, none when empty
    std::optional<std::string> api_key; // "api_key": the opened application key
};

// The Awair part of the settings, for the device registry.
struct AwairConfig {
    std::optional<std::string> awair_api_key; // "awair_api_key": the opened token
};

class SettingsAccessor {
public:
    using Mapping = std::shared_ptr<const nlohmann::ordered_json>;

    // The process's shared accessor, created on the first call. Every call
    // that finds it uninitialised tests the database again and recomputes
    // is_configured(), as a construction would.
    static SettingsAccessor& instance();

    // A separate accessor, initialised as instance() initialises the shared one.
    SettingsAccessor();
    SettingsAccessor(const SettingsAccessor&) = delete;
    SettingsAccessor& operator=(const SettingsAccessor&) = delete;

    // "dashboard" when initialised and row 1 exists with
    // has_completed_initial_settings; else "settings_overview". Reads the row
    // every time (never creates it); uses neither the cache nor is_configured().
    std::string get_startup_page();

    // Whether the settings row existed with has_completed_initial_settings at
    // the last construction or refresh; false while not initialised.
    bool is_configured() const;

    // AppSettings::to_dict() with the credentials masked, read once (creating
    // row 1 when missing; the credentials are not opened) and cached until
    // refresh_settings(); null while not initialised — and that null is cached
    // too. Database errors propagate.
    Mapping get_non_sensitive_settings();
    // The same with the credentials opened; never cached.
    Mapping get_sensitive_settings();

    // Re-reads the state after the settings were saved: uninitialise, try to
    // initialise (judged by the previous file test), close this thread's
    // connection, test the file again, clear the cache, recompute
    // is_configured(). A failing row read prints "Error refreshing settings: "
    // and the error, leaves is_configured() false and raises nothing.
    void refresh_settings();

    // The truth of "stay_awake" (missing: false); false without settings.
    bool is_stay_awake_enabled();
    // None unless "hue_enabled" is true; then the address and the opened key.
    std::optional<HueConfig> get_hue_config();
    // None unless "awair_enabled" is true; then the opened token.
    std::optional<AwairConfig> get_awair_config();
    // HUE, PIXOO, AWAIR, KEYBOARD, AUDIO_MANAGER, in this order, for each of
    // hue_enabled, divoom_enabled, awair_enabled, keycontroller_enabled and
    // sound_enabled that is true; empty without settings.
    std::vector<events::DeviceTypes> get_enabled_device_types();

private:
    // The construction step: only when not initialised.
    void initialise_if_needed();
    // Requires m_mutex held.
    void ensure_initialized_locked();
    Mapping read_mapping(bool include_sensitive);

    mutable std::mutex m_mutex;
    bool m_initialized = false;
    bool m_db_exists = false;
    bool m_is_configured = false;
    bool m_cache_filled = false;
    Mapping m_cache;
    std::uint64_t m_generation = 0; // counts refreshes: a read begun before one is not cached
};

} // namespace corvanta::devices
