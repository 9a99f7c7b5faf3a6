/*
 * Reads and writes the rows of baseapp_mobiledevice and finds a device by the token it presents.
 * The table holds a SHA-256 digest, never the token that issue_token returns. Issuing changes only
 * the object, so a save has to follow before find_by_token can match. Lookups that return records
 * share one SELECT and one row reader.
 */
#include "data/mobile_device_record.h"

#include <array>
#include <stdexcept>

#include <openssl/rand.h>
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "core/clock.h"

#include "data/converters.h"
#include "data/database.h"
#include "data/records_common.h"
#include "util/fernet.h"
#include "util/sha256.h"
#include "util/uuid.h"

namespace corvanta::data {

namespace {

using records::column;

// read_row takes these columns by position, 0 to 4, so a change of order here needs the same
// change there. Callers append their clause directly, hence its leading space.
constexpr const char* SELECT = R"(SELECT "id", "name", "lan_token", "registered", "seen_last" FROM "baseapp_mobiledevice")";
// 32 bytes encode to 44 base64 characters including one "=", so an issued token has 43.
constexpr std::size_t TOKEN_BYTES = 32;

MobileDevice read_row(SQLite::Statement& row)
{
    MobileDevice phone;
    phone.id = uuid_str_from_db(row.getColumn(0).getString());
    phone.name = text_from_db(column(row, 1)).value_or("");
    phone.lan_token = text_from_db(column(row, 2)).value_or("");
    phone.registered = records::time_from_db(column(row, 3));
    phone.seen_last = records::time_from_db(column(row, 4));
    return phone;
}

std::vector<MobileDevice> query(const std::string& tail, const std::vector<DbValue>& params)
{
    std::vector<MobileDevice> phones;
    records::for_each_row(
        std::string(SELECT) + tail, params, [&](SQLite::Statement& row) { phones.push_back(read_row(row)); });
    return phones;
}

// Leaves out "registered": a full save passes it to its helper separately, and a save of named
// fields adds it to the list.
std::vector<ColumnValue> columns_of(const MobileDevice& phone)
{
    return {{"name", phone.name}, {"lan_token", phone.lan_token}, {"seen_last", records::time_to_db(phone.seen_last)}};
}

} // namespace

MobileDevice::MobileDevice()
    : id(util::new_uuid_str())
{
}

// The returned text is the only copy of the token, as the object keeps just its digest. Once
// saved, the new digest replaces the old one and the earlier token stops matching.
std::string MobileDevice::issue_token()
{
    std::array<unsigned char, TOKEN_BYTES> bytes{};
    // RAND_bytes reports success with 1; anything else throws before lan_token is touched, so the
    // old digest stays.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("secure random source failed");
    std::string token = util::urlsafe_b64encode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    while (!token.empty() && token.back() == '=')
        token.pop_back();
    // Taken after the padding is stripped, so the digest belongs to exactly the text returned.
    // find_by_token hashes what it is given unchanged, and a token with "=" added would not match.
    lan_token = token_digest(token);
    return token;
}

// Uses no salt: equal tokens give equal digests, which is what lets find_by_token search the
// column by equality.
std::string MobileDevice::token_digest(std::string_view token)
{
    return util::sha256_hex(token);
}

void MobileDevice::save()
{
    records::save_with_creation(TABLE, id, columns_of(*this), "registered", registered, record_clock().utc_now());
}

void MobileDevice::save(const std::vector<std::string>& update_fields)
{
    auto all = columns_of(*this);
    // Added so that update_fields may name "registered" too.
    all.push_back({"registered", records::time_to_db(registered)});
    records::save_fields(TABLE, id, all, update_fields);
}

void MobileDevice::remove() const { records::delete_row(TABLE, id); }

std::optional<MobileDevice> MobileDevice::find_by_token(std::string_view token)
{
    // No query runs for an empty token. Rows with an empty lan_token cannot be matched by other
    // tokens either, because a digest always has 64 characters.
    if (token.empty())
        return std::nullopt;
    auto phones = query(R"( WHERE "lan_token" = ?)", {token_digest(token)});
    if (phones.empty())
        return std::nullopt;
    return std::move(phones.front());
}

std::optional<MobileDevice> MobileDevice::find(std::string_view id)
{
    auto phones = query(R"( WHERE "id" = ?)", {records::key_to_db(id)});
    if (phones.empty())
        return std::nullopt;
    return std::move(phones.front());
}

bool MobileDevice::exists(std::string_view id)
{
    return records::exists(R"(SELECT 1 FROM "baseapp_mobiledevice" WHERE "id" = ?)", {records::key_to_db(id)});
}

// Devices that share a name come in no fixed order among themselves.
std::vector<MobileDevice> MobileDevice::all() { return query(R"( ORDER BY "name" ASC)", {}); }

// `exclude_id` lets a device keep its own name when it is edited, since its row is left out of the
// search. "Phone" and "PHONE" clash, while "é" and "É" count as different.
bool MobileDevice::name_taken(std::string_view name, std::optional<std::string_view> exclude_id)
{
    // NOCASE folds the ASCII letters only, as the writers' check requires.
    if (exclude_id)
        return records::exists(
            R"(SELECT 1 FROM "baseapp_mobiledevice" WHERE "name" = ? COLLATE NOCASE AND NOT ("id" = ?))",
            {std::string(name), records::key_to_db(*exclude_id)});
    return records::exists(
        R"(SELECT 1 FROM "baseapp_mobiledevice" WHERE "name" = ? COLLATE NOCASE)", {std::string(name)});
}

} // namespace corvanta::data
