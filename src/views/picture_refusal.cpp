/*
 * Picks out the picture errors that are about the cost of showing a picture and words them for the
 * user. picture_cost_refusal pairs an untranslated sentence with its numbers, and refusal_text
 * translates and fills it later, when the language is known.
 */
#include "views/picture_refusal.h"

#include "media/image_decoder.h"
#include "util/interpolate.h"
#include "util/message_id.h"
#include "web/i18n/translator.h"

namespace corvanta::views {

std::optional<PictureRefusal> picture_cost_refusal(const media::PictureError& error)
{
    // The pointer form of dynamic_cast gives null for another error type instead of throwing, so
    // the checks can simply follow each other.
    if (const auto* work = dynamic_cast<const media::PictureTooMuchWork*>(&error)) {
        return PictureRefusal{N_("This animation is too much work to show: %(frames)s frames of %(width)s x "
                                 "%(height)s pixels are more than %(limit)s pixels in all."),
            util::Value{{"frames", work->frames()}, {"width", work->width()}, {"height", work->height()},
                {"limit", work->limit()}}};
    }
    if (const auto* scans = dynamic_cast<const media::PictureTooManyScans*>(&error)) {
        return PictureRefusal{N_("This picture is too much work to show: it is stored in %(scans)s scans, more "
                                 "than %(limit)s."),
            util::Value{{"scans", scans->scans()}, {"limit", scans->limit()}}};
    }
    return std::nullopt;
}

std::string refusal_text(const PictureRefusal& refusal, const web::i18n::Translator& translator)
{
    // Translation comes first: the catalogue is looked up by the sentence with its placeholders
    // still in it.
    return util::interpolate(translator.gettext(refusal.message_id), refusal.values);
}

} // namespace corvanta::views
