#include "data/database.h"

#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "core/app_info.h"
#include "core/clock.h"
#include "core/logger.h"
#include "data/converters.h"
#include "util/process_exit.h"

namespace corvanta::data {

namespace {

std::mutex g_path_mutex;
std::optional<std::filesystem::path> g_path_override;
std::atomic<std::uint64_t> g_generation{1};

// The actions tied to one open transaction level.
struct Level {
    std::vector<std::function<void()>> on_commit;
    std::vector<std::function<void()>> on_rollback;
};

struct ThreadConnection {
    std::unique_ptr<SQLite::Database> db;
    std::uint64_t generation = 0;
    pid_t pid = 0;
    int depth = 0;
    std::vector<Level> levels; // one per open level, outermost first

    ~ThreadConnection()
    {
        // A connection inherited through fork() belongs to the parent: closing
        // it here could checkpoint or remove the parent's WAL files.
        if (db && pid != ::getpid())
            (void)db.release();
    }
};

thread_local ThreadConnection t_conn;

std::atomic<const core::Clock*> g_record_clock{nullptr};

void abandon_if_forked()
{
    if (t_conn.db && t_conn.pid != ::getpid()) {
        (void)t_conn.db.release();
        t_conn.depth = 0;
        t_conn.levels.clear(); // the parent's work, not this process's
    }
}

// Takes the actions of level `depth` (1 for the outermost) off the thread's
// stack, with every level above it; empty when it is gone already.
Level take_level(int depth)
{
    Level level;
    const auto index = static_cast<std::size_t>(depth - 1);
    if (t_conn.levels.size() > index) {
        level = std::move(t_conn.levels[index]);
        t_conn.levels.resize(index);
    }
    return level;
}

void run_all(std::vector<std::function<void()>>& actions)
{
    for (auto& action : actions) {
        try {
            action();
        } catch (...) {
            // Actions must not throw; one that does cannot undo the transaction.
        }
    }
}

// The exit hook: the exiting thread's connection is rolled back and closed,
// then the log is folded into the file. Other threads' connections are left
// open (they may be in use); once idle they hold no lock that stops the fold.
void finish_database_at_exit()
{
    if (t_conn.db && t_conn.pid == ::getpid()) {
        try {
            if (!sqlite3_get_autocommit(t_conn.db->getHandle()))
                t_conn.db->exec("ROLLBACK");
        } catch (...) {
        }
        t_conn.depth = 0;
        t_conn.levels.clear();
        t_conn.db.reset();
    }
    if (!checkpoint_database()) {
        core::get_logger("app")->warn("Could not fold the write-ahead log into the database file");
        core::flush_logs();
    }
}

std::once_flag g_exit_hook_once;

} // namespace

const core::Clock& record_clock()
{
    const auto* clock = g_record_clock.load();
    return clock ? *clock : core::SystemClock::instance();
}

void set_record_clock(const core::Clock* clock) { g_record_clock.store(clock); }

std::filesystem::path database_path()
{
    std::lock_guard lock(g_path_mutex);
    if (g_path_override)
        return *g_path_override;
    return core::DB_PATH();
}

void set_database_path(std::optional<std::filesystem::path> path)
{
    {
        std::lock_guard lock(g_path_mutex);
        g_path_override = std::move(path);
    }
    g_generation.fetch_add(1);
}

SQLite::Database& connection()
{
    abandon_if_forked();
    const auto generation = g_generation.load();
    if (t_conn.db && t_conn.generation != generation && t_conn.depth == 0)
        t_conn.db.reset();
    if (!t_conn.db) {
        auto db = std::make_unique<SQLite::Database>(
            database_path().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, BUSY_TIMEOUT_MS);
        db->exec("PRAGMA journal_mode=WAL");
        db->exec("PRAGMA foreign_keys=ON");
        t_conn.db = std::move(db);
        t_conn.generation = generation;
        t_conn.pid = ::getpid();
        t_conn.depth = 0;
        t_conn.levels.clear();
        std::call_once(g_exit_hook_once, [] { util::register_exit_flush(finish_database_at_exit); });
    }
    return *t_conn.db;
}

bool checkpoint_database()
{
    try {
        SQLite::Database db(database_path().string(), SQLite::OPEN_READWRITE, BUSY_TIMEOUT_MS);
        SQLite::Statement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        // One row: busy flag, log pages, pages folded in (-1, -1 outside WAL mode).
        return checkpoint.executeStep() && checkpoint.getColumn(0).getInt() == 0;
    } catch (...) {
        return false;
    }
}

void close_connection()
{
    abandon_if_forked();
    if (t_conn.depth == 0)
        t_conn.db.reset();
}

Transaction::Transaction()
{
    auto& db = connection();
    const int depth = t_conn.depth + 1;
    if (depth == 1)
        db.exec("BEGIN IMMEDIATE");
    else
        db.exec("SAVEPOINT sp_" + std::to_string(depth));
    t_conn.depth = depth;
    t_conn.levels.resize(static_cast<std::size_t>(depth));
    m_depth = depth;
}

Transaction::~Transaction()
{
    if (m_done)
        return;
    m_done = true;
    t_conn.depth = m_depth - 1;
    if (!t_conn.db || t_conn.pid != ::getpid())
        return;
    auto level = take_level(m_depth);
    sqlite3* handle = t_conn.db->getHandle();
    // When the engine has already rolled the whole transaction back there is
    // nothing left to roll back, but the level's actions still run.
    if (!sqlite3_get_autocommit(handle)) {
        try {
            if (m_depth == 1) {
                t_conn.db->exec("ROLLBACK");
            } else {
                const std::string name = "sp_" + std::to_string(m_depth);
                t_conn.db->exec("ROLLBACK TO " + name);
                t_conn.db->exec("RELEASE " + name);
            }
        } catch (...) {
            // Nothing more can be done; the outermost rollback will discard it all.
        }
    }
    std::vector<std::function<void()>> undo(
        std::make_move_iterator(level.on_rollback.rbegin()), std::make_move_iterator(level.on_rollback.rend()));
    run_all(undo);
}

void Transaction::commit()
{
    if (m_done)
        return;
    auto& db = *t_conn.db;
    if (m_depth == 1)
        db.exec("COMMIT"); // on failure the destructor rolls back
    else
        db.exec("RELEASE sp_" + std::to_string(m_depth));
    m_done = true;
    t_conn.depth = m_depth - 1;
    auto level = take_level(m_depth);
    if (m_depth == 1) {
        run_all(level.on_commit);
        return;
    }
    // A released savepoint's work now stands or falls with its parent level.
    auto& parent = t_conn.levels.back();
    std::move(level.on_commit.begin(), level.on_commit.end(), std::back_inserter(parent.on_commit));
    std::move(level.on_rollback.begin(), level.on_rollback.end(), std::back_inserter(parent.on_rollback));
}

bool Transaction::active()
{
    return t_conn.depth > 0 && t_conn.pid == ::getpid();
}

void Transaction::on_commit(std::function<void()> action)
{
    if (!action)
        return;
    if (!active()) {
        std::vector<std::function<void()>> now{std::move(action)};
        run_all(now);
        return;
    }
    t_conn.levels.back().on_commit.push_back(std::move(action));
}

void Transaction::on_rollback(std::function<void()> action)
{
    if (action && active())
        t_conn.levels.back().on_rollback.push_back(std::move(action));
}

namespace {

std::string quoted(std::string_view name)
{
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    out += name;
    out += '"';
    return out;
}

int insert_row(SQLite::Database& db, std::string_view table, const DbValue& key,
    const std::vector<ColumnValue>& columns)
{
    std::string sql = "INSERT INTO " + quoted(table) + " (\"id\"";
    std::string params = "?";
    for (const auto& c : columns) {
        sql += ", " + quoted(c.column);
        params += ", ?";
    }
    sql += ") VALUES (" + params + ")";
    SQLite::Statement statement(db, sql);
    int index = 1;
    bind_value(statement, index++, key);
    for (const auto& c : columns)
        bind_value(statement, index++, c.value);
    return statement.exec();
}

int update_row(SQLite::Database& db, std::string_view table, const DbValue& key,
    const std::vector<ColumnValue>& columns)
{
    if (columns.empty()) {
        // Nothing to write: report whether the row exists.
        SQLite::Statement statement(db, "SELECT 1 FROM " + quoted(table) + " WHERE \"id\" = ?");
        bind_value(statement, 1, key);
        return statement.executeStep() ? 1 : 0;
    }
    std::string sql = "UPDATE " + quoted(table) + " SET ";
    bool first = true;
    for (const auto& c : columns) {
        if (!first)
            sql += ", ";
        first = false;
        sql += quoted(c.column) + " = ?";
    }
    sql += " WHERE \"id\" = ?";
    SQLite::Statement statement(db, sql);
    int index = 1;
    for (const auto& c : columns)
        bind_value(statement, index++, c.value);
    bind_value(statement, index, key);
    return statement.exec();
}

} // namespace

bool save_row(std::string_view table, const DbValue& key, const std::vector<ColumnValue>& columns, SaveMode mode)
{
    Transaction transaction;
    auto& db = connection();
    bool inserted = false;
    if (mode == SaveMode::ForceInsert) {
        insert_row(db, table, key, columns);
        inserted = true;
    } else if (update_row(db, table, key, columns) == 0) {
        if (mode == SaveMode::UpdateOnly)
            throw RowNotFoundError("Save with update_fields did not affect any rows.");
        insert_row(db, table, key, columns);
        inserted = true;
    }
    transaction.commit();
    return inserted;
}

bool is_constraint_error(const std::exception& error)
{
    const auto* sqlite_error = dynamic_cast<const SQLite::Exception*>(&error);
    return sqlite_error && (sqlite_error->getErrorCode() & 0xff) == SQLITE_CONSTRAINT;
}

} // namespace corvanta::data
