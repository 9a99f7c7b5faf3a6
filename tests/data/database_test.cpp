/*
 * Exercises the data layer's per-thread SQLite connections, nested transactions, save_row and the
 * converters between C++ values and stored text. The database tests build on a fixture that adds a
 * small table t; they write through save_row and read the outcome back with plain SQL, so a wrong
 * write cannot be hidden by the code that made it. One test ends a child process and looks at the
 * database file from the parent. The converter tests need no database and compare input with exact
 * expected text.
 */
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "data/converters.h"
#include "data/data_fixture.h"
#include "data/database.h"
#include "util/process_exit.h"

using namespace corvanta;
using corvanta::testing::FreshDatabaseTest;

namespace {

// Gives each test the table t on top of what the base fixture prepares.
class DatabaseTest : public FreshDatabaseTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the CREATE TABLE below already needs a usable
        // connection.
        FreshDatabaseTest::SetUp();
        data::connection().exec("CREATE TABLE t (\"id\" integer PRIMARY KEY, v text)");
    }
    // Reads v in id order, so that expected lists do not depend on the order of the writes.
    std::vector<std::string> values()
    {
        SQLite::Statement query(data::connection(), "SELECT v FROM t ORDER BY id");
        std::vector<std::string> out;
        while (query.executeStep())
            out.push_back(query.getColumn(0).getString());
        return out;
    }
};

TEST_F(DatabaseTest, connection_runs_with_wal_foreign_keys_and_busy_timeout)
{
    auto& db = data::connection();
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(db.execAndGet("PRAGMA foreign_keys").getInt(), 1);
    EXPECT_EQ(db.execAndGet("PRAGMA busy_timeout").getInt(), data::BUSY_TIMEOUT_MS);
}

TEST_F(DatabaseTest, each_thread_has_its_own_connection)
{
    // Only the addresses are compared. This thread's connection is still open when they are, so an
    // equal pointer would mean that both threads share one object.
    SQLite::Database* mine = &data::connection();
    SQLite::Database* other = nullptr;
    // The join makes it legal to read other afterwards and guarantees that the worker's row was
    // written before values() runs here.
    std::thread([&] {
        other = &data::connection();
        data::save_row("t", std::int64_t{1}, {{"v", std::string("from thread")}});
    }).join();
    EXPECT_NE(mine, other);
    EXPECT_EQ(values(), std::vector<std::string>{"from thread"});
}

TEST_F(DatabaseTest, inner_rollback_keeps_outer_work)
{
    {
        data::Transaction outer;
        data::save_row("t", std::int64_t{1}, {{"v", std::string("outer")}});
        {
            // This level ends without a commit, so row 2 is undone at the closing brace while row
            // 1, written before it began, stays for the outer commit.
            data::Transaction inner;
            data::save_row("t", std::int64_t{2}, {{"v", std::string("inner")}});
        } // not committed
        outer.commit();
    }
    EXPECT_EQ(values(), std::vector<std::string>{"outer"});
    EXPECT_FALSE(data::Transaction::active());
}

