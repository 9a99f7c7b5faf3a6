#include "core/app_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#ifndef CORVANTA_DEFAULT_WEBSITE_URL
#define CORVANTA_DEFAULT_WEBSITE_URL "https://www.tarnwick.example"
#endif
#ifndef CORVANTA_DEFAULT_RULES_PACK_KEY
#define CORVANTA_DEFAULT_RULES_PACK_KEY "Nsm6nyaNqbwm1kp9Q-pulEHHKaZBoomf7kVQ-A9_d3c="
#endif

namespace corvanta::core {

namespace {

// As the shell expands "~": HOME when set (an empty one stands for "/"),
// otherwise the home folder of the user's account.
std::filesystem::path home_folder()
{
    if (const char* home = std::getenv("HOME"))
        return *home ? home : "/";
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && *found->pw_dir)
        return found->pw_dir;
    return "/";
}

} // namespace

AppInfo AppInfo::from_environment()
{
    AppInfo info;
    // An empty WEBSITE_URL counts as set.
    if (const char* url = std::getenv("WEBSITE_URL"))
        info.website_url = url;
    else
        info.website_url = CORVANTA_DEFAULT_WEBSITE_URL;
    while (!info.website_url.empty() && info.website_url.back() == '/')
        info.website_url.pop_back();
    info.client_assets_catalog_url = info.website_url + "/corvanta/asset-catalog/";
    info.usage_data_url = info.website_url + "/api/usage/report/";
    info.latest_release_url = info.website_url + "/downloads/latest.json";

    info.backend_path = home_folder() / ".config" / APP_NAME;
    info.db_path = info.backend_path / "db.sqlite3";

    // The rules-pack key is the same for every installation; it can be replaced
    // through the environment so that it never has to live only in the binary.
    if (const char* key = std::getenv("RULES_PACK_KEY"); key && *key)
        info.rules_pack_key = key;
    else
        info.rules_pack_key = CORVANTA_DEFAULT_RULES_PACK_KEY;
    return info;
}

const AppInfo& app_info()
{
    static const AppInfo* info = new AppInfo(AppInfo::from_environment());
    return *info;
}

} // namespace corvanta::core
