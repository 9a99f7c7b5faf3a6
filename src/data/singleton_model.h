#pragma once
// Base of the records kept as one row with key 1 (the settings and the install
// identity). A derived record provides
//   static std::optional<R> find();   // row 1, or nullopt
//   void save(...);                   // writes row 1 (update, insert when missing)
// and builds load() — the get-or-create of row 1 — on load_singleton().
// Deleting a singleton does nothing: the row stays.
#include <cstdint>
#include <optional>
#include <utility>

#include "data/database.h"

namespace corvanta::data {

struct SingletonModel {
    static constexpr std::int64_t KEY = 1;

    std::int64_t id = KEY;

    // The record's delete: does nothing, the row stays.
    void remove() const {}
};

// Get-or-create of row 1: `find` reads it; when missing, a default-made R is
// inserted through `insert(R&)` (an insert only, never an update). When the
// engine refuses that insert for a constraint because another connection
// inserted the row first, that row is read back; any other error propagates.
template <class R, class Find, class Insert>
R load_singleton(Find find, Insert insert)
{
    if (auto row = find())
        return std::move(*row);
    R fresh;
    try {
        insert(fresh);
        return fresh;
    } catch (const std::exception& error) {
        if (!is_constraint_error(error))
            throw;
        if (auto row = find())
            return std::move(*row);
        throw;
    }
}

} // namespace corvanta::data
