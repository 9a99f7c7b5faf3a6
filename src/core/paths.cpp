/*
 * Locates the database and the shipped files from the environment and the file system, keeping no
 * state between calls.
 */
#include "core/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/app_info.h"

namespace corvanta::core {

bool database_exists()
{
    std::error_code ec;
    bool found = std::filesystem::exists(DB_PATH(), ec);
    return found && !ec;
}

std::filesystem::path get_bundle_base_path()
{
    if (const char* bundle = std::getenv("CORVANTA_BUNDLE_PATH"); bundle && *bundle)
        return bundle;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the working directory serves instead; should that fail too, the
    // path is empty.
    if (ec)
        return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path get_resource_path(const std::filesystem::path& relative_path)
{
    return get_bundle_base_path() / relative_path;
}

} // namespace corvanta::core
