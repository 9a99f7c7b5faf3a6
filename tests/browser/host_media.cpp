// The media library pages in the browser host: the library and catalog views,
// the catalog on a fake maker site on 127.0.0.1, and ops of their own:
//   {"op": "media_rule", "name": n, "ref": id}   stores a rule that mentions id
//   {"op": "media_catalog", "down": bool}        the site unreachable (no cache)
//   {"op": "media_files"}                        the stored sounds and pictures
// Every fixture op empties the library, the rules and the catalog cache.
#include <filesystem>
#include <memory>
#include <mutex>

#include "browser/host_extension.h"
#include "core/app_info.h"
#include "data/media_records.h"
#include "data/rule_record.h"
#include "fakes/fake_maker_site.h"
#include "media/asset_metadata.h"
#include "media/audio_duration.h"
#include "util/json_text.h"
#include "views/catalog_views.h"
#include "views/media_views.h"
#include "web/project_settings.h"

namespace corvanta::browser_host {
namespace {

using util::Value;

// A 1x1 transparent PNG.
const std::string TINY_PNG{"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\n"
                           "IDATx\x9c" "c\0\x01\0\0\x05\0\x01\r\n-\xb4\0\0\0\0IEND\xae" "B`\x82",
    67};

const char* CATALOG = R"({"assets": {
  "audio": [{"filename": "Rain.wav", "download_path": "/files/rain.wav", "category": "Weather", "tags": ["wet"]}],
  "img": [{"filename": "Sun.png", "download_path": "/files/sun.png", "thumb_path": "/thumbs/sun.png", "category": "Sky"},
          {"filename": "Page.png", "download_path": "/files/page.html"}]}})";

// Shared by the catalog views' site callback and the ops. The mutex guards down, which an op may
// change while a page request reads it; site stays null until setup fills it.
struct MediaHost {
    std::mutex mutex;
    bool down = false;
    std::unique_ptr<fakes::FakeMakerSite> site;

    // Builds a fresh description on each call, so a change of down takes effect at the next call
    // without rebuilding the views.
    media::CatalogSite catalog_site()
    {
        std::lock_guard lock(mutex);
        media::CatalogSite out;
        out.base = down ? std::string("http://127.0.0.1:9") : site->base_url();
        // While down, a cache folder of its own keeps a catalog fetched earlier from the working
        // site from hiding that the site is unreachable.
        out.cache_dir = core::BACKEND_PATH() / (down ? "catalog_cache_down" : "catalog_cache");
        out.token = [] { return std::optional<std::string>("browser-token"); };
        out.system_trust = false;
        return out;
    }
};

std::shared_ptr<MediaHost> host()
{
    static const auto shared = std::make_shared<MediaHost>();
    return shared;
}

// Both keys are present even with nothing stored: an empty library gives {"audio": [], "image":
// []}.
Value stored_files()
{
    Value out = Value::object();
    out["audio"] = Value::array();
    for (const auto& record : data::AudioFile::all())
        out["audio"].push_back(media::serialize_file_metadata(record));
    out["image"] = Value::array();
    for (const auto& record : data::ImageFile::all())
        out["image"].push_back(media::serialize_file_metadata(record));
    return out;
}

// The initialiser is run for its side effect. Designated initialisers must follow the member order
// of HostExtension; started is left out and so stays an empty function.
const bool registered = register_host_extension({
    .name = "media",
    .setup =
        [](HostEnv& env) {
            // Sound durations as the program measures them.
            media::install_duration_reader();
            const auto state = host();
            // Made before the views are merged, since catalog_site dereferences it whenever down
            // is false.
            state->site = std::make_unique<fakes::FakeMakerSite>();
            state->site->set_catalog(CATALOG);
            // Nine bytes of text with only the RIFF tag of a real WAV, so there is no audio in it
            // to measure.
            state->site->add_file("/files/rain.wav", "RIFF rain", "audio/wav");
            state->site->add_file("/files/sun.png", TINY_PNG, "image/png");
            state->site->add_file("/thumbs/sun.png", TINY_PNG, "image/png");
            state->site->add_file("/files/page.html", "<script>parent.owned = 1</script>", "text/html");
            env.views.merge(views::media_views(web::ProjectSettings::from_environment()));
            // The callback holds its own shared_ptr, so the state lives as long as the views can
            // ask for it.
            env.views.merge(views::catalog_views({.site = [state] { return state->catalog_site(); }}));
        },
    .fixture =
        [](const Value&) {
            for (const auto& record : data::AudioFile::all())
                record.remove();
            for (const auto& record : data::ImageFile::all())
                record.remove();
            for (const auto& rule : data::Rule::all())
                rule.remove();
            const auto state = host();
            // Held to the end of the lambda, so no catalog_site call can fall between the reset of
            // down and the removal of the cache. A missing folder is no error for remove_all.
            std::lock_guard lock(state->mutex);
            state->down = false;
            std::filesystem::remove_all(core::BACKEND_PATH() / "catalog_cache");
        },
    .op = [](const std::string& op, const Value& request) -> std::optional<std::string> {
        if (op == "media_rule") {
            data::Rule rule;
            rule.name = request["name"].get<std::string>();
            // Without events or conditions the rule is just a holder for the reference in its
            // action.
            rule.events = Value::array();
            rule.conditions = Value::array();
            // The id goes in unchecked: a ref of "abc" stores [{"type": "play_sound", "audio_id":
            // "abc"}], whether or not such a sound exists.
            rule.actions = Value::array({Value{{"type", "play_sound"}, {"audio_id", request["ref"]}}});
            rule.save();
            return rule.id;
        }
        if (op == "media_catalog") {
            const auto state = host();
            std::lock_guard lock(state->mutex);
            // Stays in force until the next media_catalog or fixture op.
            state->down = request["down"].get<bool>();
            return std::string("ok");
        }
        if (op == "media_files")
            return util::dump_json(stored_files());
        return std::nullopt;
    },
});

} // namespace
} // namespace corvanta::browser_host
