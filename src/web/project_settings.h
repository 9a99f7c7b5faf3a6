#pragma once
// The web application's configuration for this process: worked out once from
// the environment at start-up (LOG_MODE, the data folder, the folder of the
// shipped files) and read-only afterwards.
//
// What the web layer takes from elsewhere: the interface languages are
// data::LANGUAGE_CHOICES, the accepted upload extensions
// media::ALLOWED_AUDIO_EXTENSIONS and media::ALLOWED_IMAGE_EXTENSIONS. There
// is no signing key to configure: the forgery tokens use a key that each
// process draws for itself (web/csrf.h).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvanta::web {

struct ProjectSettings {
    // True exactly when LOG_MODE is "DEBUG". It never changes what an error
    // page shows.
    bool debug = false;
    // Host names every listener serves besides the addresses of this
    // machine's interfaces (see web/host_check.h).
    std::vector<std::string> allowed_hosts{"127.0.0.1", "localhost"};
    std::string language_code = "en-us";
    std::string time_zone = "UTC";
    std::vector<std::filesystem::path> locale_paths; // <bundle>/locale
    std::string default_charset = "utf-8";
    std::string static_url = "/static/";
    // Where static files are looked for, first hit wins: the shipped
    // "assets/images", then the web application's own "web/static".
    std::vector<std::filesystem::path> staticfiles_dirs;
    std::string media_url = "/media/";
    std::filesystem::path media_root; // <data folder>/media
    // Reads the interface language stored in the settings (empty: none), which
    // wins over the browser's choice; unset reads none. from_environment() reads
    // the settings record.
    std::function<std::string()> stored_language;

    // The settings of this process from the current environment.
    static ProjectSettings from_environment();
};

// Whether LOG_MODE text `log_mode` switches debug on (exact "DEBUG").
bool debug_from_log_mode(const char* log_mode);

} // namespace corvanta::web
