#pragma once
// A test whose every case works on its own fresh database file in a fresh folder.
#include <filesystem>

#include <gtest/gtest.h>

#include "data/database.h"
#include "support/temp_home.h"

namespace corvanta::testing {

class FreshDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = make_temp_dir("corvanta-db-");
        m_db_path = m_dir / "db.sqlite3";
        data::set_database_path(m_db_path);
    }
    void TearDown() override
    {
        data::close_connection();
        data::set_database_path(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::filesystem::path m_dir;
    std::filesystem::path m_db_path;
};

} // namespace corvanta::testing
