#pragma once
// The outcome of one action of a rule run. Every key may be missing: the
// pipeline always sets `index` and `success`, and `skipped` (true) only for an
// action whose own conditions did not pass. Its JSON object holds only the keys
// present.
#include <cstdint>
#include <optional>

#include "util/value.h"

namespace corvanta::events {

struct ActionResult {
    std::optional<std::int64_t> index{}; // position in the rule's action list, from 0
    std::optional<bool> success{};       // whether the action counts as succeeded
    std::optional<bool> skipped{};       // true when its own conditions did not pass

    // Reads the keys "index", "success" and "skipped"; other keys are dropped.
    // Throws ValidationError.
    static ActionResult from_json(const util::Value& mapping);
    // An object with the keys present, in the order index, success, skipped.
    util::Value to_json() const;

    friend bool operator==(const ActionResult&, const ActionResult&) = default;
};

} // namespace corvanta::events
