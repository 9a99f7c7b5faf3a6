/*
 * Turns program constants, the stored theme and the media extension lists into values that page
 * templates can print.
 */
#include "web/templating/template_tags.h"

#include "core/app_info.h"
#include "data/app_settings.h"
#include "media/media_kinds.h"

namespace corvanta::web {

namespace {

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    // The comma goes in only once out holds text: ".wav" and ".mp3" give ".wav,.mp3", and an empty
    // list gives an empty string.
    for (const auto& item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

} // namespace

TemplateValue app_info()
{
    TemplateValue info = TemplateValue::object();
    info.set("app_version", core::VERSION);
    info.set("app_name", core::APP_NAME);
    info.set("app_theme", data::AppSettings::load().app_theme);
    return info;
}

std::string allowed_audio_accept() { return joined(media::ALLOWED_AUDIO_EXTENSIONS); }

std::string allowed_image_accept() { return joined(media::ALLOWED_IMAGE_EXTENSIONS); }

} // namespace corvanta::web
