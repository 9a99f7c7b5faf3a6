#pragma once
// The database schema and its migration. The file format is shared with the
// web framework's layout of the same application: thirteen tables of the
// application "baseapp" created by the one migration "0001_initial", and the
// bookkeeping table "django_migrations" that lists applied migrations.
//
// Every function works on the calling thread's connection (data/database.h).
#include <stdexcept>
#include <string>
#include <vector>

namespace corvanta::data::schema {

inline constexpr const char* APP_LABEL = "baseapp";
inline constexpr const char* INITIAL_MIGRATION = "0001_initial";
inline constexpr const char* MIGRATIONS_TABLE = "django_migrations";

// Raised when the bookkeeping table cannot be created:
// "Unable to create the django_migrations table (<database error>)".
class MigrationSchemaMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program's migrations of "baseapp", in the order they apply.
const std::vector<std::string>& migration_names();

// The statements of "0001_initial": thirteen CREATE TABLE then fourteen CREATE INDEX.
const std::vector<std::string>& initial_migration_sql();

// Whether some migration of the program has no row in "django_migrations"
// (also true when that table does not exist yet).
bool has_pending_migrations();

// Applies every pending migration. Each migration runs in one transaction
// together with its bookkeeping row, so it is either complete and recorded or
// absent. Does nothing when all are applied. Errors of the database throw.
void migrate();

} // namespace corvanta::data::schema
