#pragma once
// The media library routes of the web interface:
//   "audio_files" (audio_file_list), "image_files" (image_file_list): the
//       library page of sounds or pictures; a POST with "file" parts uploads
//       them. Each upload must have an allowed extension, content of a sound
//       or picture format (media/file_content.h) and at most the upload size
//       limit; sounds are converted to the hub's wave form first. A JSON
//       caller gets the new file rows with "delete_url" (or 400 / 413 and the
//       reason), any other caller is redirected to the page (or shown it
//       again when a file is refused). Files stored before a refused one stay.
//   "audio_files/json", "image_files/json": every file row, newest first, as
//       a bare JSON array.
//   "audio_files/<uuid>/delete", "image_files/<uuid>/delete": a POST deletes
//       the record and its file; every method is redirected to the page.
//   "audio_files/metadata", "image_files/metadata": POST of
//       {"ids", "name", "category", "tags"}; sets category and tags of every
//       listed file (and the name when one id is given). Ids that are not
//       UUIDs are skipped like ids of no file.
//   "api/resource_usage/<kind>/<uuid>/": the name of a sound, picture, state or
//       library sticker and the rules (sheets, for stickers) using it.
// Views run on the serving thread of the listener and keep no state.
#include <cstddef>
#include <filesystem>
#include <memory>

#include "audio/normalize.h"
#include "web/application.h"
#include "web/http.h"
#include "web/http_listener.h"
#include "web/project_settings.h"

namespace corvanta::web {
class PageRenderer;
}

namespace corvanta::views {

struct MediaViewConfig {
    // Renders the two library pages; none: the shipped templates.
    std::shared_ptr<const web::PageRenderer> renderer;
    // How uploaded sounds are converted (converter program, runner, time-out).
    audio::NormalizeOptions audio;
    // Where the conversion keeps its temporary files; empty: BACKEND_PATH/"temp".
    std::filesystem::path temp_dir;
    // Largest single uploaded file: the web layer's request body limit.
    std::size_t max_upload_bytes = web::HttpListener::MAX_BODY_BYTES;
};

// The views under their route names, for the application's view map.
web::ViewMap media_views(const web::ProjectSettings& settings, MediaViewConfig config = {});

} // namespace corvanta::views
