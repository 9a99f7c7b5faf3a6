/*
 * Serves the stored settings through one shared object: most helpers read a cached masked mapping,
 * while credentials are read afresh at each request. The mutex covers the flags and the cache;
 * rows are read after it is released. Reads whose result is to be kept note m_generation
 * beforehand, and the result is stored only if refresh_settings has not raised it since. Without a
 * database the mappings are null, and the typed helpers answer none, false or an empty list.
 */
#include "devices/settings_accessor.h"

#include <exception>
#include <filesystem>
#include <string_view>

#include "data/app_settings.h"
#include "data/database.h"
#include "util/console.h"
#include "util/value.h"

namespace corvanta::devices {

using events::DeviceTypes;

namespace {

// Whether anything exists at the database path the data layer opens.
bool database_file_exists()
{
    // With the error code, a file system error while checking counts as "no database" instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::exists(data::database_path(), ec);
}

// Reads only a flag: the credentials stay sealed.
bool row_is_configured()
{
    // A missing row means not configured.
    auto row = data::AppSettings::find(data::Credentials::KeepSealed);
    return row && row->has_completed_initial_settings;
}

// Strict test for the feature switches: a missing key, null, the number 1 or the text "true" all
// count as off.
bool is_true(const nlohmann::ordered_json& mapping, std::string_view key)
{
    auto it = mapping.find(key);
    return it != mapping.end() && it->is_boolean() && it->get<bool>();
}

// Looser than is_true: any value that util::truthy accepts counts, not just a boolean.
bool truthy_key(const nlohmann::ordered_json& mapping, std::string_view key)
{
    auto it = mapping.find(key);
    return it != mapping.end() && util::truthy(*it);
}

// JSON null and other non-text values give none, but an empty text is returned as it is.
std::optional<std::string> text_or_none(const nlohmann::ordered_json& mapping, std::string_view key)
{
    auto it = mapping.find(key);
    if (it == mapping.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Callers test this before they dereference a mapping, as it covers the null pointer too.
bool empty_mapping(const SettingsAccessor::Mapping& mapping) { return !mapping || mapping->empty(); }

} // namespace

SettingsAccessor& SettingsAccessor::instance()
{
    // Never destroyed: readers on background threads may outlive static destruction.
    static SettingsAccessor* shared = nullptr;
    static std::mutex shared_mutex;
    std::lock_guard lock(shared_mutex);
    // If the constructor throws, the pointer stays null and the next call tries again. Later calls
    // repeat the initialisation only while it has not succeeded.
    if (!shared)
        shared = new SettingsAccessor();
    else
        shared->initialise_if_needed();
    return *shared;
}

SettingsAccessor::SettingsAccessor() { initialise_if_needed(); }

void SettingsAccessor::initialise_if_needed()
{
    std::uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        if (m_initialized)
            return;
        // Looked up again on each attempt, so a database created after the first call is noticed.
        m_db_exists = database_file_exists();
        ensure_initialized_locked();
        if (!m_initialized) {
            m_is_configured = false;
            return;
        }
        generation = m_generation;
    }
    // Read with the mutex released, so is_configured() callers do not wait for the database.
    const bool configured = row_is_configured();
    std::lock_guard lock(m_mutex);
    // A refresh that ran during the read has raised the number, and its own answer must not be
    // overwritten by this older one.
    if (m_generation == generation)
        m_is_configured = configured;
}

// The caller must hold m_mutex. Returning normally does not mean ready: without a database file
// m_initialized stays false, so callers check it afterwards.
void SettingsAccessor::ensure_initialized_locked()
{
    if (m_initialized || !m_db_exists)
        return;
    // Opening this thread's connection is the readiness check; a failure
    // propagates and leaves the accessor uninitialised.
    data::connection();
    m_initialized = true;
}

std::string SettingsAccessor::get_startup_page()
{
    bool initialized;
    {
        std::lock_guard lock(m_mutex);
        ensure_initialized_locked();
        initialized = m_initialized;
    }
    // The row is read anew here instead of using m_is_configured, so a setup completed since the
    // last refresh already leads to the dashboard.
    return initialized && row_is_configured() ? "dashboard" : "settings_overview";
}

bool SettingsAccessor::is_configured() const
{
    std::lock_guard lock(m_mutex);
    return m_is_configured;
}

SettingsAccessor::Mapping SettingsAccessor::read_mapping(bool include_sensitive)
{
    // The masked mapping is read without opening the credentials: it never
    // waits for the credential store.
    const auto credentials = include_sensitive ? data::Credentials::Open : data::Credentials::KeepSealed;
    return std::make_shared<const nlohmann::ordered_json>(
        data::AppSettings::load(credentials).to_dict(include_sensitive));
}

SettingsAccessor::Mapping SettingsAccessor::get_non_sensitive_settings()
{
    std::uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        // The flag is tested rather than the pointer, because null is itself a valid cached
        // answer.
        if (m_cache_filled)
            return m_cache;
        ensure_initialized_locked();
        if (!m_initialized) {
            // The absence of a database is cached too: later calls return null until
            // refresh_settings clears the flag.
            m_cache = nullptr;
            m_cache_filled = true;
            return nullptr;
        }
        generation = m_generation;
    }
    // Read without the lock; the first reader to finish fills the cache, and a
    // refresh in the meantime makes the answer one that is not kept.
    Mapping mapping = read_mapping(false);
    std::lock_guard lock(m_mutex);
    // For example, a read that started at generation 4 and ends after a refresh made it 5 may hold
    // old values: this caller gets them, but the cache does not.
    if (m_generation != generation)
        return mapping;
    if (!m_cache_filled) {
        m_cache = mapping;
        m_cache_filled = true;
    }
    // When several readers raced, those still at the current generation return the mapping of the
    // first to finish and drop their own.
    return m_cache;
}

// The result is not cached, so each call opens the credentials again and may have to wait for the
// credential store.
SettingsAccessor::Mapping SettingsAccessor::get_sensitive_settings()
{
    {
        std::lock_guard lock(m_mutex);
        ensure_initialized_locked();
        if (!m_initialized)
            return nullptr;
    }
    return read_mapping(true);
}

void SettingsAccessor::refresh_settings()
{
    std::uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        // Clearing the flag makes the next call repeat the readiness check. If that throws, the
        // cache and the generation stay as they were.
        m_initialized = false;
        ensure_initialized_locked();
        // A running transaction depends on its connection, so the connection is closed only
        // outside one.
        if (!data::Transaction::active())
            data::close_connection();
        m_db_exists = database_file_exists();
        m_cache.reset();
        m_cache_filled = false;
        // Raised under the same lock that empties the cache, so a reader already under way cannot
        // put its old mapping back.
        generation = ++m_generation;
    }
    // A failed read is logged and counts as not configured; it does not reach the caller.
    bool configured = false;
    try {
        configured = row_is_configured();
    } catch (const std::exception& error) {
        util::console_line(std::string("Error refreshing settings: ") + error.what());
    }
    std::lock_guard lock(m_mutex);
    if (m_generation == generation) // a later refresh has the newer answer
        m_is_configured = configured;
}

