#pragma once
// Points HOME at a fresh temporary folder for the life of the object and removes
// the folder afterwards. Every test binary already runs with such a HOME (see
// test_main.cpp); use TempHome in a test that needs an empty one of its own.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace corvanta::testing {

std::filesystem::path make_temp_dir(const std::string& prefix);

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::string m_old_home;
    bool m_had_home = false;
};

// A fixture whose every test sees its own empty HOME.
class TempHomeTest : public ::testing::Test {
protected:
    TempHome m_home;
};

} // namespace corvanta::testing
