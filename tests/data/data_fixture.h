#pragma once
// A test whose every case works on its own fresh database file in a fresh folder.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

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

// The first column of `sql`'s rows, as text, read from a copy of the database
// file `db` alone (without its -wal and -shm files), as a backup copy would be.
inline std::vector<std::string> rows_of_file_copy(const std::filesystem::path& db, const std::string& sql)
{
    const auto dir = make_temp_dir("corvanta-copy-");
    const auto copy = dir / "db.sqlite3";
    std::filesystem::copy_file(db, copy);
    std::vector<std::string> rows;
    {
        SQLite::Database opened(copy.string(), SQLite::OPEN_READWRITE);
        SQLite::Statement query(opened, sql);
        while (query.executeStep())
            rows.push_back(query.getColumn(0).getString());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rows;
}

} // namespace corvanta::testing
