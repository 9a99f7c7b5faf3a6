#pragma once
// The stored automation rule: one row of baseapp_rule. The rules engine's own
// rule model (triggers, condition groups, actions) is written into and read
// from the three JSON documents; this record knows nothing of their inner form.
//
// A plain value; the static functions are its repository and work on the
// calling thread's connection, so any thread may call them. Ids are the
// 36-character hyphenated UUID text; functions taking an id accept any UUID
// text form and throw util::UuidError (an std::invalid_argument) for other text
// before any query runs. Database errors (a taken name, a missing document)
// throw SQLite::Exception.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/timestamp.h"
#include "util/value.h"

namespace corvanta::data {

struct Rule {
    static constexpr const char* TABLE = "baseapp_rule";

    std::string id; // a new random UUID for every new object
    std::string name;
    std::string description;
    std::string group;
    std::optional<util::Timestamp> created_at; // stamped by the first save
    bool is_enabled = true;
    std::string rule_version; // VERSION of the program that made the object
    // Trigger events and actions have no default: saving a rule without them
    // is refused by the database.
    std::optional<util::Value> events;
    std::optional<util::Value> actions;
    util::Value conditions = util::Value::array();
    std::optional<util::Timestamp> last_executed;
    std::int64_t execution_count = 0;

    Rule();

    std::string str() const { return name; }

    // Writes every column (update, insert when missing).
    void save();
    // Writes only the named columns of the existing row (RowNotFoundError when
    // there is none; std::invalid_argument for a name that is no column).
    void save(const std::vector<std::string>& update_fields);
    // Deletes the row. Rules are named by no other row.
    void remove() const;

    enum class Order { None, Name, CreatedOldestFirst, CreatedNewestFirst };

    // The run-time counters of one row.
    struct Counters {
        std::int64_t execution_count = 0;
        std::optional<util::Timestamp> last_executed;
    };

    static std::optional<Rule> find(std::string_view id);
    static bool exists(std::string_view id);
    // The counters of the row `id`, reading no other column; none when there is no such row.
    static std::optional<Counters> find_counters(std::string_view id);
    // Sets the counters of the row `id` in one statement; no such row is no
    // error. Answers whether a row was changed.
    static bool update_counters(std::string_view id, const Counters& counters);
    static std::vector<Rule> all(Order order = Order::None);
    // The enabled rules, in the database's order.
    static std::vector<Rule> enabled();
    // Whether a rule other than `exclude_id` bears exactly this name (letter case counts).
    static bool name_exists(std::string_view name, std::optional<std::string_view> exclude_id = std::nullopt);
    // The rules whose stored events, conditions or actions text contains
    // `text`, ignoring the case of ASCII letters; ordered by name.
    static std::vector<Rule> mentioning(std::string_view text);
    // The rules whose events, conditions or actions hold, at any depth inside
    // objects and lists, an object whose "device_id" and "item_id" equal the
    // given texts; ordered by name.
    static std::vector<Rule> using_device_item(std::string_view device_id, std::string_view item_id);
};

} // namespace corvanta::data
