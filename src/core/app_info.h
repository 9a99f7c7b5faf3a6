#pragma once
// The program's fixed identity and its places on disk and on the web. Computed
// once, on first use, from the environment of that moment; read-only afterwards.
#include <filesystem>
#include <string>

namespace corvanta::core {

inline constexpr const char* APP_NAME = "Tarnwick Corvanta";
inline constexpr const char* VERSION = "0.0.30";

struct AppInfo {
    std::string website_url;               // WEBSITE_URL without trailing "/"
    std::string client_assets_catalog_url; // + "/corvanta/asset-catalog/"
    std::string usage_data_url;            // + "/api/usage/report/"
    std::string latest_release_url;        // + "/downloads/latest.json"
    std::filesystem::path backend_path;    // ~/.config/Tarnwick Corvanta
    std::filesystem::path db_path;         // backend_path / "db.sqlite3"
    std::string rules_pack_key;            // Fernet key of rules packs (never logged)

    // Works the values out from the current environment (used by app_info() once;
    // tests call it directly to check the derivations).
    static AppInfo from_environment();
};

// The process-wide values, computed on the first call.
const AppInfo& app_info();

// Shorthands for the process-wide values.
inline const std::string& WEBSITE_URL() { return app_info().website_url; }
inline const std::filesystem::path& BACKEND_PATH() { return app_info().backend_path; }
inline const std::filesystem::path& DB_PATH() { return app_info().db_path; }
inline const std::string& RULES_PACK_KEY() { return app_info().rules_pack_key; }

} // namespace corvanta::core
