#pragma once
// The rules-pack routes of the web interface:
//   "rules/export_pack" (export_rules_pack): any method; the pack of all rules
//       as the attachment "tarnwick_rules_<UTC %Y%m%d_%H%M%S>.twpack", sent
//       from a temporary file without a name;
//   "rules/import_pack" (import_rules_pack): POST only; a multipart form whose
//       file field "pack" holds a pack; answers the import's counts in the
//       envelope, 400 with the user text for a refused pack (a missing or
//       damaged archive inside included), 500 "Import failed" for
//       anything else (logged on "app" as "import_rules_pack failed").
// The views run on the serving thread of the listener and keep no state.
#include <memory>

#include "views/rules_pack.h"
#include "web/application.h"
#include "web/http.h"

namespace corvanta::core {
class Clock;
}

namespace corvanta::views {

struct PackViewConfig {
    // Stamps the download's file name; null: the system clock.
    std::shared_ptr<const core::Clock> clock;
    PackSettings settings = PackSettings::defaults();
};

web::Response export_rules_pack(web::Request& request, const PackViewConfig& config = {});
web::Response import_rules_pack(web::Request& request, const PackViewConfig& config = {});

// Both views under their route names, for the application's view map.
web::ViewMap pack_views(PackViewConfig config = {});

} // namespace corvanta::views
