#pragma once
// Whether a validated rule can run as it stands. The rule model accepts what a
// stored rule may hold, such as a key trigger without a key or a state
// condition without the value it compares with; such a rule loads and is kept,
// but never fires or never does what it names. Saving from the editor refuses
// it: the first part that lacks what its kind needs is named.
//
// What each kind needs:
//   triggers    a device item (device and item ids), a key (code or name), a
//               state id, a room and its property;
//   conditions  device item and attribute, a state, a room and its property,
//               each with the value compared (null is no value); an event path;
//   actions     device, item and command; at least one sound; a state, and
//               for "set" the value.
// Time triggers and conditions and waits are always complete. Whether the
// ids name anything that exists is not judged here.
//
// A plain function of the record; any thread.
#include <optional>

#include "rules/rule.h"

namespace corvanta::rules {

enum class RulePart { TRIGGER, CONDITION, ACTION };

// The kind of the first incomplete part, in the editor's order: the
// triggers, the rule's condition groups, then each action followed by its
// own condition groups. None when every part is complete.
std::optional<RulePart> first_incomplete_part(const Rule& rule);

} // namespace corvanta::rules
