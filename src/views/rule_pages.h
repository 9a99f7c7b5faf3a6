#pragma once
// The rule routes of the web interface:
//   "rules" (rule_list): any method; page "rule_list.html" with
//       "rules"             every rule, newest first, each with its list
//                           annotations (rule_refs.h) and the ids of the
//                           states it uses
//       "rule_count"        how many rules there are
//       "states"            the states by name, room-property states left out
//       "states_json"       the same states as JSON for the page script
//       "rooms_with_states" every room with its reading cards and occupancy
//       "state_groups"      the group names of those states
//   "rules/create" (create_rule): any method; page "create_rule.html" with
//       "rule_groups" (the group names of all rules);
//   "rules/<uuid:rule_id>/edit" (edit_rule): any method; the same page with
//       "rule_data" and "rule_data_json" (script-safe JSON, to be embedded only
//       in <script type="application/json">); 404 page when no such rule;
//   "rules/<uuid:rule_id>/delete" (delete_rule), ".../copy" (copy_rule),
//   ".../toggle" (toggle_rule): POST only; plain JSON objects
//       {"success": true, "rule_id" | "is_enabled": ...}, 405 and 404 as
//       {"success": false, "error": "Method not allowed" | "Not found"}.
// The views run on the serving thread of the listener and keep no state; the
// database is all they share. Group names are sorted by character code.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/translate.h"
#include "util/value.h"
#include "web/application.h"
#include "web/http.h"

namespace corvanta::data {
struct Rule;
}
namespace corvanta::web {
class PageRenderer;
}

namespace corvanta::views {

// The name a copy of a rule named `name` gets: trailing English copy suffixes
// " - Copy (n)" removed, at most 100 characters of the rest ("Rule" when
// nothing is left), then the first translated suffix " - Copy (n)", n = 1, 2 …,
// whose result no rule bears. Never longer than 100 characters.
std::string copy_rule_name(std::string_view name, const data::Translate& translate = {});

// The distinct non-empty groups of all rules.
std::vector<std::string> rule_group_names();
// The distinct non-empty groups of the states that back no room property.
std::vector<std::string> state_group_names();

// The editor's view of a stored rule: "id", "name", "description", "group",
// "is_enabled", "events", "actions", "conditions", in this order.
util::Value rule_editor_data(const data::Rule& rule);

// The six views under their route names, for the application's view map.
// A null renderer: the shipped templates with the URL table of this process.
web::ViewMap rule_page_views(std::shared_ptr<const web::PageRenderer> renderer = nullptr);

} // namespace corvanta::views
