#pragma once
// The stored virtual screen: one row of baseapp_virtualscreen. The
// virtual-screen device lists the rows as its items (the row's id text is the
// item id). No row refers to a screen by key: the writers remove its room
// memberships themselves.
//
// A plain value; the static functions are its repository and work on the
// calling thread's connection, so any thread may call them. Ids are 36-character
// hyphenated UUID text; functions taking an id accept any UUID text form and
// throw util::UuidError (an std::invalid_argument) for other text before any
// query runs. Database errors (a name taken exactly) throw SQLite::Exception.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/timestamp.h"

namespace corvanta::data {

struct VirtualScreen {
    static constexpr const char* TABLE = "baseapp_virtualscreen";

    std::string id; // a new random UUID for every new object
    std::string name;
    std::int64_t sort_order = 0;
    std::optional<util::Timestamp> created_at; // stamped by the first save

    VirtualScreen();

    std::string str() const { return name; }

    // Writes every column (update, insert when missing).
    void save();
    // Writes only the named columns of the existing row (RowNotFoundError when
    // there is none; std::invalid_argument for a name that is no column).
    void save(const std::vector<std::string>& update_fields);
    // Deletes the row alone.
    void remove() const;

    static std::optional<VirtualScreen> find(std::string_view id);
    static bool exists(std::string_view id);
    // Every screen by sort_order, then name (character codes).
    static std::vector<VirtualScreen> all();
    // Whether a screen other than `exclude_id` has this name, ignoring the case
    // of the ASCII letters (other characters compare exactly).
    static bool name_taken(std::string_view name, std::optional<std::string_view> exclude_id = std::nullopt);
    // The highest sort_order, none when there are no screens.
    static std::optional<std::int64_t> max_sort_order();
};

} // namespace corvanta::data