TEST_F(DatabaseTest, exception_rolls_everything_back)
{
    try {
        data::Transaction outer;
        data::save_row("t", std::int64_t{1}, {{"v", std::string("a")}});
        data::Transaction inner;
        data::save_row("t", std::int64_t{2}, {{"v", std::string("b")}});
        // An inner commit only hands its work to the outer level. The throw then unwinds outer
        // without a commit, so row 2 disappears along with row 1.
        inner.commit();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(values().empty());
}

TEST_F(DatabaseTest, save_row_updates_then_inserts)
{
    // The result tells insert from update: true when id 1 was new, false when the row was already
    // there and only v changed.
    EXPECT_TRUE(data::save_row("t", std::int64_t{1}, {{"v", std::string("one")}}));
    EXPECT_FALSE(data::save_row("t", std::int64_t{1}, {{"v", std::string("uno")}}));
    EXPECT_THROW(data::save_row("t", std::int64_t{2}, {{"v", std::string("x")}}, data::SaveMode::UpdateOnly),
        data::RowNotFoundError);
    try {
        // With ForceInsert there is no update attempt first, so the existing id 1 breaks the
        // primary key. FAIL() returns from the test rather than throwing, so the catch below
        // cannot swallow it.
        data::save_row("t", std::int64_t{1}, {{"v", std::string("dup")}}, data::SaveMode::ForceInsert);
        FAIL() << "duplicate key accepted";
    } catch (const std::exception& error) {
        EXPECT_TRUE(data::is_constraint_error(error));
    }
    EXPECT_EQ(values(), std::vector<std::string>{"uno"});
}

// Committed work is in the database file itself once the process has ended
// through exit_process, also while another thread still holds an open connection.
TEST_F(DatabaseTest, exit_process_folds_the_log_into_the_database_file)
{
    // The statement runs in a child process, because exit_process ends the process it is called
    // in. The parent only sees what the child left on disk.
    EXPECT_EXIT(
        {
            data::save_row("t", std::int64_t{1}, {{"v", std::string("main")}});
            std::promise<void> saved;
            std::thread([&saved] {
                data::save_row("t", std::int64_t{2}, {{"v", std::string("worker")}});
                // Signalled after save_row has returned; without this wait the process could end
                // before the worker's row exists.
                saved.set_value();
                for (;;) // keeps its connection open until the process ends
                    std::this_thread::sleep_for(std::chrono::hours(1));
            }).detach();
            saved.get_future().wait();
            util::exit_process(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(corvanta::testing::rows_of_file_copy(m_db_path, "SELECT v FROM t ORDER BY id"),
        (std::vector<std::string>{"main", "worker"}));
}

// ---- converters ---------------------------------------------------------------

TEST(Converters, datetimes_are_utc_text_with_optional_microseconds)
{
    // 14:07:09 at +02:00 is 12:07:09 UTC. A value without a fraction is written without one, while
    // 250 microseconds below become the six digits .000250.
    const auto plain = util::Timestamp::parse_iso("2024-03-05T14:07:09+02:00").value();
    EXPECT_EQ(data::datetime_to_db(plain), "2024-03-05 12:07:09");
    const auto fine = util::Timestamp::parse_iso("2024-03-05T12:07:09.000250+00:00").value();
    EXPECT_EQ(data::datetime_to_db(fine), "2024-03-05 12:07:09.000250");
    EXPECT_EQ(data::datetime_from_db("2024-03-05 12:07:09"), plain);
    EXPECT_EQ(data::datetime_from_db("2024-03-05 12:07:09.000250"), fine);
    EXPECT_EQ(data::datetime_from_db("2024-03-05 12:07:09").offset().count(), 0);
    EXPECT_THROW(data::datetime_from_db("yesterday"), std::invalid_argument);
}

TEST(Converters, uuids_are_stored_as_32_lower_case_hex_digits)
{
    // The id differs on each run, so the stored text is checked against hex() and by converting it
    // back.
    const auto id = util::Uuid::v4();
    const auto stored = data::uuid_to_db(id);
    EXPECT_EQ(stored.size(), 32u);
    EXPECT_EQ(stored, id.hex());
    EXPECT_EQ(data::uuid_from_db(stored), id);
    // Dashed upper-case input is normalised as well, so one id has a single stored spelling.
    EXPECT_EQ(data::uuid_to_db("3F2A9C1E-5B7D-4E8F-9A0B-1C2D3E4F5A6B"), "3f2a9c1e5b7d4e8f9a0b1c2d3e4f5a6b");
    EXPECT_EQ(data::uuid_str_from_db("3f2a9c1e5b7d4e8f9a0b1c2d3e4f5a6b"), "3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b");
}

TEST(Converters, decimals_keep_two_places_whatever_the_stored_form)
{
    struct Case {
        data::DbValue stored;
        std::string text;
    };
    // The same amount can arrive as an integer, a float or text. Ties go to the even hundredth:
    // 0.125 is 12.5 hundredths and becomes 12, 0.135 is 13.5 and becomes 14.
    const std::vector<Case> cases{
        {std::int64_t{1}, "1.00"},
        {0.25, "0.25"},
        {1.1, "1.10"},
        {std::string("1.00"), "1.00"},
        {std::string("-0.5"), "-0.50"},
        {std::string("0.125"), "0.12"}, // half to even
        {std::string("0.135"), "0.14"},
        {std::string("1e2"), "100.00"},
        {std::string("0.001"), "0.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(data::decimal_from_db(c.stored).str(), c.text) << c.text;
    // Decimal2 is built from hundredths, so 25 means 0.25.
    EXPECT_EQ(data::decimal_to_db(data::Decimal2{25}), "0.25");
    EXPECT_THROW(data::Decimal2::parse("1.2.3"), std::invalid_argument);
    EXPECT_THROW(data::Decimal2::parse(""), std::invalid_argument);
}

TEST(Converters, json_and_ip_addresses)
{
    EXPECT_FALSE(data::json_to_db(std::nullopt));
    // The stored text keeps the key order, puts a space after commas and colons, and escapes
    // non-ASCII characters.
    EXPECT_EQ(data::json_to_db(util::Value::parse(R"({"b": [1, "ä"], "a": null})")).value(),
        R"({"b": [1, "\u00e4"], "a": null})");
    EXPECT_EQ(data::json_from_db(std::string("[1, 2.0]")).value().dump(), "[1,2.0]");
    EXPECT_FALSE(data::json_from_db(data::DbValue{}));

    // An empty string and an absent address both give no value instead of an empty text.
    EXPECT_FALSE(data::ip_to_db(std::string("")));
    EXPECT_FALSE(data::ip_to_db(std::nullopt));
    EXPECT_EQ(data::ip_to_db(std::string("192.168.1.20")).value(), "192.168.1.20");
    // IPv6 is shortened to its canonical form: lower case, no leading zeros, and the run of zero
    // groups written as two colons.
    EXPECT_EQ(data::ip_to_db(std::string("2001:0DB8:0000:0000:0000:0000:0000:0001")).value(), "2001:db8::1");

    struct Case {
        const char* text;
        bool valid;
    };
    // Refused are an octet above 255, a leading zero, a missing octet, a host name and empty text.
    for (const auto& c : std::vector<Case>{{"192.168.1.20", true}, {"::1", true}, {"fe80::1:2", true},
             {"256.1.1.1", false}, {"01.2.3.4", false}, {"1.2.3", false}, {"hue.local", false}, {"", false}})
        EXPECT_EQ(data::is_valid_ipv46_address(c.text), c.valid) << c.text;
}

} // namespace
