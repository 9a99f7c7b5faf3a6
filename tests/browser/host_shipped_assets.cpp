// The shipped sounds and pictures in the browser host: the op "shipped_assets"
// syncs the program's shipped folders into the libraries, as a start of the
// hub does (the media extension's fixture empties the libraries again).
#include <string>

#include "browser/host_extension.h"
#include "media/asset_sync.h"

namespace corvanta::browser_host {
namespace {

const bool registered = register_host_extension({
    .name = "shipped_assets",
    .setup = {},
    .started = {},
    .fixture = {},
    .op = [](const std::string& op, const util::Value&) -> std::optional<std::string> {
        if (op != "shipped_assets")
            return std::nullopt;
        media::refresh_assets_once();
        return std::string("{}");
    },
});

} // namespace
} // namespace corvanta::browser_host
