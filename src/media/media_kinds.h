#pragma once
// The two kinds of media file and the file extensions each library accepts
// (lower case, with the dot).
#include <string>
#include <vector>

namespace corvanta::media {

enum class MediaKind { Audio, Image };

inline const std::vector<std::string> ALLOWED_AUDIO_EXTENSIONS{".wav", ".mp3", ".ogg", ".flac", ".m4a", ".aac"};
inline const std::vector<std::string> ALLOWED_IMAGE_EXTENSIONS{".gif", ".png", ".img", ".jpg", ".jpeg"};

} // namespace corvanta::media
