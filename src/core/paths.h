#pragma once
// Path questions answered afresh at every call: whether the database exists and
// where the files shipped with the program lie.
#include <filesystem>
#include <string>

namespace corvanta::core {

// Whether anything exists at DB_PATH(); nothing is opened or created.
bool database_exists();

// The folder that holds what ships with the program ("assets", web templates …):
// the CORVANTA_BUNDLE_PATH environment variable when set and not empty (tests and
// development runs), otherwise the folder of the running executable.
std::filesystem::path get_bundle_base_path();

// get_bundle_base_path() joined with relative_path (an absolute path stays as it is).
std::filesystem::path get_resource_path(const std::filesystem::path& relative_path);

} // namespace corvanta::core
