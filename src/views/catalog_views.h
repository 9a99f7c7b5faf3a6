#pragma once
// The asset catalog routes of the web interface:
//   "api/asset_catalog/audio" (asset_catalog_audio) and
//   "api/asset_catalog/images" (asset_catalog_images): any method; the catalog
//       items of the folder "audio" or "img" in the envelope, each marked
//       "installed"; 401 when the site refuses the account, 502 when it cannot
//       be reached, 500 with the message for anything else;
//   "api/asset_catalog/audio/import" (asset_catalog_audio_import) and
//   "api/asset_catalog/images/import" (asset_catalog_images_import): POST only;
//       a JSON body {"filename", "filepath", "category", "tags"} imports one
//       catalog file and answers its file row with "delete_url"; 400, 409 and
//       502 for the refusals;
//   "api/asset_catalog/preview" (asset_catalog_preview): any method; the bytes
//       of the catalog file named by the query key "url", 400 or 502 with an
//       empty body. The bytes are served on the interface's own origin, so only
//       sound and picture types (no SVG) pass, under "nosniff" and a sandboxing
//       content security policy.
// Views run on the serving thread of the listener and keep no state.
#include <functional>

#include "media/asset_catalog.h"
#include "web/application.h"
#include "web/http.h"

namespace corvanta::views {

struct CatalogViewConfig {
    // Where the catalog lives; empty: media::CatalogSite::current() per request.
    std::function<media::CatalogSite()> site;
};

web::Response asset_catalog_audio(web::Request& request, const CatalogViewConfig& config = {});
web::Response asset_catalog_images(web::Request& request, const CatalogViewConfig& config = {});
web::Response asset_catalog_audio_import(web::Request& request, const CatalogViewConfig& config = {});
web::Response asset_catalog_images_import(web::Request& request, const CatalogViewConfig& config = {});
web::Response asset_catalog_preview(web::Request& request, const CatalogViewConfig& config = {});

// The five views under their route names, for the application's view map.
web::ViewMap catalog_views(CatalogViewConfig config = {});

} // namespace corvanta::views
