#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "data/data_fixture.h"
#include "data/database.h"
#include "data/schema.h"

using namespace corvanta;
using corvanta::testing::FreshDatabaseTest;

namespace {

// One expected column. The type is spelled as in the CREATE text, in lower case, and null is true
// for a column without NOT NULL; most entries leave it out.
struct Col {
    std::string name;
    std::string type;
    bool null = false;
};

// Columns stand in declaration order, since they are matched by position and not by name.
struct ExpectedTable {
    std::string name;
    std::vector<Col> columns;
};

// The expected file format, table by table in creation order.
const std::vector<ExpectedTable>& expected_tables()
{
    // Built once on the first call and then shared by reference. The order matters: the tables are
    // compared with the order of creation, so a new one belongs where migrate creates it. The
    // three tables with foreign keys come last, after the tables they point at.
    static const std::vector<ExpectedTable> tables{
        {"baseapp_appsettings",
            {{"id", "integer"}, {"created_at", "datetime"}, {"updated_at", "datetime"}, {"language", "varchar(10)"},
                {"sync_enabled", "bool"}, {"sound_enabled", "bool"}, {"keycontroller_enabled", "bool"},
                {"stay_awake", "bool"}, {"app_theme", "varchar(5)"}, {"divoom_enabled", "bool"},
                {"hue_enabled", "bool"}, {"hue_ip", "char(39)", true}, {"hue_api_key", "varchar(100)"},
                {"awair_enabled", "bool"}, {"awair_api_key", "varchar(200)"},
                {"has_completed_initial_settings", "bool"}, {"usage_data_enabled", "bool"},
                {"usage_data_last_sent_at", "datetime", true}, {"assets_revision", "integer unsigned"},
                {"lan_enabled", "bool"}}},
        {"baseapp_audiofile",
            {{"id", "char(32)"}, {"name", "varchar(100)"}, {"file", "varchar(100)"}, {"duration", "bigint", true},
                {"created_at", "datetime"}, {"category", "varchar(100)"}, {"tags", "text"},
                {"is_system_asset", "bool"}, {"system_asset_name", "varchar(200)", true},
                {"system_asset_hash", "varchar(64)", true}}},
        {"baseapp_imagefile",
            {{"id", "char(32)"}, {"name", "varchar(100)"}, {"file", "varchar(100)"}, {"created_at", "datetime"},
                {"category", "varchar(100)"}, {"tags", "text"}, {"is_system_asset", "bool"},
                {"system_asset_name", "varchar(200)", true}, {"system_asset_hash", "varchar(64)", true}}},
        {"baseapp_installidentifier", {{"id", "integer"}, {"install_id", "char(32)"}}},
        {"baseapp_keypadstickerproject",
            {{"id", "char(32)"}, {"name", "varchar(120)"}, {"project_json", "text"}, {"created_at", "datetime"},
                {"updated_at", "datetime"}}},
        {"baseapp_mobiledevice",
            {{"id", "char(32)"}, {"name", "varchar(100)"}, {"lan_token", "varchar(64)"}, {"registered", "datetime"},
                {"seen_last", "datetime", true}}},
        {"baseapp_room",
            {{"id", "char(32)"}, {"name", "varchar(100)"}, {"sort_order", "integer unsigned"},
                {"created_at", "datetime"}, {"dashboard_properties", "text"}, {"property_sources", "text"},
                {"occupancy_timeout_minutes", "smallint unsigned"}}},
        {"baseapp_rule",
            {{"id", "char(32)"}, {"name", "varchar(100)"}, {"description", "text"}, {"group", "varchar(100)"},
                {"created_at", "datetime"}, {"is_enabled", "bool"}, {"rule_version", "varchar(255)"},
                {"events", "text"}, {"actions", "text"}, {"conditions", "text"}, {"last_executed", "datetime", true},
                {"execution_count", "integer"}}},
        {"baseapp_state",
            {{"id", "char(32)"}, {"name", "varchar(100)"}, {"state_type", "varchar(10)"}, {"value", "text", true},
                {"default_value", "text", true}, {"min_value", "integer", true}, {"max_value", "integer", true},
                {"group", "varchar(100)"}, {"readonly", "bool"}, {"created_at", "datetime"}}},
        {"baseapp_virtualscreen",
            {{"id", "char(32)"}, {"name", "varchar(100)"}, {"sort_order", "integer unsigned"},
                {"created_at", "datetime"}}},
        {"baseapp_keypadsticker",
            {{"id", "char(32)"}, {"name", "varchar(100)"}, {"group", "varchar(100)"}, {"width_mm", "decimal"},
                {"height_mm", "decimal"}, {"bg_color", "varchar(7)"}, {"rounded_corners", "bool"},
                {"corner_radius_mm", "decimal"}, {"cut_border", "bool"}, {"cut_border_width_mm", "decimal"},
                {"icon_inset_mm", "decimal"}, {"icon_fit", "varchar(10)"}, {"icon_offset_x", "decimal"},
                {"icon_offset_y", "decimal"}, {"rotate_90", "bool"}, {"created_at", "datetime"},
                {"updated_at", "datetime"}, {"image_id", "char(32)", true}}},
        {"baseapp_roommembership",
            {{"id", "char(32)"}, {"device_id", "varchar(100)"}, {"item_id", "varchar(100)"},
                {"sort_order", "integer unsigned"}, {"room_id", "char(32)"}}},
        {"baseapp_roompropertystate",
            {{"id", "char(32)"}, {"property_key", "varchar(20)"}, {"room_id", "char(32)"},
                {"state_id", "char(32)"}}},
    };
    return tables;
}

// Gives the first column of each row as text, in query order, so a query whose order matters needs
// its own ORDER BY.
std::vector<std::string> strings(SQLite::Database& db, const std::string& sql)
{
    SQLite::Statement query(db, sql);
    std::vector<std::string> out;
    while (query.executeStep())
        out.push_back(query.getColumn(0).getString());
    return out;
}

// Folds ASCII type names. The cast keeps tolower away from negative char values, for which it is
// undefined.
std::string lower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Returns the stored CREATE statement, or an empty string if there is no such table. A search in
// the empty string finds nothing, so checks for a required fragment fail instead of throwing.
std::string table_sql(SQLite::Database& db, const std::string& table)
{
    SQLite::Statement query(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
    query.bind(1, table);
    return query.executeStep() ? query.getColumn(0).getString() : "";
}

// Column lists of the unique indexes (constraint-made) of a table.
std::set<std::vector<std::string>> unique_column_sets(SQLite::Database& db, const std::string& table)
{
    // The outer set ignores the order in which indexes were made, while the inner vectors keep
    // column order, so (room_id, property_key) differs from the reverse.
    std::set<std::vector<std::string>> sets;
    SQLite::Statement list(db, "SELECT name, \"unique\", origin FROM pragma_index_list(?)");
    list.bind(1, table);
    // Skips ordinary indexes and the one SQLite makes for a primary key, origin "pk". Without the
    // second test every table with a char(32) key would show an extra {id} entry.
    while (list.executeStep()) {
        if (list.getColumn(1).getInt() != 1 || list.getColumn(2).getString() == "pk")
            continue;
        // seqno is the column's position within the index; sorting by it gives the declared order.
        SQLite::Statement info(db, "SELECT name FROM pragma_index_info(?) ORDER BY seqno");
        info.bind(1, list.getColumn(0).getString());
        std::vector<std::string> columns;
        while (info.executeStep())
            columns.push_back(info.getColumn(0).getString());
        sets.insert(columns);
    }
    return sets;
}

// Tests here start from a database that still has its migration pending.
class SchemaTest : public FreshDatabaseTest {};

TEST_F(SchemaTest, fresh_database_gets_exactly_the_tables_and_columns)
{
    data::schema::migrate();
    auto& db = data::connection();

    std::vector<std::string> names;
    for (const auto& t : expected_tables())
        names.push_back(t.name);
    // Appended last so that the comparison below can drop it again with end() - 1.
    names.push_back("django_migrations");
    // Creation order is the rowid order of sqlite_master.
    EXPECT_EQ(strings(db,
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                  "AND name <> 'django_migrations' ORDER BY rowid"),
        std::vector<std::string>(names.begin(), names.end() - 1));
    // The bookkeeping table is checked apart from the others, so its place in the creation order
    // is left open.
    EXPECT_EQ(strings(db, "SELECT name FROM sqlite_master WHERE name = 'django_migrations'").size(), 1u);

    for (const auto& table : expected_tables()) {
        SCOPED_TRACE(table.name);
        SQLite::Statement info(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?) ORDER BY cid");
        info.bind(1, table.name);
        // Declared outside the loop because it is needed afterwards: an extra column trips the
        // assertion inside, a missing one leaves i short of the expected size.
        std::size_t i = 0;
        for (; info.executeStep(); ++i) {
            // Must be an assertion that ends the test, since the next line indexes the vector with
            // i.
            ASSERT_LT(i, table.columns.size());
            const auto& col = table.columns[i];
            EXPECT_EQ(info.getColumn(0).getString(), col.name);
            // The engine reports its own type names (INTEGER, TEXT) in upper case.
            EXPECT_EQ(lower(info.getColumn(1).getString()), col.type) << col.name;
            EXPECT_NE(table_sql(db, table.name).find("\"" + col.name + "\" " + col.type + " "), std::string::npos)
                << col.name;
            // notnull is 0 for a nullable column, hence the comparison with 0 before matching it
            // to null.
            EXPECT_EQ(info.getColumn(2).getInt() == 0, col.null) << col.name;
            // pk gives the column's place in the primary key and 0 outside it, so this demands a
            // key made of id alone.
            EXPECT_EQ(info.getColumn(3).getInt() == 1, col.name == "id") << col.name;
        }
        EXPECT_EQ(i, table.columns.size());
        const auto sql = table_sql(db, table.name);
        // These two tables have a counting integer key; the remaining ones use char(32) ids and
        // must not contain that declaration.
        const bool singleton = table.name == "baseapp_appsettings" || table.name == "baseapp_installidentifier";
        EXPECT_EQ(sql.find("\"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT") != std::string::npos, singleton);
        // Defaults come from the records and not from the table, so a raw INSERT has to supply
        // each NOT NULL column itself.
        EXPECT_EQ(sql.find("DEFAULT"), std::string::npos);
    }

    // Compared as a whole, spacing and quotes included, so even a harmless reformatting of this
    // statement fails the test.
    EXPECT_EQ(table_sql(db, "django_migrations"),
        "CREATE TABLE \"django_migrations\" (\"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
        "\"app\" varchar(255) NOT NULL, \"name\" varchar(255) NOT NULL, \"applied\" datetime NOT NULL)");
}

TEST_F(SchemaTest, constraints_checks_and_links_are_declared)
{
    data::schema::migrate();
    auto& db = data::connection();

    using Sets = std::set<std::vector<std::string>>;
    // Lists all tables, also those without a unique rule: an empty set demands that none exists,
    // which catches a constraint added by accident.
    const std::map<std::string, Sets> uniques{
        {"baseapp_appsettings", {}},
        {"baseapp_audiofile", {}},
        {"baseapp_imagefile", {}},
        {"baseapp_installidentifier", {{"install_id"}}},
        {"baseapp_keypadstickerproject", {}},
        {"baseapp_mobiledevice", {{"name"}, {"lan_token"}}},
        {"baseapp_room", {}},
        {"baseapp_rule", {{"name"}}},
        {"baseapp_state", {{"name"}}},
        {"baseapp_virtualscreen", {{"name"}}},
        {"baseapp_keypadsticker", {}},
        {"baseapp_roommembership", {{"device_id", "item_id"}}},
        {"baseapp_roompropertystate", {{"state_id"}, {"room_id", "property_key"}}},
    };
    for (const auto& [table, sets] : uniques)
        EXPECT_EQ(unique_column_sets(db, table), sets) << table;

    EXPECT_NE(table_sql(db, "baseapp_roommembership")
                  .find(R"(CONSTRAINT "uniq_room_membership_item" UNIQUE ("device_id", "item_id"))"),
        std::string::npos);
    EXPECT_NE(table_sql(db, "baseapp_roompropertystate")
                  .find(R"(CONSTRAINT "uniq_room_property_key" UNIQUE ("room_id", "property_key"))"),
        std::string::npos);

    // These are the columns whose type says unsigned. SQLite does not act on that word, so the
    // CHECK is what keeps negative numbers out.
    const std::vector<std::pair<std::string, std::string>> non_negative{{"baseapp_appsettings", "assets_revision"},
        {"baseapp_room", "sort_order"}, {"baseapp_room", "occupancy_timeout_minutes"},
        {"baseapp_virtualscreen", "sort_order"}, {"baseapp_roommembership", "sort_order"}};
    for (const auto& [table, column] : non_negative)
        EXPECT_NE(table_sql(db, table).find("CHECK (\"" + column + "\" >= 0)"), std::string::npos) << column;

    // The check lets NULL pass even in columns that must not be null; there the separate NOT NULL
    // refuses it.
    const std::vector<std::pair<std::string, std::string>> json{{"baseapp_audiofile", "tags"},
        {"baseapp_imagefile", "tags"}, {"baseapp_keypadstickerproject", "project_json"},
        {"baseapp_room", "dashboard_properties"}, {"baseapp_room", "property_sources"}, {"baseapp_rule", "events"},
        {"baseapp_rule", "actions"}, {"baseapp_rule", "conditions"}, {"baseapp_state", "value"},
        {"baseapp_state", "default_value"}};
    for (const auto& [table, column] : json)
        EXPECT_NE(table_sql(db, table).find("CHECK ((JSON_VALID(\"" + column + "\") OR \"" + column + "\" IS NULL))"),
            std::string::npos)
            << column;

    // Links: (table, column) -> target, all deferred, no delete action.
    const std::set<std::vector<std::string>> links{{"baseapp_keypadsticker", "image_id", "baseapp_imagefile"},
        {"baseapp_roommembership", "room_id", "baseapp_room"},
        {"baseapp_roompropertystate", "room_id", "baseapp_room"},
        {"baseapp_roompropertystate", "state_id", "baseapp_state"}};
    // Collected over all tables and compared as a set, so a link too many fails just as a missing
    // one does.
    std::set<std::vector<std::string>> found;
    for (const auto& t : expected_tables()) {
        SQLite::Statement fk(db, "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?)");
        fk.bind(1, t.name);
        while (fk.executeStep()) {
            found.insert({t.name, fk.getColumn(0).getString(), fk.getColumn(1).getString()});
            EXPECT_EQ(fk.getColumn(2).getString(), "id");
            EXPECT_EQ(fk.getColumn(3).getString(), "NO ACTION");
            // A link column must have the same type as the char(32) key it refers to.
            EXPECT_NE(table_sql(db, t.name).find("\"" + fk.getColumn(0).getString() + "\" char(32)"),
                std::string::npos);
        }
    }
    EXPECT_EQ(found, links);
    EXPECT_NE(table_sql(db, "baseapp_roompropertystate")
                  .find(R"("state_id" char(32) NOT NULL UNIQUE REFERENCES "baseapp_state" ("id") DEFERRABLE INITIALLY DEFERRED)"),
        std::string::npos);
}

TEST_F(SchemaTest, secondary_indexes_carry_their_exact_names)
{
    data::schema::migrate();
    auto& db = data::connection();
    // Each entry is index, table, column, in creation order. The names are fixed text including
    // their endings, so renaming an index breaks the match even if it covers the same column.
    const std::vector<std::vector<std::string>> expected{
        {"baseapp_audiofile_category_14e204e8", "baseapp_audiofile", "category"},
        {"baseapp_audiofile_is_system_asset_d4f58e92", "baseapp_audiofile", "is_system_asset"},
        {"baseapp_audiofile_system_asset_name_496234da", "baseapp_audiofile", "system_asset_name"},
        {"baseapp_imagefile_category_67d85346", "baseapp_imagefile", "category"},
        {"baseapp_imagefile_is_system_asset_fc5b8ec1", "baseapp_imagefile", "is_system_asset"},
        {"baseapp_imagefile_system_asset_name_515e8c3e", "baseapp_imagefile", "system_asset_name"},
        {"baseapp_room_sort_order_fdc11bc0", "baseapp_room", "sort_order"},
        {"baseapp_rule_group_b3a3c42e", "baseapp_rule", "group"},
        {"baseapp_state_group_f1425ec3", "baseapp_state", "group"},
        {"baseapp_virtualscreen_sort_order_fe0a0132", "baseapp_virtualscreen", "sort_order"},
        {"baseapp_keypadsticker_group_bcf9abfd", "baseapp_keypadsticker", "group"},
        {"baseapp_keypadsticker_image_id_8aad22be", "baseapp_keypadsticker", "image_id"},
        {"baseapp_roommembership_room_id_318c9ddc", "baseapp_roommembership", "room_id"},
        {"baseapp_roompropertystate_room_id_755d38ee", "baseapp_roompropertystate", "room_id"},
    };
    // Indexes that SQLite makes for UNIQUE and primary keys have no SQL text, so the NULL test
    // leaves just those from CREATE INDEX. The join gives one row per indexed column; an index
    // over two columns would appear twice.
    SQLite::Statement query(db,
        "SELECT m.name, m.tbl_name, i.name FROM sqlite_master m, pragma_index_info(m.name) i "
        "WHERE m.type = 'index' AND m.sql IS NOT NULL ORDER BY m.rowid");
    std::vector<std::vector<std::string>> found;
    while (query.executeStep())
        found.push_back(
            {query.getColumn(0).getString(), query.getColumn(1).getString(), query.getColumn(2).getString()});
    EXPECT_EQ(found, expected);
}

TEST_F(SchemaTest, migration_records_itself_and_is_idempotent)
{
    // Can be asked before anything was migrated, and must then answer true without failing on the
    // empty database.
    EXPECT_TRUE(data::schema::has_pending_migrations());
    data::schema::migrate();
    EXPECT_FALSE(data::schema::has_pending_migrations());
    // A second run on the same connection must do nothing; creating the tables again would throw.
    data::schema::migrate();
    data::close_connection(); // a later start, on a new connection
    data::schema::migrate();

    // Fetched after the reopening, because a reference taken earlier would belong to the closed
    // connection.
    auto& db = data::connection();
    SQLite::Statement rows(db, R"(SELECT "app", "name", "applied" FROM "django_migrations")");
    // Three calls to migrate must leave one row: this step finds it, and the last step of the test
    // must find no other.
    ASSERT_TRUE(rows.executeStep());
    EXPECT_EQ(rows.getColumn(0).getString(), "baseapp");
    EXPECT_EQ(rows.getColumn(1).getString(), "0001_initial");
    // UTC text as the framework writes it: "YYYY-MM-DD HH:MM:SS[.ffffff]".
    const auto applied = rows.getColumn(2).getString();
    // 19 characters without a fraction, such as 2024-01-01 00:00:00, or 26 with the dot and six
    // digits.
    EXPECT_TRUE(applied.size() == 19 || applied.size() == 26) << applied;
    // Index 10 follows the ten characters of the date; a space must stand there, not the T of the
    // ISO form.
    EXPECT_EQ(applied[10], ' ');
    EXPECT_FALSE(rows.executeStep());
}

TEST_F(SchemaTest, failed_migration_leaves_no_table_and_no_record)
{
    // A stray table of the same name makes the migration fail half-way.
    data::connection().exec("CREATE TABLE \"baseapp_state\" (x integer)");
    // baseapp_state is ninth in creation order, so the failure comes after other tables have been
    // made, and those must be undone.
    EXPECT_THROW(data::schema::migrate(), std::exception);
    auto& db = data::connection();
    // The query does not filter on type, so an index left over from the failed run would show up
    // as well. What may remain is the stray table.
    EXPECT_EQ(strings(db, "SELECT name FROM sqlite_master WHERE name LIKE 'baseapp_%' ORDER BY name"),
        std::vector<std::string>{"baseapp_state"});
    // Preparing this query would throw without the table, so django_migrations must exist even
    // after the failure, just without a row.
    EXPECT_TRUE(strings(db, "SELECT name FROM django_migrations").empty());
    // The migration still counts as open, so a later start would try it again.
    EXPECT_TRUE(data::schema::has_pending_migrations());
}

// The engine enforces the declared checks, uniques and deferred links.
TEST_F(SchemaTest, engine_refuses_rows_that_break_the_declared_rules)
{
    data::schema::migrate();
    auto& db = data::connection();
    // No column list is given, so the values depend on the column order in expected_tables: id,
    // name, sort order, creation time, the two JSON documents and the timeout.
    const std::string room = "INSERT INTO baseapp_room VALUES ('" + std::string(32, 'a')
        + "', 'Kitchen', 0, '2024-01-01 00:00:00', '[]', '{}', 10)";
    // Stays in the database, because the memberships below need an existing room; otherwise their
    // refusal could come from the link and not from the duplicate.
    db.exec(room);
    // Each entry breaks one rule and is valid in the rest, so the refusal can be put down to that
    // rule. The last holds two statements: the first insert is accepted and the second repeats its
    // device item under another id.
    const std::vector<std::string> refused{
        // negative sort order
        "INSERT INTO baseapp_room VALUES ('" + std::string(32, 'b')
            + "', 'Hall', -1, '2024-01-01 00:00:00', '[]', '{}', 10)",
        // invalid JSON
        "INSERT INTO baseapp_room VALUES ('" + std::string(32, 'c')
            + "', 'Hall', 0, '2024-01-01 00:00:00', '[', '{}', 10)",
        // NULL in a JSON column that is not nullable
        "INSERT INTO baseapp_room VALUES ('" + std::string(32, 'd')
            + "', 'Hall', 0, '2024-01-01 00:00:00', NULL, '{}', 10)",
        // a second membership of one device item
        "INSERT INTO baseapp_roommembership VALUES ('" + std::string(32, 'e') + "', 'dev', 'item', 0, '"
            + std::string(32, 'a') + "');"
            "INSERT INTO baseapp_roommembership VALUES ('" + std::string(32, 'f') + "', 'dev', 'item', 0, '"
            + std::string(32, 'a') + "')",
    };
    for (const auto& sql : refused) {
        // A separate transaction that is not committed goes with each attempt, so the accepted
        // first half of the last entry is not kept.
        data::Transaction transaction;
        EXPECT_THROW(db.exec(sql), std::exception) << sql;
    }
    // A state's value may be NULL; an occupancy timeout of 61 is stored without validation.
    EXPECT_NO_THROW(db.exec("INSERT INTO baseapp_state VALUES ('" + std::string(32, '1')
        + "', 's', 'int', NULL, NULL, NULL, NULL, '', 0, '2024-01-01 00:00:00')"));
    // The column's check asks only for a value of at least 0, so any upper limit has to be applied
    // by the code that writes it.
    EXPECT_NO_THROW(db.exec("UPDATE baseapp_room SET occupancy_timeout_minutes = 61"));

    // A membership of a missing room is refused when the transaction commits.
    data::Transaction transaction;
    // The room id of 32 eights does not exist, yet the insert passes: a deferred link is not
    // checked until the commit.
    db.exec("INSERT INTO baseapp_roommembership VALUES ('" + std::string(32, '9') + "', 'd', 'i', 0, '"
        + std::string(32, '8') + "')");
    // SQLite checks foreign keys only where the connection has them switched on, so this also
    // shows that data::connection() does so.
    EXPECT_THROW(transaction.commit(), std::exception);
}

} // namespace
