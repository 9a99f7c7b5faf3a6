#pragma once
// The stored typed variable ("state"): one row of baseapp_state. The state
// manager's runtime state lives elsewhere; this is only its stored form.
// A state may back one room property (a RoomPropertyState link); deleting the
// state deletes that link in the same transaction.
//
// A plain value; the static functions are its repository and work on the
// calling thread's connection, so any thread may call them. Ids are 36-character
// hyphenated UUID text; functions taking ids accept any UUID text form and throw
// util::UuidError (an std::invalid_argument) for other text before any query
// runs. Database errors (a taken name) throw SQLite::Exception.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/timestamp.h"
#include "util/value.h"

namespace corvanta::data {

struct State {
    static constexpr const char* TABLE = "baseapp_state";

    // The choices of state_type; each is labelled with its own value.
    struct StateType {
        static constexpr std::string_view BOOL = "bool";
        static constexpr std::string_view INT = "int";
        static constexpr std::string_view STR = "str";
        static constexpr std::string_view FLOAT = "float";
        static constexpr std::array<std::string_view, 4> CHOICES{BOOL, INT, STR, FLOAT};
    };

    std::string id; // a new random UUID for every new object
    std::string name;
    std::string state_type; // one of StateType (checked by the writers, not the store)
    std::optional<util::Value> value;         // none (and a JSON null) is stored as NULL
    std::optional<util::Value> default_value; // likewise
    std::optional<std::int64_t> min_value;
    std::optional<std::int64_t> max_value;
    std::string group;
    bool readonly = false;
    std::optional<util::Timestamp> created_at; // stamped by the first save

    State();

    std::string str() const { return name; }

    // Writes every column (update, insert when missing).
    void save();
    // Writes only the named columns of the existing row (RowNotFoundError when
    // there is none; std::invalid_argument for a name that is no column).
    void save(const std::vector<std::string>& update_fields);
    // Deletes the row and its room property link, in one transaction.
    void remove() const;

    static std::optional<State> find(std::string_view id);
    static bool exists(std::string_view id);
    // Whether a state bears exactly this name (letter case counts).
    static bool name_exists(std::string_view name);
    // Every state, in the database's order.
    static std::vector<State> all();
    // The states whose key is among `ids` (any UUID text forms), in the database's order.
    static std::vector<State> find_many(const std::vector<std::string>& ids);
    // Deletes the state `id` (nothing when there is none) with its room property link.
    static void remove(std::string_view id);
    // Deletes the states `ids` with their room property links, in one transaction.
    static void remove_many(const std::vector<std::string>& ids);
};

} // namespace corvanta::data
