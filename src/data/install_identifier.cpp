/*
 * Maps the single identifier row to and from the database. A load looks the row up under its fixed
 * key and otherwise inserts a new object, whose constructor has already drawn the UUID.
 */
#include "data/install_identifier.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "data/converters.h"
#include "data/database.h"
#include "util/uuid.h"

namespace corvanta::data {

namespace {

std::vector<ColumnValue> columns_of(const InstallIdentifier& record)
{
    return {{"install_id", uuid_to_db(record.install_id)}};
}

} // namespace

InstallIdentifier::InstallIdentifier()
    : install_id(util::new_uuid_str())
{
}

std::optional<InstallIdentifier> InstallIdentifier::find()
{
    SQLite::Statement query(connection(), R"(SELECT "id", "install_id" FROM "baseapp_installidentifier" WHERE "id" = ?)");
    query.bind(1, static_cast<std::int64_t>(KEY));
    if (!query.executeStep())
        return std::nullopt;
    // The constructor draws a random UUID here too; the stored one replaces it below.
    InstallIdentifier record;
    record.id = query.getColumn(0).getInt64();
    record.install_id = uuid_str_from_db(query.getColumn(1).getString());
    return record;
}

InstallIdentifier InstallIdentifier::load()
{
    // The insert is forced because an update could overwrite an identifier another connection has
    // just created, and the sealing key is filed under that text.
    return load_singleton<InstallIdentifier>([] { return find(); },
        [](InstallIdentifier& fresh) { save_row(TABLE, KEY, columns_of(fresh), SaveMode::ForceInsert); });
}

void InstallIdentifier::save()
{
    id = KEY;
    save_row(TABLE, id, columns_of(*this));
}

} // namespace corvanta::data
