#pragma once
// Recognises the kind of a sound or picture file by its first bytes, so that
// an upload is taken only when its content is one of the formats its library
// handles, whatever its name says. Stateless; any thread.
#include <string_view>

#include "media/media_kinds.h"

namespace corvanta::media {

// True when `content` starts like a file of `kind`:
//   sounds:   RIFF/WAVE (also RF64), MP3 (an ID3 tag or an MPEG frame header),
//             Ogg, FLAC, MP4/M4A ("ftyp" box), AAC (ADTS header or ADIF);
//   pictures: PNG, JPEG, GIF (87a and 89a).
// Any recognised format of the kind passes, whatever the file's extension:
// both the converter and the decoders read the format from the content.
bool content_fits(MediaKind kind, std::string_view content);

} // namespace corvanta::media
