/*
 * Creates uniquely named temporary directories and, for the life of an object, swaps HOME for one
 * of them, remembering whether HOME was set before.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace corvanta::testing {

std::filesystem::path make_temp_dir(const std::string& prefix)
{
    auto tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp writes the final name over the six X characters, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed for " + tmpl);
    return std::filesystem::path(buf.data());
}

TempHome::TempHome()
    : m_path(make_temp_dir("corvanta-home-"))
{
    if (const char* old = std::getenv("HOME")) {
        m_had_home = true;
        m_old_home = old;
    }
    ::setenv("HOME", m_path.c_str(), 1);
}

TempHome::~TempHome()
{
    if (m_had_home)
        ::setenv("HOME", m_old_home.c_str(), 1);
    else
        ::unsetenv("HOME");
    // With an error code, remove_all reports failure without throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

} // namespace corvanta::testing
