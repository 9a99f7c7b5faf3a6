/*
 * Generates the SQL of the application's tables and indexes and applies it to the calling thread's
 * database. Small helpers write the column, table and index definitions, build_initial_migration
 * strings them into one ordered list, and that list is built once and kept. The rows of
 * django_migrations decide what is still to be done: has_pending_migrations only compares names,
 * while migrate creates the bookkeeping table if needed and then runs each absent migration. A
 * further migration needs its name in migration_names and its statements in migration_sql.
 */
#include "data/schema.h"

#include <set>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "core/clock.h"
#include "data/converters.h"
#include "data/database.h"

namespace corvanta::data::schema {

namespace {

// Column definitions in the layout the framework's SQLite schema editor writes.
std::string json_column(const std::string& name, bool null)
{
    // The CHECK refuses text that is not valid JSON. Its IS NULL half matters for nullable
    // columns; in the others NOT NULL has already refused the value.
    return "\"" + name + "\" text " + (null ? "NULL" : "NOT NULL") + " CHECK ((JSON_VALID(\"" + name + "\") OR \""
        + name + "\" IS NULL))";
}

std::string unsigned_column(const std::string& name, const std::string& type)
{
    // SQLite has no unsigned types, so the word in the type name restricts nothing and the CHECK
    // alone keeps negative numbers out. Zero is accepted.
    return "\"" + name + "\" " + type + " NOT NULL CHECK (\"" + name + "\" >= 0)";
}

std::string link_column(const std::string& name, const std::string& to_table, bool null, bool unique = false)
{
    // A deferred reference is checked at commit and not at each statement, so within one
    // transaction a row may be written before the row it points to. There is no ON DELETE action:
    // where foreign keys are enforced, removing a row that is still referenced makes the commit
    // fail unless the referencing rows go too.
    return "\"" + name + "\" char(32) " + (null ? "NULL" : "NOT NULL") + (unique ? " UNIQUE" : "") + " REFERENCES \""
        + to_table + "\" (\"id\") DEFERRABLE INITIALLY DEFERRED";
}

std::string create_table(const std::string& table, const std::vector<std::string>& definitions)
{
    // There is no IF NOT EXISTS, so a table that is already there makes the migration fail instead
    // of being taken over with an unknown layout.
    std::string sql = "CREATE TABLE \"" + table + "\" (";
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        if (i > 0)
            sql += ", ";
        sql += definitions[i];
    }
    return sql + ")";
}

std::string create_index(const std::string& name, const std::string& table, const std::string& column)
{
    return "CREATE INDEX \"" + name + "\" ON \"" + table + "\" (\"" + column + "\")";
}

// The order of the list is the order of execution: tables come before the indexes on them, and
// referenced tables before those that link to them. No column has a DEFAULT, so an INSERT has to
// supply a value for every NOT NULL column except an automatic integer key. Lengths such as
// varchar(100) are not enforced by SQLite, which stores a longer text whole.
std::vector<std::string> build_initial_migration()
{
    // NOT NULL is needed beside PRIMARY KEY, because SQLite otherwise accepts NULL in a key that
    // is not an integer key.
    const std::string UUID_KEY = "\"id\" char(32) NOT NULL PRIMARY KEY";
    // An integer primary key is SQLite's row id, filled in when an insert leaves it out.
    // AUTOINCREMENT keeps the ids of deleted rows from being used again.
    const std::string INTEGER_KEY = "\"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT";
    std::vector<std::string> sql;

    sql.push_back(create_table("baseapp_appsettings",
        {
            INTEGER_KEY,
            R"("created_at" datetime NOT NULL)",
            R"("updated_at" datetime NOT NULL)",
            R"("language" varchar(10) NOT NULL)",
            R"("sync_enabled" bool NOT NULL)",
            R"("sound_enabled" bool NOT NULL)",
            R"("keycontroller_enabled" bool NOT NULL)",
            R"("stay_awake" bool NOT NULL)",
            R"("app_theme" varchar(5) NOT NULL)",
            R"("divoom_enabled" bool NOT NULL)",
            R"("hue_enabled" bool NOT NULL)",
            R"("hue_ip" char(39) NULL)",
            R"("hue_api_key" varchar(100) NOT NULL)",
            R"("awair_enabled" bool NOT NULL)",
            R"("awair_api_key" varchar(200) NOT NULL)",
            R"("has_completed_initial_settings" bool NOT NULL)",
            R"("usage_data_enabled" bool NOT NULL)",
            R"("usage_data_last_sent_at" datetime NULL)",
            unsigned_column("assets_revision", "integer unsigned"),
            R"("lan_enabled" bool NOT NULL)",
        }));

    // The two system_asset columns may be NULL, so a row can do without them; nothing in the table
    // ties them to is_system_asset.
    sql.push_back(create_table("baseapp_audiofile",
        {
            UUID_KEY,
            R"("name" varchar(100) NOT NULL)",
            R"("file" varchar(100) NOT NULL)",
            R"("duration" bigint NULL)",
            R"("created_at" datetime NOT NULL)",
            R"("category" varchar(100) NOT NULL)",
            json_column("tags", false),
            R"("is_system_asset" bool NOT NULL)",
            R"("system_asset_name" varchar(200) NULL)",
            R"("system_asset_hash" varchar(64) NULL)",
        }));

    sql.push_back(create_table("baseapp_imagefile",
        {
            UUID_KEY,
            R"("name" varchar(100) NOT NULL)",
            R"("file" varchar(100) NOT NULL)",
            R"("created_at" datetime NOT NULL)",
            R"("category" varchar(100) NOT NULL)",
            json_column("tags", false),
            R"("is_system_asset" bool NOT NULL)",
            R"("system_asset_name" varchar(200) NULL)",
            R"("system_asset_hash" varchar(64) NULL)",
        }));

    // UNIQUE prevents the same identifier twice but does not limit the table to one row.
    sql.push_back(create_table("baseapp_installidentifier",
        {
            INTEGER_KEY,
            R"("install_id" char(32) NOT NULL UNIQUE)",
        }));

    sql.push_back(create_table("baseapp_keypadstickerproject",
        {
            UUID_KEY,
            R"("name" varchar(120) NOT NULL)",
            json_column("project_json", false),
            R"("created_at" datetime NOT NULL)",
            R"("updated_at" datetime NOT NULL)",
        }));

    sql.push_back(create_table("baseapp_mobiledevice",
        {
            UUID_KEY,
            R"("name" varchar(100) NOT NULL UNIQUE)",
            R"("lan_token" varchar(64) NOT NULL UNIQUE)",
            R"("registered" datetime NOT NULL)",
            R"("seen_last" datetime NULL)",
        }));

    // Neither name nor sort_order is unique, so two rooms may share either, and sorting by
    // sort_order alone leaves the order of equal rooms open.
    sql.push_back(create_table("baseapp_room",
        {
            UUID_KEY,
            R"("name" varchar(100) NOT NULL)",
            unsigned_column("sort_order", "integer unsigned"),
            R"("created_at" datetime NOT NULL)",
            json_column("dashboard_properties", false),
            json_column("property_sources", false),
            unsigned_column("occupancy_timeout_minutes", "smallint unsigned"),
        }));

    // The statements in rule_record.cpp name these columns, so the two must change together. The
    // three documents refuse SQL NULL but accept the JSON text null, which is valid JSON. UNIQUE
    // compares names with their letter case, so Night and night can both exist.
    sql.push_back(create_table("baseapp_rule",
        {
            UUID_KEY,
            R"("name" varchar(100) NOT NULL UNIQUE)",
            R"("description" text NOT NULL)",
            R"("group" varchar(100) NOT NULL)",
            R"("created_at" datetime NOT NULL)",
            R"("is_enabled" bool NOT NULL)",
            R"("rule_version" varchar(255) NOT NULL)",
            json_column("events", false),
            json_column("actions", false),
            json_column("conditions", false),
            R"("last_executed" datetime NULL)",
            R"("execution_count" integer NOT NULL)",
        }));

    // Here value and default_value may be SQL NULL, which is distinct from the JSON text null. The
    // table does not compare min_value with max_value.
    sql.push_back(create_table("baseapp_state",
        {
            UUID_KEY,
            R"("name" varchar(100) NOT NULL UNIQUE)",
            R"("state_type" varchar(10) NOT NULL)",
            json_column("value", true),
            json_column("default_value", true),
            R"("min_value" integer NULL)",
            R"("max_value" integer NULL)",
            R"("group" varchar(100) NOT NULL)",
            R"("readonly" bool NOT NULL)",
            R"("created_at" datetime NOT NULL)",
        }));

    sql.push_back(create_table("baseapp_virtualscreen",
        {
            UUID_KEY,
            R"("name" varchar(100) NOT NULL UNIQUE)",
            unsigned_column("sort_order", "integer unsigned"),
            R"("created_at" datetime NOT NULL)",
        }));

    // Decimal columns have numeric affinity in SQLite: a text such as 12.50 is stored as the
    // number 12.5, so trailing zeros are lost. A sticker without an image has NULL in image_id.
    sql.push_back(create_table("baseapp_keypadsticker",
        {
            UUID_KEY,
            R"("name" varchar(100) NOT NULL)",
            R"("group" varchar(100) NOT NULL)",
            R"("width_mm" decimal NOT NULL)",
            R"("height_mm" decimal NOT NULL)",
            R"("bg_color" varchar(7) NOT NULL)",
            R"("rounded_corners" bool NOT NULL)",
            R"("corner_radius_mm" decimal NOT NULL)",
            R"("cut_border" bool NOT NULL)",
            R"("cut_border_width_mm" decimal NOT NULL)",
            R"("icon_inset_mm" decimal NOT NULL)",
            R"("icon_fit" varchar(10) NOT NULL)",
            R"("icon_offset_x" decimal NOT NULL)",
            R"("icon_offset_y" decimal NOT NULL)",
            R"("rotate_90" bool NOT NULL)",
            R"("created_at" datetime NOT NULL)",
            R"("updated_at" datetime NOT NULL)",
            link_column("image_id", "baseapp_imagefile", true),
        }));

    // The pair of device and item is unique across the whole table, not per room, so an item
    // belongs to at most one room. Moving it means changing or deleting its present row first.
    sql.push_back(create_table("baseapp_roommembership",
        {
            UUID_KEY,
            R"("device_id" varchar(100) NOT NULL)",
            R"("item_id" varchar(100) NOT NULL)",
            unsigned_column("sort_order", "integer unsigned"),
            link_column("room_id", "baseapp_room", false),
            R"(CONSTRAINT "uniq_room_membership_item" UNIQUE ("device_id", "item_id"))",
        }));

    // A room has at most one row for each property key, and the UNIQUE on state_id lets a state
    // serve at most one property of one room.
    sql.push_back(create_table("baseapp_roompropertystate",
        {
            UUID_KEY,
            R"("property_key" varchar(20) NOT NULL)",
            link_column("room_id", "baseapp_room", false),
            link_column("state_id", "baseapp_state", false, true),
            R"(CONSTRAINT "uniq_room_property_key" UNIQUE ("room_id", "property_key"))",
        }));

    // Single-column indexes, named table_column_<first 8 hex digits of md5(table + column)>.
    sql.push_back(create_index("baseapp_audiofile_category_14e204e8", "baseapp_audiofile", "category"));
    sql.push_back(create_index("baseapp_audiofile_is_system_asset_d4f58e92", "baseapp_audiofile", "is_system_asset"));
    sql.push_back(
        create_index("baseapp_audiofile_system_asset_name_496234da", "baseapp_audiofile", "system_asset_name"));
    sql.push_back(create_index("baseapp_imagefile_category_67d85346", "baseapp_imagefile", "category"));
    sql.push_back(create_index("baseapp_imagefile_is_system_asset_fc5b8ec1", "baseapp_imagefile", "is_system_asset"));
    sql.push_back(
        create_index("baseapp_imagefile_system_asset_name_515e8c3e", "baseapp_imagefile", "system_asset_name"));
    sql.push_back(create_index("baseapp_room_sort_order_fdc11bc0", "baseapp_room", "sort_order"));
    sql.push_back(create_index("baseapp_rule_group_b3a3c42e", "baseapp_rule", "group"));
    sql.push_back(create_index("baseapp_state_group_f1425ec3", "baseapp_state", "group"));
    sql.push_back(create_index("baseapp_virtualscreen_sort_order_fe0a0132", "baseapp_virtualscreen", "sort_order"));
    sql.push_back(create_index("baseapp_keypadsticker_group_bcf9abfd", "baseapp_keypadsticker", "group"));
    // SQLite does not index referencing columns by itself; without this index, deleting an image
    // would scan all stickers for references when foreign keys are enforced.
    sql.push_back(create_index("baseapp_keypadsticker_image_id_8aad22be", "baseapp_keypadsticker", "image_id"));
    sql.push_back(create_index("baseapp_roommembership_room_id_318c9ddc", "baseapp_roommembership", "room_id"));
    // There is no index statement for state_id, since its UNIQUE constraint already creates one.
    sql.push_back(
        create_index("baseapp_roompropertystate_room_id_755d38ee", "baseapp_roompropertystate", "room_id"));
    return sql;
}

bool migrations_table_exists(SQLite::Database& db)
{
    SQLite::Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    query.bind(1, MIGRATIONS_TABLE);
    // True means the step produced a row, which is the whole answer; the selected 1 is not read.
    return query.executeStep();
}

std::set<std::string> applied_migrations(SQLite::Database& db)
{
    std::set<std::string> names;
    // Preparing the SELECT below on a missing table would throw, so a new database is answered
    // with an empty set here.
    if (!migrations_table_exists(db))
        return names;
    // Filtered by application, because the table has room for other applications whose migrations
    // may bear the same name.
    SQLite::Statement query(db, "SELECT \"name\" FROM \"django_migrations\" WHERE \"app\" = ?");
    query.bind(1, APP_LABEL);
    while (query.executeStep())
        names.insert(query.getColumn(0).getString());
    return names;
}

void ensure_migrations_table(SQLite::Database& db)
{
    if (migrations_table_exists(db))
        return;
    try {
        Transaction transaction;
        // IF NOT EXISTS covers another process creating the table between the check above and this
        // statement.
        db.exec("CREATE TABLE IF NOT EXISTS \"django_migrations\" (\"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
                "\"app\" varchar(255) NOT NULL, \"name\" varchar(255) NOT NULL, \"applied\" datetime NOT NULL)");
        transaction.commit();
    } catch (const std::exception& error) {
        // Failures to begin or commit the transaction arrive here too and are reported with the
        // same message.
        throw MigrationSchemaMissing(std::string("Unable to create the django_migrations table (") + error.what() + ")");
    }
}

const std::vector<std::string>& migration_sql(const std::string& name)
{
    // Compares the text, not the pointer. A name added to migration_names without a branch here
    // stops migrate with this error before any of its statements run.
    if (name != INITIAL_MIGRATION)
        throw std::logic_error("unknown migration " + name);
    return initial_migration_sql();
}

} // namespace

