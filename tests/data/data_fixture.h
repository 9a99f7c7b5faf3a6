#pragma once
// A test whose every case works on its own fresh database file in a fresh folder.
#include <filesystem>

#include <gtest/gtest.h>

#include "data/database.h"
#include "data/schema.h"
#include "support/fake_clock.h"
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

// A fresh, migrated database whose records are stamped by a fake clock.
class MigratedDatabaseTest : public FreshDatabaseTest {
protected:
    void SetUp() override
    {
        FreshDatabaseTest::SetUp();
        data::schema::migrate();
        data::set_record_clock(&m_clock);
    }
    void TearDown() override
    {
        data::set_record_clock(nullptr);
        FreshDatabaseTest::TearDown();
    }

    FakeClock m_clock;
};

} // namespace corvanta::testing
