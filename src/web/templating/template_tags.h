#pragma once
// What page templates get beyond their own context: the application's name,
// version and colour theme (app_info, on every page), and the accept-lists of
// the upload inputs ({% allowed_audio_accept %}, {% allowed_image_accept %}).
// Free functions, any thread.
#include <string>

#include "web/templating/template_value.h"

namespace corvanta::web {

// "app_version" (VERSION), "app_name" (APP_NAME) and "app_theme" (the stored
// settings' app_theme, read at every call; database errors reach the caller).
TemplateValue app_info();

// The accepted extensions joined by commas: ".wav,.mp3,.ogg,.flac,.m4a,.aac".
std::string allowed_audio_accept();
// ".gif,.png,.img,.jpg,.jpeg"
std::string allowed_image_accept();

} // namespace corvanta::web
