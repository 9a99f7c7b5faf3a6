/*
 * Moves rules between the rows of baseapp_rule and Rule objects. Whole rows are read through
 * query, which joins a WHERE or ORDER BY tail to one shared SELECT and fills each object by column
 * position; both forms of save draw on the list that columns_of builds. The run-time counters have
 * their own short statements, so they are read and set without parsing the JSON documents. The
 * search for a device item narrows the rules by text in SQL where it can, then walks the parsed
 * documents.
 */
#include "data/rule_record.h"

#include <algorithm>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "core/clock.h"

#include "core/app_info.h"
#include "data/converters.h"
#include "data/database.h"
#include "data/records_common.h"
#include "util/uuid.h"

namespace corvanta::data {

namespace {

using records::column;

// The column order is a contract with read_row, which fetches by position: a new column goes at
// the end here and gets the next index there. The text ends without a space, so a tail has to
// begin with one.
constexpr const char* SELECT = R"(SELECT "id", "name", "description", "group", "created_at", "is_enabled",
 "rule_version", "events", "actions", "conditions", "last_executed", "execution_count" FROM "baseapp_rule")";

Rule read_row(SQLite::Statement& row)
{
    // The constructor fills in a random id and the running program's version; both are replaced
    // below by what the row holds.
    Rule rule;
    rule.id = uuid_str_from_db(row.getColumn(0).getString());
    rule.name = text_from_db(column(row, 1)).value_or("");
    rule.description = text_from_db(column(row, 2)).value_or("");
    rule.group = text_from_db(column(row, 3)).value_or("");
    rule.created_at = records::time_from_db(column(row, 4));
    rule.is_enabled = bool_from_db(column(row, 5));
    rule.rule_version = text_from_db(column(row, 6)).value_or("");
    rule.events = json_from_db(column(row, 7));
    rule.actions = json_from_db(column(row, 8));
    rule.conditions = records::json_from_db_value(column(row, 9));
    rule.last_executed = records::time_from_db(column(row, 10));
    rule.execution_count = int_from_db(column(row, 11));
    return rule;
}

// The tail becomes part of the SQL text, so variable values go into params, bound to the question
// marks in order.
std::vector<Rule> query(const std::string& tail, const std::vector<DbValue>& params)
{
    std::vector<Rule> rules;
    records::for_each_row(std::string(SELECT) + tail, params, [&](SQLite::Statement& row) { rules.push_back(read_row(row)); });
    return rules;
}

// Every column but the key and the creation time.
std::vector<ColumnValue> columns_of(const Rule& rule)
{
    return {
        {"name", rule.name},
        {"description", rule.description},
        {"group", rule.group},
        {"is_enabled", bool_to_db(rule.is_enabled)},
        {"rule_version", rule.rule_version},
        {"events", db_text(json_to_db(rule.events))},
        {"actions", db_text(json_to_db(rule.actions))},
        {"conditions", records::json_to_db_value(rule.conditions)},
        {"last_executed", records::time_to_db(rule.last_executed)},
        {"execution_count", rule.execution_count},
    };
}

// LIKE pattern matching `text` anywhere, with the wildcards of `text` escaped.
std::string contains_pattern(std::string_view text)
{
    // For example 50%_a becomes %50\%\_a%, which needs ESCAPE '\' in the statement. An empty text
    // gives %%, which matches any stored text.
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

} // namespace

Rule::Rule()
    : id(util::new_uuid_str())
    , rule_version(core::VERSION)
{
}

void Rule::save()
{
    records::save_with_creation(TABLE, id, columns_of(*this), "created_at", created_at, record_clock().utc_now());
}

void Rule::save(const std::vector<std::string>& update_fields)
{
    // The key is not in this list, so a partial save cannot change it.
    auto all = columns_of(*this);
    all.push_back({"created_at", records::time_to_db(created_at)});
    records::save_fields(TABLE, id, all, update_fields);
}

void Rule::remove() const { records::delete_row(TABLE, id); }

std::optional<Rule> Rule::find(std::string_view id)
{
    auto rules = query(R"( WHERE "id" = ?)", {records::key_to_db(id)});
    if (rules.empty())
        return std::nullopt;
    return std::move(rules.front());
}

bool Rule::exists(std::string_view id)
{
    return records::exists(R"(SELECT 1 FROM "baseapp_rule" WHERE "id" = ?)", {records::key_to_db(id)});
}

std::optional<Rule::Counters> Rule::find_counters(std::string_view id)
{
    // Stays empty when the callback never runs, which tells a missing row from a rule whose count
    // is 0.
    std::optional<Counters> counters;
    records::for_each_row(R"(SELECT "execution_count", "last_executed" FROM "baseapp_rule" WHERE "id" = ?)",
        {records::key_to_db(id)}, [&](SQLite::Statement& row) {
            counters = Counters{int_from_db(column(row, 0)), records::time_from_db(column(row, 1))};
        });
    return counters;
}

bool Rule::update_counters(std::string_view id, const Counters& counters)
{
    // The count is stored as given, not added to: a caller raising 5 to 6 has to read the 5 first.
    // SQLite counts a matched row as changed even when the new values equal the old ones.
    return records::execute(R"(UPDATE "baseapp_rule" SET "execution_count" = ?, "last_executed" = ? WHERE "id" = ?)",
               {counters.execution_count, records::time_to_db(counters.last_executed), records::key_to_db(id)})
        > 0;
}

std::vector<Rule> Rule::all(Order order)
{
    switch (order) {
    case Order::Name:
        return query(R"( ORDER BY "name" ASC)", {});
    case Order::CreatedOldestFirst:
        return query(R"( ORDER BY "created_at" ASC)", {});
    case Order::CreatedNewestFirst:
        return query(R"( ORDER BY "created_at" DESC)", {});
    case Order::None:
        break;
    }
    // Without ORDER BY, SQLite promises no particular order.
    return query("", {});
}

std::vector<Rule> Rule::enabled() { return query(R"( WHERE "is_enabled")", {}); }

bool Rule::name_exists(std::string_view name, std::optional<std::string_view> exclude_id)
{
    // A rule that is being edited passes its own id, or its own stored name would count as taken.
    if (exclude_id)
        return records::exists(R"(SELECT 1 FROM "baseapp_rule" WHERE "name" = ? AND NOT ("id" = ?))",
            {std::string(name), records::key_to_db(*exclude_id)});
    return records::exists(R"(SELECT 1 FROM "baseapp_rule" WHERE "name" = ?)", {std::string(name)});
}

std::vector<Rule> Rule::mentioning(std::string_view text)
{
    const std::string pattern = contains_pattern(text);
    // The raw JSON text is searched, so key names and parts of longer values match as well.
    return query(R"( WHERE "actions" LIKE ? ESCAPE '\' OR "conditions" LIKE ? ESCAPE '\' OR "events" LIKE ? ESCAPE '\')"
                 R"( ORDER BY "name" ASC)",
        {pattern, pattern, pattern});
}

namespace {

// Both keys must sit in the same object: a device_id in an outer object and an item_id in an inner
// one are no match. An object that does not match is still searched inside, and any value other
// than an object or a list ends the descent.
bool holds_device_item(const util::Value& value, const util::Value& device_id, const util::Value& item_id)
{
    if (value.is_object()) {
        const auto device = value.find("device_id");
        const auto item = value.find("item_id");
        if (device != value.end() && item != value.end() && util::loose_equal(*device, device_id)
            && util::loose_equal(*item, item_id))
            return true;
    }
    if (value.is_object() || value.is_array())
        for (const auto& inner : value)
            if (holds_device_item(inner, device_id, item_id))
                return true;
    return false;
}

} // namespace

std::vector<Rule> Rule::using_device_item(std::string_view device_id, std::string_view item_id)
{
    const util::Value device(device_id);
    const util::Value item(item_id);
    std::vector<Rule> found;
    // A plain item id stands as it is in the stored JSON text: only rules
    // whose text names it can hold it. Others may be written escaped.
    const bool plain = std::all_of(item_id.begin(), item_id.end(),
        [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    // Both sources are ordered by name, and so is the result. A text hit is only a candidate, as
    // item 12 also finds a rule that mentions 112; the walk through the documents decides.
    for (auto& rule : plain ? mentioning(item_id) : all(Order::Name)) {
        if ((rule.events && holds_device_item(*rule.events, device, item))
            || holds_device_item(rule.conditions, device, item)
            || (rule.actions && holds_device_item(*rule.actions, device, item)))
            found.push_back(std::move(rule));
    }
    return found;
}

} // namespace corvanta::data
