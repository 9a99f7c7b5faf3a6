/*
 * Gives each test its own database and media folder: SetUp points the storage code at a folder
 * under the test's directory and then creates the tables, and TearDown takes the settings back.
 * Those settings outlive the test object, so a derived fixture has to call both methods.
 */
#pragma once
// A fresh, migrated database with its own media folder, and small file helpers.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "data/database.h"
#include "data/media_records.h"
#include "data/media_storage.h"
#include "data/schema.h"
#include "data/data_fixture.h"

namespace corvanta::testing {

class MediaDatabaseTest : public FreshDatabaseTest {
protected:
    void SetUp() override
    {
        FreshDatabaseTest::SetUp();
        m_media = m_dir / "media";
        data::set_media_root(m_media);
        data::schema::migrate();
    }
    void TearDown() override
    {
        // Cleared although SetUp installs no reader, because a test may have done so.
        data::set_duration_reader({});
        data::set_media_root(std::nullopt);
        FreshDatabaseTest::TearDown();
    }

    static std::string read_file(const std::filesystem::path& path)
    {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write_file(const std::filesystem::path& path, const std::string& content)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    std::filesystem::path m_media;
};

} // namespace corvanta::testing
