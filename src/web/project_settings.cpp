/*
 * Fills the process settings from LOG_MODE and the resource and media paths, leaving the other
 * fields at their defaults.
 */
#include "web/project_settings.h"

#include <cstdlib>
#include <cstring>

#include "core/paths.h"
#include "data/media_storage.h"
#include "web/i18n/request_language.h"

namespace corvanta::web {

bool debug_from_log_mode(const char* log_mode)
{
    // getenv() answers null for an unset variable, which strcmp() must not receive.
    return log_mode != nullptr && std::strcmp(log_mode, "DEBUG") == 0;
}

ProjectSettings ProjectSettings::from_environment()
{
    ProjectSettings settings;
    settings.debug = debug_from_log_mode(std::getenv("LOG_MODE"));
    settings.locale_paths = {core::get_resource_path("locale")};
    settings.staticfiles_dirs = {core::get_resource_path("assets") / "images", core::get_resource_path("web") / "static"};
    settings.media_root = data::media_root();
    // The function itself is stored, so the language is looked up at each call.
    settings.stored_language = i18n::stored_interface_language;
    return settings;
}

} // namespace corvanta::web