bool SettingsAccessor::is_stay_awake_enabled()
{
    Mapping mapping = get_non_sensitive_settings();
    return !empty_mapping(mapping) && truthy_key(*mapping, "stay_awake");
}

std::optional<HueConfig> SettingsAccessor::get_hue_config()
{
    Mapping mapping = get_non_sensitive_settings();
    // Checked on the masked mapping first, so a disabled Hue integration does not cause the
    // credentials to be opened.
    if (empty_mapping(mapping) || !is_true(*mapping, "hue_enabled"))
        return std::nullopt;
    Mapping sensitive = get_sensitive_settings();
    HueConfig config;
    config.ip = text_or_none(*mapping, "hue_ip");
    if (!empty_mapping(sensitive))
        config.api_key = text_or_none(*sensitive, "hue_api_key");
    // A returned config means enabled, not complete: the address and the key may each be none.
    return config;
}

std::optional<AwairConfig> SettingsAccessor::get_awair_config()
{
    Mapping mapping = get_non_sensitive_settings();
    // As for Hue, the switch is tested before the credentials are opened.
    if (empty_mapping(mapping) || !is_true(*mapping, "awair_enabled"))
        return std::nullopt;
    Mapping sensitive = get_sensitive_settings();
    AwairConfig config;
    if (!empty_mapping(sensitive))
        config.awair_api_key = text_or_none(*sensitive, "awair_api_key");
    return config;
}

std::vector<DeviceTypes> SettingsAccessor::get_enabled_device_types()
{
    std::vector<DeviceTypes> kinds;
    Mapping mapping = get_non_sensitive_settings();
    if (empty_mapping(mapping))
        return kinds;
    // The result follows the order of this table, not that of the settings: with only
    // "sound_enabled" and "hue_enabled" true it is HUE, then AUDIO_MANAGER. A kind without a row
    // here is not reported.
    static constexpr std::pair<std::string_view, DeviceTypes> SWITCHES[] = {
        {"hue_enabled", DeviceTypes::HUE},
        {"divoom_enabled", DeviceTypes::PIXOO},
        {"awair_enabled", DeviceTypes::AWAIR},
        {"keycontroller_enabled", DeviceTypes::KEYBOARD},
        {"sound_enabled", DeviceTypes::AUDIO_MANAGER},
    };
    for (const auto& [key, kind] : SWITCHES)
        if (is_true(*mapping, key))
            kinds.push_back(kind);
    return kinds;
}

} // namespace corvanta::devices
