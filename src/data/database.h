#pragma once
// The connection layer. Every thread has its own SQLite connection to the
// program's database (DB_PATH unless a test points it elsewhere), opened on the
// thread's first use with WAL journaling, a busy timeout and foreign-key checks
// on. Connections are never shared between threads; a connection inherited
// through fork() is abandoned (never used or closed) and the child opens its own.
//
// Transaction nests: the outermost one on a thread is BEGIN IMMEDIATE … COMMIT,
// inner ones are savepoints. A Transaction that is destroyed without commit()
// rolls back its part (exceptions therefore roll back). Work outside the
// database (removing files, say) is tied to a transaction level with on_commit
// and on_rollback, so it follows the fate of the rows it belongs to.
//
// At process end (util::exit_process) the exiting thread's connection is
// closed and the write-ahead log folded into the database file, so the file
// alone holds every committed change.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace SQLite {
class Database;
}

namespace corvanta::core {
class Clock;
}

namespace corvanta::data {

// The clock whose utc_now() stamps created/updated times of records: the
// system clock unless a test installs another (nullptr: back to the system clock).
const core::Clock& record_clock();
void set_record_clock(const core::Clock* clock);

// The file connections are opened on: the override when set, else core::DB_PATH().
std::filesystem::path database_path();

// Test seam: points every connection opened from now on at `path` (nullopt:
// back to DB_PATH). Connections already open are reopened at their next use.
void set_database_path(std::optional<std::filesystem::path> path);

// The calling thread's connection, opened on first use. The file is created
// when missing (its folder must exist). Throws SQLite::Exception on failure.
SQLite::Database& connection();

// Closes the calling thread's connection, if open (its next use reopens it).
// Must not be called inside a Transaction.
void close_connection();

// Milliseconds a connection waits for another connection's write lock.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

// Folds the write-ahead log into the database file and empties it
// (PRAGMA wal_checkpoint(TRUNCATE)) on a connection of its own, waiting at
// most BUSY_TIMEOUT_MS for other connections' transactions. Returns whether
// every committed change is now in the file; false also when the file cannot
// be opened. Never throws. Callable from any thread outside a Transaction (it
// would wait out the timeout for the calling thread's own write lock).
bool checkpoint_database();

class Transaction {
public:
    // Begins a transaction (or a savepoint when one is already open on this thread).
    Transaction();
    // Rolls back unless committed; never throws.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Commits (or releases the savepoint). Throws on failure, for instance a
    // deferred foreign-key violation; the transaction is then rolled back.
    void commit();

    // Whether the calling thread is inside a Transaction.
    static bool active();

    // Runs `action` on this thread once the outermost transaction commits; at
    // once when none is open. Dropped when the innermost open level, or any
    // level it is handed up to by an inner commit, rolls back.
    static void on_commit(std::function<void()> action);
    // Runs `action` on this thread when the innermost open level rolls back (or
    // a level it is handed up to does); dropped when the outermost commits or
    // when no transaction is open. Rollback actions run latest first, after the
    // database part has rolled back.
    // Actions of both kinds must not throw (an exception is swallowed).
    static void on_rollback(std::function<void()> action);

private:
    int m_depth = 0; // 1 for the outermost
    bool m_done = false;
};

// A value as the engine stores it: NULL, integer, real or text.
using DbValue = std::variant<std::monostate, std::int64_t, double, std::string>;

inline bool is_null(const DbValue& value) { return std::holds_alternative<std::monostate>(value); }
inline DbValue db_text(const std::optional<std::string>& text)
{
    return text ? DbValue{*text} : DbValue{};
}

struct ColumnValue {
    std::string_view column;
    DbValue value;
};

enum class SaveMode {
    UpdateOrInsert, // update the row with the key; insert it when no row was updated
    ForceInsert,    // insert only (a taken key is a constraint error)
    UpdateOnly,     // update only; no row with the key is an error
};

// Raised by save_row in UpdateOnly mode when no row has the key.
class RowNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes one row of `table` keyed by the column "id" = `key`: `columns` are the
// non-key columns to write (all of them for an insert). Runs in its own
// Transaction (a savepoint inside an open one). Returns true when it inserted.
// Table and column names come from the program, never from input; every value is bound.
bool save_row(std::string_view table, const DbValue& key, const std::vector<ColumnValue>& columns,
    SaveMode mode = SaveMode::UpdateOrInsert);

// Whether `error` is the engine's refusal of a NOT NULL, UNIQUE, CHECK or
// foreign-key rule.
bool is_constraint_error(const std::exception& error);

} // namespace corvanta::data