const std::vector<std::string>& migration_names()
{
    static const std::vector<std::string> names{INITIAL_MIGRATION};
    return names;
}

const std::vector<std::string>& initial_migration_sql()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The language makes this first call safe between threads.
    static const std::vector<std::string> sql = build_initial_migration();
    return sql;
}

bool has_pending_migrations()
{
    const auto applied = applied_migrations(connection());
    // Only the program's own names are looked up; recorded names it does not know, as a newer
    // program might leave, do not count as pending.
    for (const auto& name : migration_names())
        if (!applied.count(name))
            return true;
    return false;
}

void migrate()
{
    auto& db = connection();
    // Comes first and commits by itself, so the bookkeeping table remains even if a migration then
    // fails.
    ensure_migrations_table(db);
    for (const auto& name : migration_names()) {
        // One transaction for each name: when a later migration fails, the earlier ones stay
        // applied and recorded, and the next call resumes at the failed one.
        Transaction transaction;
        // Looked up inside the write transaction: another process may have just applied it.
        if (applied_migrations(db).count(name))
            continue;
        for (const auto& statement : migration_sql(name))
            db.exec(statement);
        // Recorded in the same transaction as the schema, so that a crash can
        // never leave the tables without their bookkeeping row.
        SQLite::Statement record(
            db, "INSERT INTO \"django_migrations\" (\"app\", \"name\", \"applied\") VALUES (?, ?, ?)");
        record.bind(1, APP_LABEL);
        record.bind(2, name);
        record.bind(3, datetime_to_db(core::utc_now()));
        record.exec();
        // A statement that throws leaves the loop before this point, so neither its tables nor the
        // bookkeeping row are committed.
        transaction.commit();
    }
}

} // namespace corvanta::data::schema
