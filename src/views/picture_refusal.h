#pragma once
// What a person is told when a picture is refused for what it would cost to
// show: the same sentence for an upload and for a picture inside a rules pack.
// Other refusals of the picture decoder (a damaged or unknown file) are told
// by the caller in its own words.
//
// Plain functions; any thread.
#include <optional>
#include <string>

#include "util/value.h"

namespace corvanta::media {
class PictureError;
}
namespace corvanta::web::i18n {
class Translator;
}

namespace corvanta::views {

// An English message id and the values of its placeholders.
struct PictureRefusal {
    const char* message_id;
    util::Value values;
};

// The refusal for a picture that is too much work to show; none for any
// other picture error.
std::optional<PictureRefusal> picture_cost_refusal(const media::PictureError& error);

// The refusal's sentence in the translator's language.
std::string refusal_text(const PictureRefusal& refusal, const web::i18n::Translator& translator);

} // namespace corvanta::views
